// The software card renderer and the card key, without any drawable: the
// geometry is checked by its properties (coverage, band, shadow, gradient)
// rather than by repeating its formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/draw/card.h"
#include "toolkit/draw/card_specs.h"

namespace {

struct Image {
  std::vector<uint32_t> px;
  int32_t width = 0, height = 0, margin = 0;
  // The pixel at card coordinates (x, y).
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y + margin) * width + (x + margin)]; }
};

Image rgba(const xf::CardSpec& spec) {
  Image img;
  img.px = xf::render_card_rgba(spec, img.width, img.height);
  img.margin = xf::card_margin(spec);
  return img;
}

Image opaque(const xf::CardSpec& spec) {
  Image img;
  img.px = xf::render_card(spec, img.width, img.height);
  img.margin = xf::card_margin(spec);
  return img;
}

uint32_t alpha(uint32_t p) { return p >> 24; }
int red(uint32_t p) { return (p >> 16) & 0xFF; }
int green(uint32_t p) { return (p >> 8) & 0xFF; }
int blue(uint32_t p) { return p & 0xFF; }

xf::CardSpec button_spec() { return test_button_spec(); }

xf::CardSpec without_shadow(xf::CardSpec s) {
  s.shadow_alpha = 0;
  return s;
}

TEST(CardRender, ImageIsCardPlusShadowMargin) {
  xf::CardSpec spec = button_spec();
  Image img = rgba(spec);
  EXPECT_EQ(img.margin, 6 + 16 + 2);
  EXPECT_EQ(img.width, 140 + 2 * 24);
  EXPECT_EQ(img.height, 34 + 2 * 24);
  ASSERT_EQ(img.px.size(), static_cast<size_t>(img.width) * img.height);

  spec.shadow_dy = -6;  // the margin takes the offset's size either way
  EXPECT_EQ(xf::card_margin(spec), 24);
}

TEST(CardRender, InteriorIsOpaqueRowGradient) {
  xf::CardSpec spec = button_spec();
  Image img = rgba(spec);
  for (int y = 2; y < spec.height - 2; ++y) {
    double t = static_cast<double>(y) / (spec.height - 1);
    int want_r = static_cast<int>(std::round(80 + (40 - 80) * t));
    int want_b = static_cast<int>(std::round(100 + (200 - 100) * t));
    for (int x : {spec.radius + 1, spec.width / 2, spec.width - spec.radius - 2}) {
      uint32_t p = img.at(x, y);
      ASSERT_EQ(alpha(p), 255u) << x << "," << y;
      ASSERT_EQ(red(p), want_r) << x << "," << y;
      ASSERT_EQ(blue(p), want_b) << x << "," << y;
    }
  }
}

TEST(CardRender, HalvesRoundAwayFromZero) {
  // A 3-row card has t = 0.5 in its middle row: 0 + 253 * 0.5 = 126.5 gives 127.
  xf::CardSpec spec;
  spec.width = 40;
  spec.height = 3;
  spec.top_rgb = {0, 0, 0};
  spec.bottom_rgb = {253, 253, 253};
  Image img = rgba(spec);
  uint32_t p = img.at(20, 1);
  EXPECT_EQ(alpha(p), 255u);
  EXPECT_EQ(red(p), 127);
}

TEST(CardRender, AlphaFallsAcrossTheCornerFrom255To0) {
  xf::CardSpec spec = without_shadow(button_spec());
  spec.radius = 12;
  spec.border_px = 0;
  Image img = rgba(spec);
  // Walk the diagonal from inside the corner's circle outward.
  uint32_t previous = 256;
  bool partial = false;
  for (int k = spec.radius; k >= -img.margin; --k) {
    uint32_t a = alpha(img.at(k, k));
    EXPECT_LE(a, previous) << "at " << k;
    partial = partial || (a > 0 && a < 255);
    previous = a;
  }
  EXPECT_EQ(alpha(img.at(spec.radius, spec.radius)), 255u);
  EXPECT_EQ(alpha(img.at(-img.margin, -img.margin)), 0u);
  EXPECT_TRUE(partial) << "the corner must be anti-aliased";
}

TEST(CardRender, WithoutShadowMarginIsTwoAndOutsideIsTransparent) {
  xf::CardSpec spec = without_shadow(button_spec());
  Image img = rgba(spec);
  EXPECT_EQ(img.margin, 2);
  EXPECT_EQ(img.width, 144);
  EXPECT_EQ(img.height, 38);
  for (int j = 0; j < img.height; ++j)
    for (int i = 0; i < img.width; ++i) {
      bool in_margin = i < 2 || j < 2 || i >= img.width - 2 || j >= img.height - 2;
      if (in_margin) {
        ASSERT_EQ(img.px[j * img.width + i], 0u) << i << "," << j;
      }
    }
  // The square corner of the rectangle lies outside the rounded shape.
  EXPECT_EQ(img.at(0, 0), 0u);
  EXPECT_EQ(img.at(spec.width - 1, spec.height - 1), 0u);
}

TEST(CardRender, ShadowIsBlackBelowTheCardAndFades) {
  xf::CardSpec spec = button_spec();
  Image img = rgba(spec);
  int mid = spec.width / 2;
  uint32_t below = img.at(mid, spec.height + 1);
  EXPECT_GT(alpha(below), 0u);
  EXPECT_EQ(below & 0xFFFFFF, 0u) << "shadow pixels are black";
  // Further down it fades, and the shadow reaches further below than above.
  EXPECT_GT(alpha(below), alpha(img.at(mid, spec.height + 12)));
  EXPECT_GT(alpha(img.at(mid, spec.height + 3)), alpha(img.at(mid, -3)));
  // No sideways offset: the left and right sides mirror each other.
  for (int y : {-4, 5, 20, spec.height + 4})
    for (int d = 1; d < 20; ++d) EXPECT_EQ(img.at(-d, y), img.at(spec.width - 1 + d, y)) << d << "," << y;
  // The peak opacity stays within shadow_alpha.
  for (uint32_t p : img.px)
    if ((p & 0xFFFFFF) == 0) {
      ASSERT_LE(alpha(p), static_cast<uint32_t>(std::round(255 * 0.45)));
    }
}

TEST(CardRender, BorderBandAtTheEdgeFadesInward) {
  xf::CardSpec spec = without_shadow(button_spec());
  spec.border_px = 3;
  spec.top_rgb = spec.bottom_rgb = {0, 0, 255};
  spec.border_rgb = {255, 0, 0};
  Image img = rgba(spec);
  int y = spec.height / 2;
  // Left edge inward: redder at the edge, the plain colour b pixels in.
  for (int x = 0; x < spec.border_px; ++x) {
    EXPECT_EQ(alpha(img.at(x, y)), 255u);
    EXPECT_GT(red(img.at(x, y)), red(img.at(x + 1, y))) << x;
    EXPECT_LT(blue(img.at(x, y)), blue(img.at(x + 1, y))) << x;
  }
  EXPECT_GT(red(img.at(0, y)), 200);
  EXPECT_EQ(img.at(spec.border_px, y) & 0xFFFFFF, 0x0000FFu);
  // Top edge too, and symmetrically at the right edge.
  EXPECT_GT(red(img.at(spec.width / 2, 0)), 200);
  EXPECT_EQ(img.at(spec.width - 1, y), img.at(0, y));
}

TEST(CardRender, NoBandWithBorderPxZero) {
  xf::CardSpec spec = without_shadow(button_spec());
  spec.border_px = 0;
  spec.top_rgb = spec.bottom_rgb = {0, 0, 255};
  spec.border_rgb = {255, 0, 0};
  Image img = rgba(spec);
  bool partial = false;
  for (uint32_t p : img.px) {
    if (alpha(p) == 0) continue;
    ASSERT_EQ(p & 0xFFFFFF, 0x0000FFu) << "edge pixels keep the gradient colour";
    partial = partial || alpha(p) < 255;
  }
  EXPECT_TRUE(partial);
  EXPECT_EQ(alpha(img.at(0, spec.height / 2)), 255u);
}

struct OpaqueCase {
  const char* name;
  double shadow_alpha;
  int32_t border_px;
  int32_t radius;
  Srgb backdrop;
};

void PrintTo(const OpaqueCase& c, std::ostream* os) { *os << c.name; }

class CardOpaque : public ::testing::TestWithParam<OpaqueCase> {};

// The opaque card is the RGBA card composited over its backdrop, up to the
// rounding of the stored alpha and channels.
TEST_P(CardOpaque, EqualsRgbaCompositedOverBackdrop) {
  const OpaqueCase& c = GetParam();
  xf::CardSpec spec = button_spec();
  spec.shadow_alpha = c.shadow_alpha;
  spec.border_px = c.border_px;
  spec.radius = c.radius;
  spec.backdrop_rgb = c.backdrop;
  Image a = rgba(spec), o = opaque(spec);
  ASSERT_EQ(a.width, o.width);
  ASSERT_EQ(a.height, o.height);
  int worst = 0;
  for (size_t k = 0; k < a.px.size(); ++k) {
    uint32_t p = a.px[k], q = o.px[k];
    ASSERT_EQ(q >> 24, 0u) << "opaque pixels carry no alpha";
    double al = alpha(p) / 255.0;
    int bg[3] = {c.backdrop.r, c.backdrop.g, c.backdrop.b};
    int card[3] = {red(p), green(p), blue(p)};
    int got[3] = {red(q), green(q), blue(q)};
    for (int ch = 0; ch < 3; ++ch) {
      double want = card[ch] * al + bg[ch] * (1 - al);
      worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(want - got[ch]) - 1e-9)));
    }
  }
  EXPECT_LE(worst, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, CardOpaque,
                         ::testing::Values(OpaqueCase{"shadow", 0.45, 1, 8, {46, 52, 64}},
                                           OpaqueCase{"light_shadow", 0.18, 2, 17, {255, 255, 255}},
                                           OpaqueCase{"no_shadow", 0, 1, 8, {13, 17, 23}},
                                           OpaqueCase{"no_band_square", 0.45, 0, 0, {200, 100, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardRender, RefusesEmptyAndHugeSizes) {
  int32_t w = -1, h = -1;
  xf::CardSpec spec = button_spec();
  spec.width = 0;
  EXPECT_TRUE(xf::render_card_rgba(spec, w, h).empty());
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  spec.width = 1 << 20;
  spec.height = 1 << 20;
  EXPECT_TRUE(xf::render_card(spec, w, h).empty());
  EXPECT_EQ(w, 0);
}

xf::CardKey sample_key() {
  xf::CardSpec s;
  s.width = 140;
  s.height = 34;
  s.radius = 8;
  s.border_px = 1;
  s.shadow_dy = 6;
  s.shadow_blur = 16;
  s.top_rgb = {1, 2, 3};
  s.bottom_rgb = {4, 5, 6};
  s.border_rgb = {7, 8, 9};
  s.backdrop_rgb = {46, 52, 64};
  return xf::CardKey(s);
}

TEST(CardKeyHash, MixesFieldsInOrder) {
  // Values worked out by hand from the mixing rule, so a change to the order
  // of the fields, the constants or the sign extension shows up here.
  xf::CardKey key = sample_key();
  EXPECT_EQ(xf::CardKeyHash{}(key), 0xbfd91b55ee3e7eb0ULL);

  xf::CardKey negative = key;
  negative.width = -3;
  negative.shadow_dy = -6;
  negative.top_rgb = {255, 0, 0};
  negative.bottom_rgb = {0, 255, 0};
  negative.border_rgb = {0, 0, 255};
  negative.backdrop_rgb = {0, 0, 0};
  EXPECT_EQ(xf::CardKeyHash{}(negative), 0xa75acd89f399fc34ULL);
}

TEST(CardKeyHash, EqualKeysHashEqual) {
  xf::CardKey a = sample_key(), b = sample_key();
  b.shadow_alpha = -0.0;  // equal to 0 as a number
  EXPECT_TRUE(a == b);
  EXPECT_EQ(xf::CardKeyHash{}(a), xf::CardKeyHash{}(b));

  b.shadow_alpha = 0.45;
  EXPECT_FALSE(a == b);
  EXPECT_NE(xf::CardKeyHash{}(a), xf::CardKeyHash{}(b));

  xf::CardKey c = sample_key();
  c.backdrop_rgb.b = 65;
  EXPECT_FALSE(a == c);
  EXPECT_NE(xf::CardKeyHash{}(a), xf::CardKeyHash{}(c));
}

}  // namespace
