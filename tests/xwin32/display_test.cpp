// The display, the id scheme, back buffers, pixmaps and presenting.
#include <malloc.h>

#include <climits>

#include "layer_fixture.h"
#include "support/case_names.h"

namespace {

class DisplayTest : public LayerTest {};

TEST_F(DisplayTest, IdsStartAtTheRootAndStartAgainAfterReopen) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(XOpenDisplay(":0"), d) << "a second open must return the same display";
  EXPECT_EQ(NCXRootWindow(d, 0), 1u);
  ASSERT_NE(find_drawable(1), nullptr);
  EXPECT_TRUE(find_drawable(1)->is_root);

  EXPECT_EQ(XCreateSimpleWindow(d, 1, 0, 0, 10, 10, 0, 0, 0), 2u);
  EXPECT_EQ(XCreatePixmap(d, 1, 4, 4, 32), 3u);
  EXPECT_EQ(XCreatePixmap(d, 1, 4, 4, 32), 4u);

  EXPECT_EQ(XCloseDisplay(d), 0);
  EXPECT_EQ(find_drawable(1), nullptr) << "closing empties the table";
  Display* again = XOpenDisplay(nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(XCreateSimpleWindow(again, 1, 0, 0, 10, 10, 0, 0, 0), 2u);
}

TEST_F(DisplayTest, ImplicitOpenByWindowCreation) {
  EXPECT_EQ(XCreateSimpleWindow(nullptr, 1, 0, 0, 10, 10, 0, 0, 0), 2u);
  EXPECT_NE(g_display, nullptr);
}

TEST_F(DisplayTest, OpenFailsWhenTheWindowSystemCannotBeReached) {
  memplat_fail_open(true);
  EXPECT_EQ(XOpenDisplay(nullptr), nullptr);
  EXPECT_EQ(XCreateSimpleWindow(nullptr, 1, 0, 0, 10, 10, 0, 0, 0), 0u);
  EXPECT_EQ(XCreatePixmap(nullptr, 1, 4, 4, 32), 0u) << "no pixmap may take the root's slot";
  EXPECT_TRUE(g_drawables.empty());

  memplat_fail_open(false);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(XCreatePixmap(d, 1, 4, 4, 32), 2u);
}

TEST_F(DisplayTest, RootAndVisualAndDefaults) {
  memplat_set_screen_size(640, 480);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);

  Window root = 0;
  int x = -1, y = -1;
  unsigned w = 0, h = 0, border = 9, depth = 0;
  ASSERT_EQ(XGetGeometry(d, 1, &root, &x, &y, &w, &h, &border, &depth), 1);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(depth, 32u);

  const Visual* v = NCXDefaultVisual(d, 0);
  EXPECT_EQ(static_cast<const void*>(v), static_cast<const void*>(d));
  EXPECT_EQ(v->visualid, 0x21u);
  EXPECT_EQ(v->c_class, TrueColor);
  EXPECT_EQ(v->red_mask, 0xFF0000u);
  EXPECT_EQ(v->green_mask, 0x00FF00u);
  EXPECT_EQ(v->blue_mask, 0x0000FFu);
  EXPECT_EQ(v->bits_per_rgb, 8);
  EXPECT_EQ(v->map_entries, 256);

  EXPECT_EQ(NCXDefaultScreen(d), 0);
  EXPECT_EQ(NCXBlackPixel(d, 3), 0u);
  EXPECT_EQ(NCXWhitePixel(d, 3), 0xFFFFFFu);
  EXPECT_EQ(NCXDefaultDepth(d, 0), 32);
  EXPECT_EQ(NCXDefaultColormap(d, 0), 1u);
  ASSERT_NE(NCXDefaultGC(d, 0), nullptr);
  EXPECT_EQ(NCXDefaultGC(d, 0), d->default_gc);
  EXPECT_EQ(NCXDefaultGC(nullptr, 0), nullptr);

  EXPECT_EQ(NCXDisplayWidth(d, 0), 640);
  memplat_set_screen_size(1024, 768);
  EXPECT_EQ(NCXDisplayWidth(d, 0), 1024) << "asked at the time of the call";
  EXPECT_EQ(NCXDisplayHeight(d, 0), 768);
}

TEST_F(DisplayTest, FreePixmapRules) {
  Display* d = XOpenDisplay(nullptr);
  const Window win = XCreateSimpleWindow(d, 1, 0, 0, 8, 8, 0, 0, 0x123456);
  const Pixmap a = XCreatePixmap(d, 1, 5, 6, 24);
  const Pixmap b = XCreatePixmap(d, 1, 7, 3, 1);

  EXPECT_EQ(XFreePixmap(d, win), 0) << "a window is no pixmap";
  EXPECT_EQ(XFreePixmap(d, 1), 0) << "the root is no pixmap";
  EXPECT_EQ(XFreePixmap(d, 0), 0);
  EXPECT_EQ(XFreePixmap(d, 99), 0);
  EXPECT_NE(record(win).bits, nullptr);
  EXPECT_NE(record(1).bits, nullptr);

  EXPECT_EQ(XFreePixmap(d, a), 1);
  EXPECT_EQ(record(a).bits, nullptr);
  EXPECT_EQ(record(a).width, 0);
  EXPECT_EQ(XFreePixmap(d, a), 1) << "freeing twice still finds the slot";

  unsigned w = 0, h = 0, depth = 0;
  ASSERT_EQ(XGetGeometry(d, b, nullptr, nullptr, nullptr, &w, &h, nullptr, &depth), 1);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(depth, 1u);
  ASSERT_EQ(XGetGeometry(d, a, nullptr, nullptr, nullptr, &w, &h, nullptr, nullptr), 1);
  EXPECT_EQ(w, 0u) << "a freed pixmap keeps its slot as an empty shell";

  EXPECT_EQ(XCreatePixmap(d, 1, 2, 2, 32), b + 1) << "ids are never handed out again";
}

TEST_F(DisplayTest, TheRootReadsBlack) {
  memplat_set_screen_size(32, 32);
  // The C library fills every block it hands out without clearing with
  // other bytes for a while, so a root left uninitialised would show them.
  mallopt(M_PERTURB, 0x54);
  Display* d = XOpenDisplay(nullptr);
  mallopt(M_PERTURB, 0);
  XImage* image = XGetImage(d, 1, 0, 0, 32, 32, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(XGetPixel(image, x, y), 0u) << x << "," << y;
  XDestroyImage(image);
}

TEST_F(DisplayTest, NewPixmapIsBlackWithTheRequestedDepth) {
  Display* d = XOpenDisplay(nullptr);
  const Pixmap p = XCreatePixmap(d, 1, 3, 2, 8);
  ASSERT_NE(p, 0u);
  const DrawableImpl& r = record(p);
  EXPECT_FALSE(r.is_window);
  EXPECT_FALSE(r.is_root);
  EXPECT_EQ(r.hwnd, 0u);
  EXPECT_EQ(r.depth, 8u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.bits[i], 0u) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.bits) % 16, 0u) << "rows must suit aligned word access";
}

struct BadSize {
  unsigned width, height;
};

class PixmapSizeTest : public LayerTest, public ::testing::WithParamInterface<BadSize> {};

TEST_P(PixmapSizeTest, SizesThatCannotBeABufferGiveNoPixmap) {
  Display* d = XOpenDisplay(nullptr);
  const size_t before = g_drawables.size();
  EXPECT_EQ(XCreatePixmap(d, 1, GetParam().width, GetParam().height, 32), 0u);
  EXPECT_EQ(XCreateBitmapFromData(d, 1, "\xff\xff\xff\xff", GetParam().width, GetParam().height), 0u);
  EXPECT_EQ(XCreateSimpleWindow(d, 1, 0, 0, GetParam().width, GetParam().height, 0, 0, 0), 0u);
  EXPECT_EQ(g_drawables.size(), before);
  EXPECT_TRUE(memplat_windows().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PixmapSizeTest,
                         ::testing::Values(BadSize{0, 10}, BadSize{10, 0}, BadSize{0, 0},
                                           BadSize{0x80000000u, 1},   // negative as an int
                                           BadSize{1, UINT_MAX},      // -1 as an int
                                           BadSize{65536, 65536},     // width x height x 4 wraps 32 bits
                                           BadSize{46341, 46341}),  // just past INT_MAX bytes
                         [](const auto& info) {
                           return vt_test::fields_name({{"w", info.param.width}, {"h", info.param.height}});
                         });

TEST_F(DisplayTest, BitmapFromDataReadsRowsLeastSignificantBitFirst) {
  Display* d = XOpenDisplay(nullptr);
  // Width 10: two bytes per row. Row 0: bit 0 of byte 0. Row 1: bit 1 of byte 1
  // (pixel 9). Row 2: 0xFF 0xFC, bits 2-7 of byte 1 lie beyond the width.
  const unsigned char data[] = {0x01, 0x00, 0x00, 0x02, 0xFF, 0xFC};
  const Pixmap p = XCreateBitmapFromData(d, 1, reinterpret_cast<const char*>(data), 10, 3);
  ASSERT_NE(p, 0u);
  const DrawableImpl& r = record(p);
  EXPECT_EQ(r.depth, 1u);
  const char* expected[] = {
      "1000000000",
      "0000000001",
      "1111111100",
  };
  for (int y = 0; y < 3; ++y) {
    std::string row;
    for (int x = 0; x < 10; ++x) {
      const uint32_t word = r.bits[y * 10 + x];
      row += word == 0 ? '0' : word == 1 ? '1' : '?';
    }
    EXPECT_EQ(row, expected[y]) << "row " << y;
  }
}

struct ResizeCase {
  int from_w, from_h, to_w, to_h;
};

class ResizeDibTest : public LayerTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeDibTest, ContentStaysTopLeftAndNewPixelsAreBackground) {
  const ResizeCase c = GetParam();
  Display* d = XOpenDisplay(nullptr);
  const Window win = XCreateSimpleWindow(d, 1, 0, 0, c.from_w, c.from_h, 0, 0, 0x111111);
  DrawableImpl& r = record(win);
  for (int i = 0; i < c.from_w * c.from_h; ++i) r.bits[i] = uint32_t(0x01000000 + i);
  r.background = 0xABCDEF;

  resize_dib(r, c.to_w, c.to_h);
  ASSERT_EQ(r.width, c.to_w);
  ASSERT_EQ(r.height, c.to_h);
  for (int y = 0; y < c.to_h; ++y) {
    for (int x = 0; x < c.to_w; ++x) {
      const bool old = x < c.from_w && y < c.from_h;
      const uint32_t want = old ? uint32_t(0x01000000 + y * c.from_w + x) : 0xABCDEFu;
      ASSERT_EQ(r.bits[y * c.to_w + x], want) << "pixel " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeDibTest,
                         ::testing::Values(ResizeCase{100, 50, 80, 60}, ResizeCase{50, 30, 120, 40},
                                           ResizeCase{40, 40, 10, 5}, ResizeCase{1, 1, 3, 3}),
                         [](const auto& info) {
                           const ResizeCase& c = info.param;
                           return vt_test::fields_name(
                               {{"w", c.from_w}, {"h", c.from_h}, {"to_w", c.to_w}, {"h", c.to_h}});
                         });

TEST_F(DisplayTest, ResizeDibIgnoresUnusableAndEqualSizes) {
  Display* d = XOpenDisplay(nullptr);
  const Window win = XCreateSimpleWindow(d, 1, 0, 0, 20, 10, 0, 0, 0x111111);
  DrawableImpl& r = record(win);
  const uint32_t* bits = r.bits;
  for (auto [w, h] : {std::pair{0, 10}, {20, -1}, {20, 10}, {65536, 65536}}) {
    resize_dib(r, w, h);
    EXPECT_EQ(r.bits, bits) << w << "x" << h;
    EXPECT_EQ(r.width, 20);
    EXPECT_EQ(r.height, 10);
  }
}

TEST_F(DisplayTest, NextRequestCountsWithFlush) {
  Display* d = XOpenDisplay(nullptr);
  EXPECT_EQ(XNextRequest(d), 1u);
  EXPECT_EQ(XNextRequest(d), 2u);
  XFlush(d);
  EXPECT_EQ(XNextRequest(d), 4u);
  EXPECT_EQ(XNextRequest(nullptr), 0u);
}

TEST_F(DisplayTest, QueryExtensionAnswersNoAndZeroesItsOutputs) {
  Display* d = XOpenDisplay(nullptr);
  for (const char* name : {"MIT-SHM", "XInputExtension", "", static_cast<const char*>(nullptr)}) {
    int major = -1, event = -1, error = -1;
    EXPECT_EQ(XQueryExtension(d, name, &major, &event, &error), False);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(event, 0);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(XQueryExtension(d, "RENDER", nullptr, nullptr, nullptr), False);
}

TEST_F(DisplayTest, FlushPresentsMappedWindowsOnly) {
  Display* d = XOpenDisplay(nullptr);
  const Window shown = XCreateSimpleWindow(d, 1, 0, 0, 4, 3, 0, 0, 0xFF0000);
  const Window hidden = XCreateSimpleWindow(d, 1, 0, 0, 4, 3, 0, 0, 0x00FF00);
  ASSERT_EQ(XMapWindow(d, shown), 1);
  EXPECT_EQ(memplat_window_for(shown)->screen, std::vector<uint32_t>(12, 0xFF0000)) << "mapping presents";

  for (Window w : {shown, hidden}) {
    DrawableImpl& r = record(w);
    r.bits[5] = 0x0000FF;
    mark_damage(r, 1, 1, 2, 2);
  }
  const int flushes = memplat_flush_count();
  EXPECT_EQ(XFlush(d), 0);
  EXPECT_EQ(memplat_flush_count(), flushes + 1);

  std::vector<uint32_t> want(12, 0xFF0000);
  want[5] = 0x0000FF;
  EXPECT_EQ(memplat_window_for(shown)->screen, want);
  EXPECT_EQ(memplat_window_for(hidden)->screen, std::vector<uint32_t>(12, 0)) << "never mapped, never shown";

  const int presents = memplat_window_for(shown)->present_count;
  XFlush(d);
  EXPECT_EQ(memplat_window_for(shown)->present_count, presents) << "nothing changed, nothing sent";
}

TEST_F(DisplayTest, SyncDiscardsQueuedEventsOnlyWhenAsked) {
  Display* d = XOpenDisplay(nullptr);
  const Window win = XCreateSimpleWindow(d, 1, 0, 0, 10, 10, 0, 0, 0);
  XClearArea(d, win, 0, 0, 1, 1, True);
  EXPECT_EQ(XSync(d, False), 0);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(XSync(d, True), 0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(DisplayTest, CloseDestroysPlatformWindowsAndTheDefaultGC) {
  Display* d = XOpenDisplay(nullptr);
  XCreateSimpleWindow(d, 1, 0, 0, 10, 10, 0, 0, 0);
  XCreateSimpleWindow(d, 1, 0, 0, 10, 10, 0, 0, 0);
  EXPECT_EQ(g_gcs.size(), 1u) << "the default GC";
  XCloseDisplay(d);
  EXPECT_EQ(g_display, nullptr);
  EXPECT_TRUE(g_gcs.empty());
  const auto windows = memplat_windows();
  ASSERT_EQ(windows.size(), 2u);
  for (const MemWindow& w : windows) EXPECT_TRUE(w.destroyed);
  EXPECT_FALSE(plat_is_open());
}

}  // namespace
