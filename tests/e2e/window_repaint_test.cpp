// Repainting: after the window was hidden or covered it shows exactly what it
// showed before, in every render mode, and a resize leaves every widget where
// it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

enum class Hide { kUnmap, kCover };

struct ExposeCase {
  const char* mode;  // NACRE_RENDER_MODE
  Hide hide;
  std::string name() const { return std::string(mode) + (hide == Hide::kUnmap ? "_unmap" : "_cover"); }
};

std::ostream& operator<<(std::ostream& os, const ExposeCase& c) { return os << c.name(); }

class ExposeTest : public WindowTest, public testing::WithParamInterface<ExposeCase> {
 protected:
  void hide_and_show() {
    if (GetParam().hide == Hide::kUnmap) {
      x_->unmap(win_);
      x_->map(win_);
    } else {
      // A window of ours over part of the view, the buttons and the status line.
      const XSession::Geometry g = x_->geometry(win_);
      const xcb_window_t cover = x_->cover(g.x + 150, g.y + 60, 300, 200);
      x_->uncover(cover);
    }
  }
};

TEST_P(ExposeTest, RepaintsTheSamePixels) {
  ASSERT_NO_FATAL_FAILURE(launch({}, {{"NACRE_RENDER_MODE", GetParam().mode}}));
  hide_and_show();
  Image shown = x_->settled(win_, [&](const Image& img) { return img == frame_; });
  EXPECT_EQ(shown.differences(frame_), 0) << "after the first expose";

  // A later state must come back, not the first frame: a stale saved image
  // would show the launch status again.
  click(kReadButton);
  const Image read = x_->changed(win_, frame_);
  hide_and_show();
  shown = x_->settled(win_, [&](const Image& img) { return img == read; });
  EXPECT_EQ(shown.differences(read), 0) << "after an expose following a click";

  EXPECT_EQ(close_window().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExposeTest,
                         testing::Values(ExposeCase{"immediate", Hide::kUnmap}, ExposeCase{"immediate", Hide::kCover},
                                         ExposeCase{"dirty", Hide::kUnmap}, ExposeCase{"dirty", Hide::kCover},
                                         ExposeCase{"retained", Hide::kUnmap}, ExposeCase{"retained", Hide::kCover}),
                         [](const testing::TestParamInfo<ExposeCase>& info) { return info.param.name(); });

TEST_F(WindowTest, ResizeKeepsEveryWidgetInPlace) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const uint32_t bg = background_of(frame_);

  x_->resize(win_, 1000, 760);
  const Image grown = x_->settled(win_, [&](const Image& img) {
    return img.width == 1000 && img.height == 760 && img.crop(kAllWidgets) == frame_.crop(kAllWidgets);
  });
  ASSERT_EQ(grown.width, 1000);
  ASSERT_EQ(grown.height, 760);
  EXPECT_EQ(grown.crop(kAllWidgets), frame_.crop(kAllWidgets));
  EXPECT_EQ(grown.ink({kAllWidgets.x2, 0, 1000, 760}, bg), 0) << "something drawn right of the layout";
  EXPECT_EQ(grown.ink({0, kAllWidgets.y2, 1000, 760}, bg), 0) << "something drawn below the layout";

  // The saved image follows the new size: a frame drawn after the resize is
  // what an expose brings back.
  x_->click(win_, kReadButton.cx(), kReadButton.cy());
  const Image read = x_->changed(win_, grown);
  x_->unmap(win_);
  x_->map(win_);
  const Image shown = x_->settled(win_, [&](const Image& img) { return img == read; });
  EXPECT_EQ(shown.differences(read), 0) << "after an expose at the new size";

  // Smaller than the layout: what is left of it is unchanged, nothing moves in.
  x_->resize(win_, 400, 300);
  const Rect kept{0, 0, 400, 300};
  const Image shrunk = x_->settled(win_, [&](const Image& img) {
    return img.width == 400 && img.height == 300 && img.crop(kept) == read.crop(kept);
  });
  ASSERT_EQ(shrunk.width, 400);
  EXPECT_EQ(shrunk.crop(kept), read.crop(kept));

  EXPECT_EQ(close_window().status, 0);
}

}  // namespace
}  // namespace vt_e2e
