// Drawing cards onto drawables of the memory back end: the refusals, the
// clipping, the blend with what is underneath, and the card cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "toolkit/design.h"
#include "toolkit/draw/card.h"
#include "toolkit/draw/card_specs.h"
#include "toolkit/draw/draw_fixture.h"
#include "xwin32/layer.h"

namespace {

const xf::CardSpec kSpec = test_button_spec();
constexpr uint32_t kBackdrop = 0x2E3440;  // the spec's backdrop as a pixel
const Srgb kBackdropRgb = kSpec.backdrop_rgb;

class CardDrawTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    xf::card_cache().clear();
    gc_ = NCXDefaultGC(display_, 0);
    target_ = filled_pixmap(300, 200, kBackdrop);
  }

  bool draw(int left, int top, int right, int bottom, int radius = 8, double weight = 1.0,
            const Srgb* backdrop = nullptr) {
    return xf::draw_card(display_, target_, gc_, left, top, right, bottom, radius, kSpec.top_rgb, kSpec.bottom_rgb, kSpec.border_rgb, weight,
                         backdrop);
  }

  std::vector<uint32_t> all() { return pixels(target_, 0, 0, 300, 200); }

  GC gc_ = nullptr;
  Pixmap target_ = 0;
};

TEST_F(CardDrawTest, RefusesRectanglesOfTwoPixelsOrLess) {
  std::vector<uint32_t> before = all();
  EXPECT_FALSE(draw(10, 10, 110, 12));
  EXPECT_FALSE(draw(10, 10, 12, 110));
  EXPECT_FALSE(draw(10, 10, 5, 50));  // inverted
  EXPECT_EQ(all(), before);
  EXPECT_EQ(xf::cache_misses(), 0);
  EXPECT_TRUE(draw(10, 10, 13, 13));
}

TEST_F(CardDrawTest, RefusesVisualsThatAreNotTrueColor) {
  int saved = g_display->visual.c_class;
  g_display->visual.c_class = 3;
  std::vector<uint32_t> before = all();
  EXPECT_FALSE(draw(10, 10, 150, 44));
  EXPECT_EQ(all(), before);
  g_display->visual.c_class = saved;
  EXPECT_TRUE(draw(10, 10, 150, 44));
}

TEST_F(CardDrawTest, UnknownDrawableIsRefused) {
  EXPECT_FALSE(xf::draw_card(display_, 999999, gc_, 10, 10, 150, 44, 8, kSpec.top_rgb, kSpec.bottom_rgb, kSpec.border_rgb, 1.0, nullptr));
}

TEST_F(CardDrawTest, WhollyOutsideDrawsNothingAndSucceeds) {
  std::vector<uint32_t> before = all();
  EXPECT_TRUE(draw(400, 10, 540, 44));    // right of the pixmap
  EXPECT_TRUE(draw(-200, 10, -60, 44));   // left, shadow margin included
  EXPECT_TRUE(draw(10, 250, 150, 284));   // below
  EXPECT_EQ(all(), before);
}

TEST_F(CardDrawTest, OverItsBackdropMatchesTheOpaqueRendering) {
  xf::design_ref().shadow_alpha = 0.45;
  ASSERT_TRUE(draw(40, 40, 180, 74, 8, 1.0, &kBackdropRgb));
  xf::CardSpec spec = kSpec;  // the default design with weight 1
  int32_t w = 0, h = 0;
  std::vector<uint32_t> flat = xf::render_card(spec, w, h);
  int m = xf::card_margin(spec);
  std::vector<uint32_t> got = pixels(target_, 40 - m, 40 - m, w, h);
  ASSERT_EQ(got.size(), flat.size());
  int worst = 0;
  for (size_t k = 0; k < got.size(); ++k)
    for (int shift = 0; shift <= 16; shift += 8)
      worst = std::max(worst, std::abs(static_cast<int>((got[k] >> shift) & 0xFF) -
                                       static_cast<int>((flat[k] >> shift) & 0xFF)));
  EXPECT_LE(worst, 2);
  // The shadow darkens the backdrop below the card.
  EXPECT_LT(pixel_at(target_, 110, 76) & 0xFF, kBackdrop & 0xFF);
  // Nothing outside the image changed.
  EXPECT_EQ(pixel_at(target_, 40 - m - 1, 57), kBackdrop);
  EXPECT_EQ(pixel_at(target_, 110, 40 - m + h), kBackdrop);
}

TEST_F(CardDrawTest, BlendsOverWhatIsUnderneath) {
  // Without shadow, pixels outside the rounded shape keep the window's colour.
  GC gc = gc_;
  XSetForeground(display_, gc, 0xFF0000);
  XFillRectangle(display_, target_, gc, 0, 0, 300, 200);
  ASSERT_TRUE(draw(40, 40, 180, 74, 12, 0.0));
  EXPECT_EQ(pixel_at(target_, 40, 40), 0xFF0000u);    // outside the corner's arc
  EXPECT_EQ(pixel_at(target_, 39, 57), 0xFF0000u);    // left of the card
  EXPECT_EQ(pixel_at(target_, 110, 57) >> 24, 0u);    // no alpha reaches the drawable
  uint32_t corner = pixel_at(target_, 43, 43);         // anti-aliased: part red, part card
  EXPECT_NE(corner, 0xFF0000u);
  EXPECT_GT((corner >> 16) & 0xFF, 90u);
  EXPECT_LT((corner >> 16) & 0xFF, 255u);
}

TEST_F(CardDrawTest, ClippedAtTheDrawablesEdges) {
  ASSERT_TRUE(draw(-50, -10, 90, 24, 8, 0.0));
  ASSERT_TRUE(draw(250, 180, 390, 214, 8, 0.0));
  // Inside both cards the gradient shows; between them the backdrop is untouched.
  uint32_t inside = pixel_at(target_, 0, 5);
  EXPECT_NE(inside, kBackdrop);
  EXPECT_NE(pixel_at(target_, 299, 199), kBackdrop);
  EXPECT_EQ(pixel_at(target_, 150, 100), kBackdrop);
}

// A card's opaque middle is put without reading what is under it, and only
// the frame around it is blended. That must come out exactly as blending the
// whole card does, wherever the drawable's edges cut the card, over a
// background whose every pixel differs from its neighbours.
TEST_F(CardDrawTest, PuttingTheSolidMiddleChangesNoPixel) {
  std::vector<uint32_t> noise(300 * 200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  auto cover_with_noise = [&] {
    XImage* image = XCreateImage(display_, NCXDefaultVisual(display_, 0), 32, ZPixmap, 0,
                                 reinterpret_cast<char*>(noise.data()), 300, 200, 32, 0);
    XPutImage(display_, target_, gc_, image, 0, 0, 0, 0, 300, 200);
    image->data = nullptr;
    XDestroyImage(image);
  };
  struct Place {
    const char* name;
    int left, top;
  };
  const Place places[] = {
      {"inside", 80, 80},          {"cut on the left", -60, 80}, {"cut on the right", 230, 80},
      {"cut at the top", 80, -20}, {"cut at the bottom", 80, 180}, {"cut at a corner", -40, -20},
  };
  for (const Place& place : places) {
    xf::card_cache().clear();
    cover_with_noise();
    ASSERT_TRUE(draw(place.left, place.top, place.left + 140, place.top + 34, 8, 1.0)) << place.name;
    const std::vector<uint32_t> split = all();
    ASSERT_EQ(xf::card_cache().size(), 1u);
    xf::CachedCard& cached = xf::card_cache().begin()->second;
    ASSERT_LT(cached.solid_x0, cached.solid_x1) << "the button's card has an opaque middle";
    cached.solid_x1 = cached.solid_x0;  // no middle: every pixel read back and blended
    cover_with_noise();
    ASSERT_TRUE(draw(place.left, place.top, place.left + 140, place.top + 34, 8, 1.0)) << place.name;
    EXPECT_EQ(split, all()) << place.name;
  }
}

TEST_F(CardDrawTest, SpecTakesDesignValuesWeightAndBackdrop) {
  Design& d = xf::design_ref();
  d.border_px = 3;
  d.shadow_dy = 4;
  d.shadow_blur = 10;
  d.shadow_alpha = 0.4;
  d.backdrop = {1, 2, 3};
  ASSERT_TRUE(draw(10, 10, 150, 44, 30, 0.5));
  ASSERT_EQ(xf::card_cache().size(), 1u);
  const auto& [key, card] = *xf::card_cache().begin();
  EXPECT_EQ(key.width, 140);
  EXPECT_EQ(key.height, 34);
  EXPECT_EQ(key.radius, 17);  // at most half the smaller side
  EXPECT_EQ(key.border_px, 3);
  EXPECT_EQ(key.shadow_dy, 4);
  EXPECT_EQ(key.shadow_blur, 10);
  EXPECT_DOUBLE_EQ(key.shadow_alpha, 0.2);
  EXPECT_EQ(key.backdrop_rgb, (Srgb{1, 2, 3}));
  EXPECT_EQ(card.margin, 4 + 10 + 2);
  EXPECT_EQ(card.width, 140 + 32);

  xf::card_cache().clear();
  ASSERT_TRUE(draw(10, 10, 150, 44, 8, 0.0, &kBackdropRgb));
  const auto& [key2, card2] = *xf::card_cache().begin();
  EXPECT_EQ(key2.backdrop_rgb, kBackdropRgb);
  EXPECT_EQ(card2.margin, 2);
}

TEST_F(CardDrawTest, SecondDrawOfTheSameSpecIsAHit) {
  ASSERT_TRUE(draw(10, 10, 150, 44));
  ASSERT_TRUE(draw(100, 100, 240, 134));  // same size and colours elsewhere
  EXPECT_EQ(xf::cache_misses(), 1);
  EXPECT_EQ(xf::cache_hits(), 1);
  EXPECT_EQ(xf::card_cache().size(), 1u);
}

TEST_F(CardDrawTest, CacheHolds1025AndTheNextMissClearsIt) {
  // Distinct widths give distinct specs; no shadow keeps each image small.
  for (int i = 0; i < 1025; ++i) ASSERT_TRUE(draw(0, 0, 3 + i, 4, 0, 0.0));
  EXPECT_EQ(xf::card_cache().size(), 1025u);
  EXPECT_EQ(xf::cache_misses(), 1025);
  ASSERT_TRUE(draw(0, 0, 3 + 1024, 4, 0, 0.0));  // the 1025th is cached
  EXPECT_EQ(xf::cache_hits(), 1);
  EXPECT_EQ(xf::card_cache().size(), 1025u);
  ASSERT_TRUE(draw(0, 0, 3 + 1025, 4, 0, 0.0));  // a miss with more than 1024 held
  EXPECT_EQ(xf::card_cache().size(), 1u);
  EXPECT_EQ(xf::card_cache().begin()->first.width, 3 + 1025);
  ASSERT_TRUE(draw(0, 0, 3, 4, 0, 0.0));
  EXPECT_EQ(xf::cache_misses(), 1027);
}

}  // namespace
