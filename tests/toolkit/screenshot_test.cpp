// The window capture on the memory back end.
// GoogleTest comes before the Xlib header, whose None macro would clash with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "png_reader.h"
#include "support/test_support.h"
#include "toolkit/screenshot.h"
#include "xwin32/memory/controls.h"

namespace {

constexpr unsigned long kDrawn = 0x336699;

bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XCloseDisplay(nullptr);
    memplat_reset();
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // A black background: the window reads back black until something is drawn.
    window = XCreateSimpleWindow(display, NCXRootWindow(display, 0), 0, 0, 40, 30, 0, 0, 0);
    ASSERT_NE(window, 0u);
  }
  void TearDown() override { XCloseDisplay(nullptr); }

  void draw() {
    XSetWindowBackground(display, window, kDrawn);
    XClearWindow(display, window);
  }

  // Captures with a settle step that counts the reads and draws before read `draw_before`.
  bool capture(int draw_before, std::string& path) {
    path = dir.file("shots/run1/w.png");
    return nc_screenshot_window_with(display, window, 0, 0, path, error, [&] {
      if (++settles == draw_before) draw();
    });
  }

  vt_test::TempDir dir;
  Display* display = nullptr;
  Window window = 0;
  std::string error;
  int settles = 0;
};

TEST_F(ScreenshotTest, BlackTwiceThenDrawnIsSaved) {
  std::string path;
  ASSERT_TRUE(capture(3, path)) << error;
  EXPECT_EQ(settles, 3);
  const DecodedPng png = decode_png_independently(dir, path);
  ASSERT_EQ(png.status, 0) << png.summary;
  EXPECT_EQ(png.summary, "40 30 8 2 0 0 0\n");  // the window's own size, not the 0 x 0 passed
  std::vector<uint8_t> expected;
  for (int i = 0; i < 40 * 30; ++i) expected.insert(expected.end(), {0x33, 0x66, 0x99});
  EXPECT_TRUE(png.rgb == expected);
}

TEST_F(ScreenshotTest, DrawnAtOnceNeedsOneRead) {
  std::string path;
  ASSERT_TRUE(capture(1, path)) << error;
  EXPECT_EQ(settles, 1);
}

TEST_F(ScreenshotTest, BlackThreeTimesFailsAndWritesNothing) {
  std::string path;
  EXPECT_FALSE(capture(0, path));
  EXPECT_EQ(error, "screenshot is solid black after retries");
  EXPECT_EQ(settles, 3);
  EXPECT_FALSE(exists(dir.file("shots")));
}

TEST_F(ScreenshotTest, OnePixelOfOneChannelIsEnough) {
  // The black test looks at every channel of every pixel, the last one too.
  std::string path = dir.file("w.png");
  const bool ok = nc_screenshot_window_with(display, window, 0, 0, path, error, [&] {
    ++settles;
    XGCValues values{};
    values.foreground = 0x000001;
    GC gc = XCreateGC(display, window, GCForeground, &values);
    XDrawPoint(display, window, gc, 39, 29);
    XFreeGC(display, gc);
  });
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(settles, 1);
  const DecodedPng png = decode_png_independently(dir, path);
  ASSERT_EQ(png.rgb.size(), 40u * 30 * 3);
  EXPECT_EQ(png.rgb.back(), 1);
}

TEST_F(ScreenshotTest, UnreadableWindowFailsAtOnce) {
  const std::string path = dir.file("w.png");
  EXPECT_FALSE(nc_screenshot_window_with(display, 999, 10, 10, path, error, [&] { ++settles; }));
  EXPECT_EQ(error, "XGetImage failed");
  EXPECT_EQ(settles, 1);
  EXPECT_FALSE(exists(path));
}

TEST_F(ScreenshotTest, CaptureUnderTheDisplayLockWhileAnotherThreadDraws) {
  draw();
  const std::string path = dir.file("w.png");
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread sampler([&] {
    XLockDisplay(display);
    ok = nc_screenshot_window(display, window, 0, 0, path, error);
    XUnlockDisplay(display);
    done = true;
  });
  // The event thread's drawing waits for the lock, so the image is one
  // colour or the other, never a mix.
  for (int frame = 0; !done; ++frame) {
    XSetWindowBackground(display, window, frame % 2 ? 0x102030 : kDrawn);
    XClearWindow(display, window);
    XFlush(display);
  }
  sampler.join();
  ASSERT_TRUE(ok) << error;
  const DecodedPng png = decode_png_independently(dir, path);
  ASSERT_EQ(png.rgb.size(), 40u * 30 * 3);
  for (size_t i = 3; i < png.rgb.size(); ++i) ASSERT_EQ(png.rgb[i], png.rgb[i % 3]) << "byte " << i;
}

}  // namespace
