// The shape functions on the memory back end: plain fills and outlines, the
// card path when the rounded design is on, and the memo that lets an outline
// leave a card's own border alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/test_support.h"
#include "toolkit/design.h"
#include "toolkit/draw/draw_fixture.h"
#include "toolkit/draw/shapes.h"
#include "xwin32/layer.h"

namespace {

constexpr uint32_t kWindowBg = 0x808080;  // grey, so that a card's shadow shows
constexpr uint32_t kFill = 0x3B4252;
constexpr uint32_t kBorderPixel = 0xFF00FF;  // distinct from every card colour

class ShapesTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    gc_ = XCreateGC(display_, NCXRootWindow(display_, 0), 0, nullptr);
    target_ = filled_pixmap(200, 120, kWindowBg);
    xf::rounded_fill_rect() = xf::RoundedFillRect{};
    style_.bg = kFill;
    style_.bg_rgb = {0x3B, 0x42, 0x52};
    style_.border = kBorderPixel;
    style_.border_rgb = {0x4C, 0x56, 0x6A};
    style_.has_rgb = true;
    style_.radius = 6;
    style_.border_width = 1;
  }
  void TearDown() override {
    XFreeGC(display_, gc_);
    DrawTest::TearDown();
  }

  std::vector<uint32_t> all() { return pixels(target_, 0, 0, 200, 120); }
  int count(uint32_t pixel) {
    std::vector<uint32_t> px = all();
    return static_cast<int>(std::count(px.begin(), px.end(), pixel));
  }
  void rounded_on() { xf::design_ref().enabled = true; }

  GC gc_ = nullptr;
  Pixmap target_ = 0;
  SStyle style_;
};

TEST_F(ShapesTest, PlainFillRoundsItsCorners) {
  xf::fill_rounded_rect(display_, target_, gc_, style_, 10, 10, 110, 50);
  EXPECT_EQ(pixel_at(target_, 60, 30), kFill);
  EXPECT_EQ(pixel_at(target_, 10, 30), kFill);   // straight left edge
  EXPECT_EQ(pixel_at(target_, 60, 10), kFill);   // straight top edge
  EXPECT_EQ(pixel_at(target_, 10, 10), kWindowBg);  // cut corner
  EXPECT_EQ(pixel_at(target_, 109, 49), kWindowBg);
  EXPECT_EQ(pixel_at(target_, 110, 30), kWindowBg);  // right edge exclusive
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0);
}

TEST_F(ShapesTest, PlainFillOfALowRectangleIsSquare) {
  // 2r = 12 is not below the height 10, so the corners stay square.
  xf::fill_rounded_rect(display_, target_, gc_, style_, 10, 10, 110, 20);
  EXPECT_EQ(pixel_at(target_, 10, 10), kFill);
  EXPECT_EQ(pixel_at(target_, 109, 19), kFill);
  EXPECT_EQ(count(kFill), 100 * 10);
}

TEST_F(ShapesTest, InvertedRectangleFillsNothing) {
  xf::fill_rounded_rect(display_, target_, gc_, style_, 50, 50, 40, 60);
  EXPECT_EQ(count(kFill), 0);
}

TEST_F(ShapesTest, OutlineOfALowRectangleStillDrawsArcs) {
  xf::draw_rounded_outline(display_, target_, gc_, style_, 10, 10, 110, 20);
  EXPECT_GT(count(kBorderPixel), 0);
  EXPECT_EQ(pixel_at(target_, 60, 10), kBorderPixel);  // top line
  EXPECT_NE(pixel_at(target_, 10, 10), kBorderPixel);  // the corner is an arc, not a square
  EXPECT_EQ(gc_->line_width, 1);
}

TEST_F(ShapesTest, SquareOutlineIsARectangleAndLineWidthStays) {
  style_.radius = 0;
  style_.border_width = 3;
  xf::draw_rounded_outline(display_, target_, gc_, style_, 10, 10, 110, 50);
  EXPECT_EQ(pixel_at(target_, 10, 10), kBorderPixel);
  EXPECT_EQ(pixel_at(target_, 110, 50), kBorderPixel);  // inclusive edges
  EXPECT_EQ(pixel_at(target_, 60, 30), kWindowBg);
  EXPECT_EQ(gc_->line_width, 3);
}

TEST_F(ShapesTest, CardFillThenOutlineSkipsThinOutlines) {
  rounded_on();
  xf::fill_rounded_rect(display_, target_, gc_, style_, 20, 20, 160, 54);
  ASSERT_EQ(xf::rounded_fill_rect().card_drawn, 1);
  EXPECT_EQ(xf::cache_misses(), 1);
  EXPECT_NE(pixel_at(target_, 90, 56), kWindowBg) << "a card's shadow below the rectangle";
  xf::draw_rounded_outline(display_, target_, gc_, style_, 20, 20, 160, 54);
  EXPECT_EQ(count(kBorderPixel), 0);
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0);
  // The memo is used up: a second outline draws.
  xf::draw_rounded_outline(display_, target_, gc_, style_, 20, 20, 160, 54);
  EXPECT_GT(count(kBorderPixel), 0);
}

TEST_F(ShapesTest, WideOutlineIsDrawnOverACard) {
  rounded_on();
  style_.border_width = 2;
  xf::fill_rounded_rect(display_, target_, gc_, style_, 20, 20, 160, 54);
  xf::draw_rounded_outline(display_, target_, gc_, style_, 20, 20, 160, 54);
  EXPECT_GT(count(kBorderPixel), 0);
}

TEST_F(ShapesTest, OutlineOfAnotherRectangleDrawsAndClearsTheMemo) {
  rounded_on();
  xf::fill_rounded_rect(display_, target_, gc_, style_, 20, 20, 160, 54);
  xf::draw_rounded_outline(display_, target_, gc_, style_, 20, 60, 160, 94);
  EXPECT_GT(count(kBorderPixel), 0);
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0);
}

TEST_F(ShapesTest, TwoPixelHighFillFallsBackToPlain) {
  rounded_on();
  xf::fill_rounded_rect(display_, target_, gc_, style_, 20, 20, 160, 22);
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0);
  EXPECT_EQ(xf::rounded_fill_rect().y2, 22);
  EXPECT_EQ(count(kFill), 140 * 2);
  xf::draw_rounded_outline(display_, target_, gc_, style_, 20, 20, 160, 22);
  EXPECT_GT(count(kBorderPixel), 0) << "after a plain fill the outline is drawn";
}

TEST_F(ShapesTest, StyleWithoutRgbOrRoundedOffTakesThePlainPath) {
  rounded_on();
  style_.has_rgb = false;
  xf::fill_rounded_rect(display_, target_, gc_, style_, 20, 20, 160, 54);
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0);
  EXPECT_GT(count(kFill), 0);

  style_.has_rgb = true;
  vt_test::ScopedEnv off("NACRE_ROUNDED", "off");
  xf::fill_rounded_rect(display_, target_, gc_, style_, 20, 60, 160, 94);
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0);
}

TEST_F(ShapesTest, PolishedControlIsOneCardWhenRounded) {
  rounded_on();
  xf::draw_polished_control(display_, target_, gc_, style_, 20, 20, 160, 54);
  EXPECT_EQ(count(kBorderPixel), 0);
  EXPECT_EQ(xf::cache_misses(), 1);
  EXPECT_NE(pixel_at(target_, 90, 56), kWindowBg) << "a card's shadow below the rectangle";
  EXPECT_EQ(xf::rounded_fill_rect().card_drawn, 0) << "the memo belongs to fills";
  // Weight 1 and the small radius factor: radius round(16 x 0.5) = 8.
  const xf::CardKey& key = xf::card_cache().begin()->first;
  EXPECT_EQ(key.radius, 8);
  EXPECT_DOUBLE_EQ(key.shadow_alpha, xf::design_ref().shadow_alpha);
  EXPECT_EQ(key.top_rgb, xf::gradient_top(style_.bg_rgb));
  EXPECT_EQ(key.bottom_rgb, xf::gradient_bottom(style_.bg_rgb));
}

TEST_F(ShapesTest, PolishedControlIsFillAndOutlineWhenPlain) {
  xf::draw_polished_control(display_, target_, gc_, style_, 20, 20, 160, 54);
  EXPECT_GT(count(kFill), 0);
  EXPECT_GT(count(kBorderPixel), 0);
}

TEST_F(ShapesTest, FillCardUsesHalfWeightAndTheSizeRadius) {
  rounded_on();
  xf::card_cache().clear();
  xf::fill_rounded_rect(display_, target_, gc_, style_, 0, 0, 200, 100);
  const xf::CardKey& key = xf::card_cache().begin()->first;
  EXPECT_EQ(key.radius, 18);  // large: round(16 x 1.1)
  EXPECT_DOUBLE_EQ(key.shadow_alpha, 0.5 * xf::design_ref().shadow_alpha);
}

}  // namespace
