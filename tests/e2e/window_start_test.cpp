// The window as it opens: the example report, where it sits and how large it
// is, its colours with and without a theme, closing it, a display that cannot
// be reached and a window that cannot be created.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/logic.h"
#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

int brightness(uint32_t pixel) { return static_cast<int>((pixel >> 16 & 255) + (pixel >> 8 & 255) + (pixel & 255)); }

// The summary line and the view's last line are drawn in the same font on
// the same white, so the summary repeating the report's last line shows as
// the same pixels.
void expect_summary_repeats_last_line(const Image& img) {
  const uint32_t white = rgb(255, 255, 255);
  const Rect view_inside{kView.x1 + 3, kView.y1 + 3, kView.x2 - 3, kView.y2 - 3};
  const Rect last = img.last_text_line(view_inside, white);
  const Rect summary = img.ink_box(kSummary, white);
  ASSERT_GT(last.width(), 0) << "no text in the view";
  ASSERT_GT(summary.width(), 0) << "no text in the summary";
  EXPECT_EQ(img.crop(summary), img.crop(last)) << "summary " << summary.width() << "x" << summary.height()
                                               << ", last line " << last.width() << "x" << last.height();
}

TEST_F(WindowTest, OpensOnTheExampleReportAndClosesWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const uint32_t bg = background_of(frame_);
  EXPECT_GT(frame_.ink(kView, bg), 0);
  expect_summary_repeats_last_line(frame_);

  // The example button shows the same report under the shorter status
  // "mock data": the view and the summary stay, the status line shrinks.
  click(kMockButton);
  const Image again = x_->changed(win_, frame_);
  EXPECT_EQ(again.crop(kView), frame_.crop(kView)) << "the launch view is not the example report";
  EXPECT_EQ(again.crop(kSummary), frame_.crop(kSummary));
  EXPECT_LT(again.ink_right(kStatus, bg), frame_.ink_right(kStatus, bg))
      << "\"mock data (launch)\" should reach further right than \"mock data\"";
  const Rect mock_data = again.ink_box(kStatus, bg);
  EXPECT_EQ(frame_.crop(mock_data), again.crop(mock_data)) << "the launch status does not begin with \"mock data\"";

  // A different report replaces view and summary, so the launch frame was not
  // showing some fixed text.
  click(kReadButton);
  const Image read = x_->changed(win_, again);
  EXPECT_NE(read.crop(kView), frame_.crop(kView));
  EXPECT_NE(read.crop(kSummary), frame_.crop(kSummary));
  expect_summary_repeats_last_line(read);

  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, times(example_, 2) + logic_run({}).out);
}

struct GeometryCase {
  const char* name;
  std::vector<std::string> args;
  bool fullscreen;
  int x, y, width, height;  // for a window that is not full screen
};

std::ostream& operator<<(std::ostream& os, const GeometryCase& c) { return os << c.name; }

class GeometryTest : public WindowTest, public testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, PlacesAndSizesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(launch(GetParam().args));
  const XSession::Geometry g = x_->geometry(win_);
  if (GetParam().fullscreen) {
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, x_->screen_width() - 2);
    EXPECT_EQ(g.height, x_->screen_height() - 2);
  } else {
    EXPECT_EQ(g.x, GetParam().x);
    EXPECT_EQ(g.y, GetParam().y);
    EXPECT_EQ(g.width, GetParam().width);
    EXPECT_EQ(g.height, GetParam().height);
  }
  EXPECT_EQ(close_window().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Options, GeometryTest,
                         testing::Values(GeometryCase{"default", {}, false, 20, 20, 760, 560},
                                         GeometryCase{"geometry", {"--geometry", "1024x768"}, false, 20, 20, 1024, 768},
                                         GeometryCase{"smallest", {"--geometry=200x150"}, false, 20, 20, 200, 150},
                                         GeometryCase{"fullscreen", {"--fullscreen"}, true, 0, 0, 0, 0},
                                         GeometryCase{"fullscreen_wins", {"--geometry", "800x600", "--fullscreen"},
                                                      true, 0, 0, 0, 0}),
                         [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, WithoutThemeIsWhiteWithLightGreyButtonsAndNearBlackCaptions) {
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(hex(background_of(frame_)), hex(rgb(255, 255, 255)));
  for (const Rect& button : {kReadButton, kSelftestButton, kMockButton}) {
    const Rect inside{button.x1 + 3, button.y1 + 3, button.x2 - 3, button.y2 - 3};
    EXPECT_EQ(hex(frame_.most_common(inside)), hex(rgb(225, 225, 225))) << "button at x " << button.x1;
    EXPECT_TRUE(frame_.contains(inside, rgb(20, 20, 20))) << "no caption ink in the button at x " << button.x1;
    // A flat fill, where a themed card has a gradient.
    EXPECT_EQ(hex(frame_.at(button.cx(), button.y1 + 4)), hex(frame_.at(button.cx(), button.y2 - 4)));
  }
  EXPECT_TRUE(frame_.contains(kHint, rgb(20, 20, 20)));
  EXPECT_EQ(close_window().status, 0);
}

TEST_F(WindowTest, NordThemeColoursAndRoundedButtons) {
  ASSERT_NO_FATAL_FAILURE(launch({"--theme", "nord"}));
  const uint32_t nord_background = rgb(0x2e, 0x34, 0x40);
  EXPECT_EQ(hex(background_of(frame_)), hex(nord_background));
  EXPECT_TRUE(frame_.contains(kHint, rgb(0xec, 0xef, 0xf4))) << "no text in the theme's foreground";
  for (const Rect& button : {kReadButton, kSelftestButton, kMockButton}) {
    // A card: the theme's surface, lit at the top and shaded at the bottom.
    const uint32_t top = frame_.at(button.cx(), button.y1 + 4);
    const uint32_t bottom = frame_.at(button.cx(), button.y2 - 4);
    EXPECT_GT(brightness(top), brightness(bottom) + 6) << hex(top) << " over " << hex(bottom);
    const uint32_t body = frame_.at(button.x1 + 8, button.cy());  // left of the caption
    const uint32_t surface = rgb(0x3b, 0x42, 0x52);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>(body >> shift & 255), static_cast<int>(surface >> shift & 255), 16)
          << "body " << hex(body) << " of the button at x " << button.x1;
  }
  EXPECT_EQ(close_window().status, 0);
}

TEST(UnreachableDisplayTest, SaysSoAndExitsOne) {
  // Nothing listens for X on TCP here (the test servers run with -nolisten
  // tcp), and a display number of a stopped server could be taken again by a
  // test running beside this one. An empty DISPLAY still asks for the window.
  for (const std::string& display : {std::string("127.0.0.1:97"), std::string()}) {
    vt_test::ProcessOptions opts;
    opts.env["DISPLAY"] = display;
    const vt_test::ProcessResult r = vt_test::run_process({vt_test::ventolo_binary()}, opts);
    EXPECT_EQ(r.status, 1) << "DISPLAY=" << display;
    EXPECT_EQ(r.err, "ventolo: cannot open display\n") << "DISPLAY=" << display;
    EXPECT_EQ(r.out, "") << "DISPLAY=" << display;
  }
}

// A full-screen window is two pixels short of the screen each way, so a
// screen of two pixels or less leaves it no size at all. That used to leave
// the program waiting for events of a window that did not exist.
TEST(WindowRefusedTest, FullscreenOnATinyScreenSaysSoAndExitsOne) {
  for (int side : {2, 1}) {
    vt_test::Xvfb server(side, side);
    ASSERT_TRUE(server.ok()) << server.why();
    vt_test::TempDir dir;
    const std::string log = dir.file("window.csv");
    vt_test::ProcessOptions opts;
    opts.env["DISPLAY"] = server.display();
    opts.timeout_seconds = 20;
    const vt_test::ProcessResult r =
        vt_test::run_process({vt_test::ventolo_binary(), "--fullscreen", "--logging", log}, opts);
    EXPECT_EQ(r.status, 1) << side << "x" << side;
    EXPECT_EQ(r.err, "ventolo: cannot create the window\n") << side << "x" << side;
    EXPECT_EQ(r.out, "") << side << "x" << side;
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "the sampler started without a window";
  }
}

}  // namespace
}  // namespace vt_e2e
