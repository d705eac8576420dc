// The size rules of the rounded shapes: the corner radius and the gradient
// colours derived from a style's background.
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "toolkit/design.h"
#include "toolkit/draw/shapes.h"

namespace {

class ShapeRules : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = xf::design_ref(); }
  void TearDown() override { xf::design_ref() = saved_; }
  Design saved_;
};

struct RadiusCase {
  int32_t width, height, base, design_radius, want;
};

class RadiusFor : public ShapeRules, public ::testing::WithParamInterface<RadiusCase> {};

TEST_P(RadiusFor, DefaultDesign) {
  const RadiusCase& c = GetParam();
  xf::design_ref().radius = c.design_radius;
  EXPECT_EQ(xf::radius_for(c.width, c.height, c.base), c.want)
      << c.width << "x" << c.height << " base " << c.base << " design " << c.design_radius;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RadiusFor,
    ::testing::Values(RadiusCase{140, 34, 0, 16, 8},     // small: 16 x 0.5
                      RadiusCase{740, 384, 0, 16, 18},   // large: round(17.6)
                      RadiusCase{20, 10, 0, 16, 5},      // half the height
                      RadiusCase{140, 34, 13, 16, 8},    // the design radius is larger than the font
                      RadiusCase{140, 34, 21, 16, 11},   // round(10.5) away from zero
                      RadiusCase{740, 384, 0, 50, 44},   // the radius counts as 40
                      RadiusCase{140, 34, 90, 16, 17},   // base capped at 40, then half the height
                      RadiusCase{300, 50, 0, 16, 18},    // wider than 299 is large
                      RadiusCase{299, 89, 0, 16, 8},     // the thresholds themselves are small
                      RadiusCase{100, 90, 0, 16, 18},    // taller than 89 is large
                      RadiusCase{7, 30, 0, 16, 3},       // odd side truncates
                      RadiusCase{-10, 30, 0, 16, 0},     // a negative side gives 0
                      RadiusCase{140, 34, 0, -8, 0}),    // so does a negative radius
    [](const auto& info) {
      const RadiusCase& c = info.param;
      return vt_test::fields_name({{"w", c.width}, {"h", c.height}, {"base", c.base}, {"radius", c.design_radius}});
    });

TEST_F(ShapeRules, GradientLightensTopAndShadesBottom) {
  Srgb bg{59, 66, 82};  // nord's surface
  Srgb top = xf::gradient_top(bg), bottom = xf::gradient_bottom(bg);
  // 59 + 196 x 0.07 = 72.72; 66 + 189 x 0.07 = 79.23; 82 + 173 x 0.07 = 94.11
  EXPECT_EQ(top.r, 73);
  EXPECT_EQ(top.g, 79);
  EXPECT_EQ(top.b, 94);
  // 59 x 0.95 = 56.05; 66 x 0.95 = 62.7; 82 x 0.95 = 77.9
  EXPECT_EQ(bottom.r, 56);
  EXPECT_EQ(bottom.g, 63);
  EXPECT_EQ(bottom.b, 78);
  // White stays white at the top, black stays black at the bottom.
  EXPECT_EQ(xf::gradient_top({255, 255, 255}).r, 255);
  EXPECT_EQ(xf::gradient_bottom({0, 0, 0}).r, 0);
}

TEST_F(ShapeRules, FontHeightIsAscentPlusDescent) {
  SStyle style;
  EXPECT_EQ(xf::font_height(style), 0);
  XFontStruct font{};
  font.ascent = 11;
  font.descent = 2;
  style.font = &font;
  EXPECT_EQ(xf::font_height(style), 13);
}

}  // namespace
