// The font, text-width and colour caches and their switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/test_support.h"
#include "toolkit/draw/caches.h"
#include "toolkit/draw/draw_fixture.h"

namespace {

struct EnvCase {
  const char* value;  // null: unset
  int32_t want;
};

class NoCacheEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(NoCacheEnv, OnlyExactlyOneOrOnBypasses) {
  EXPECT_EQ(xf::no_cache_from_env(GetParam().value), GetParam().want)
      << (GetParam().value ? GetParam().value : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(Values, NoCacheEnv,
                         ::testing::Values(EnvCase{nullptr, 0}, EnvCase{"", 0}, EnvCase{"1", 1}, EnvCase{"on", 1},
                                           EnvCase{"ON", 0}, EnvCase{"yes", 0}, EnvCase{"0", 0},
                                           EnvCase{"true", 0}, EnvCase{"1 ", 0}, EnvCase{"on\n", 0}),
                         [](const auto& info) {
                           return info.param.value ? vt_test::case_name(info.param.value) : std::string("unset");
                         });

TEST(NoCacheSwitch, DecidedOnceFromTheEnvironment) {
  {
    vt_test::ScopedEnv env("NACRE_NO_CACHE", "on");
    xf::no_cache() = -1;
    EXPECT_TRUE(xf::caches_bypassed());
    EXPECT_EQ(xf::no_cache(), 1);
  }
  {
    vt_test::ScopedEnv env("NACRE_NO_CACHE", "0");
    EXPECT_TRUE(xf::caches_bypassed()) << "the environment is read only once";
    xf::no_cache() = -1;
    EXPECT_FALSE(xf::caches_bypassed());
    EXPECT_EQ(xf::no_cache(), 0);
  }
  xf::no_cache() = 0;
}

// A font loader that hands out fresh records and counts its calls; names
// starting with "bad" fail.
int g_loads = 0;
XFontStruct* fake_load(Display*, const char* name) {
  ++g_loads;
  if (std::string(name).rfind("bad", 0) == 0) return nullptr;
  static std::vector<std::unique_ptr<XFontStruct>> made;  // outlive the cache's pointers
  made.push_back(std::make_unique<XFontStruct>());
  XFontStruct* font = made.back().get();
  font->fid = 700000 + static_cast<uint32_t>(made.size());
  font->max_bounds.width = 7;
  return font;
}

class FontCacheTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    g_loads = 0;
    xf::font_loader() = fake_load;
  }
};

TEST_F(FontCacheTest, SecondRequestReturnsTheSamePointerWithoutLoading) {
  XFontStruct* first = xf::load_font_cached(display_, "font-a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(xf::load_font_cached(display_, "font-a"), first);
  EXPECT_EQ(g_loads, 1);
  EXPECT_EQ(xf::font_cache_misses(), 1);
  EXPECT_EQ(xf::font_cache_hits(), 1);
  // Another display pointer is another key.
  Display* other = reinterpret_cast<Display*>(reinterpret_cast<char*>(display_) + 1);
  EXPECT_NE(xf::load_font_cached(other, "font-a"), first);
  EXPECT_EQ(g_loads, 2);
}

TEST_F(FontCacheTest, EmptyNameLoadsNothing) {
  EXPECT_EQ(xf::load_font_cached(display_, ""), nullptr);
  EXPECT_EQ(g_loads, 0);
  EXPECT_EQ(xf::font_cache_misses() + xf::font_cache_hits(), 0);
}

TEST_F(FontCacheTest, FailuresAreNotRemembered) {
  EXPECT_EQ(xf::load_font_cached(display_, "bad-font"), nullptr);
  EXPECT_EQ(xf::load_font_cached(display_, "bad-font"), nullptr);
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(xf::font_cache_misses(), 2);
  EXPECT_EQ(xf::font_cache().count({display_, "bad-font"}), 0u);
}

TEST_F(FontCacheTest, BypassedCacheLoadsEveryTime) {
  xf::no_cache() = 1;
  XFontStruct* a = xf::load_font_cached(display_, "font-b");
  XFontStruct* b = xf::load_font_cached(display_, "font-b");
  EXPECT_NE(a, b);
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(xf::font_cache_misses(), 2);
  EXPECT_EQ(xf::font_cache_hits(), 0);
  EXPECT_EQ(xf::font_cache().count({display_, "font-b"}), 0u);
}

using RealFontTest = DrawTest;

TEST_F(RealFontTest, LoadedOnceAndMeasuredThroughTheCache) {
  XFontStruct* font = xf::load_font_cached(display_, "-misc-fixed-medium-r-normal--13-*");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(xf::load_font_cached(display_, "-misc-fixed-medium-r-normal--13-*"), font);
  EXPECT_EQ(xf::font_cache_misses(), 1);
  int direct = XTextWidth(font, "Read fans", 9);
  EXPECT_GT(direct, 0);
  EXPECT_EQ(xf::text_width_cached(font, "Read fans"), direct);
  EXPECT_EQ(xf::text_width_cached(font, "Read fans"), direct);
  EXPECT_EQ(xf::text_cache_hits(), 1);
  // A second real font has its own id, so its widths are cached apart.
  XFontStruct* sans = xf::load_font_cached(display_, "-*-helvetica-bold-r-normal--20-*");
  ASSERT_NE(sans, nullptr);
  ASSERT_NE(sans->fid, font->fid);
  EXPECT_EQ(xf::text_width_cached(sans, "Read fans"), XTextWidth(sans, "Read fans", 9));
  EXPECT_EQ(xf::text_cache_misses(), 2);
}

TEST(FontCacheOrder, ByDisplayThenBytewiseShorterFirst) {
  xf::FontCacheLess less;
  Display* d = reinterpret_cast<Display*>(0x1000);
  EXPECT_TRUE(less({d, "fix"}, {d, "fixed"}));
  EXPECT_TRUE(less({d, "Z"}, {d, "a"}));
  EXPECT_TRUE(less({d, "a"}, {d, "\xC3"}));  // bytes compare unsigned
  EXPECT_TRUE(less({d, "zzz"}, {reinterpret_cast<Display*>(0x2000), "a"}));
}

// Fonts the layer has not loaded measure count x max_bounds.width, so these
// records need no font files.
XFontStruct unloaded_font(uint32_t fid, int advance) {
  XFontStruct f{};
  f.fid = fid;
  f.max_bounds.width = advance;
  return f;
}

using TextCacheTest = DrawTest;

TEST_F(TextCacheTest, NullFontIsEightPixelsPerByte) {
  EXPECT_EQ(xf::text_width_cached(nullptr, "Read fans"), 72);
  EXPECT_EQ(xf::text_width_cached(nullptr, ""), 0);
  EXPECT_EQ(xf::text_cache_hits() + xf::text_cache_misses(), 0);
}

TEST_F(TextCacheTest, KeyIsDecimalIdNulText) {
  xf::text_width_cache().clear();
  XFontStruct f = unloaded_font(900003, 7);
  EXPECT_EQ(xf::text_width_cached(&f, "Read fans"), 63);
  ASSERT_EQ(xf::text_width_cache().size(), 1u);
  EXPECT_EQ(xf::text_width_cache().begin()->first, std::string("900003\0Read fans", 16));
}

TEST_F(TextCacheTest, TwoFontsAreMeasuredAndCachedApart) {
  XFontStruct a = unloaded_font(900011, 7), b = unloaded_font(900012, 9);
  EXPECT_EQ(xf::text_width_cached(&a, "Run selftest"), 84);
  EXPECT_EQ(xf::text_width_cached(&b, "Run selftest"), 108);
  EXPECT_EQ(xf::text_cache_misses(), 2);
  EXPECT_EQ(xf::text_width_cached(&a, "Run selftest"), 84);
  EXPECT_EQ(xf::text_width_cached(&b, "Run selftest"), 108);
  EXPECT_EQ(xf::text_cache_hits(), 2);
}

TEST_F(TextCacheTest, StoredWidthIsReturnedOnAHit) {
  XFontStruct f = unloaded_font(900021, 7);
  EXPECT_EQ(xf::text_width_cached(&f, "abc"), 21);
  f.max_bounds.width = 100;  // a re-measure would see this
  EXPECT_EQ(xf::text_width_cached(&f, "abc"), 21);
}

TEST_F(TextCacheTest, EmptiedOnTheMissAfterGrowingPast8192) {
  xf::text_width_cache().clear();
  XFontStruct f = unloaded_font(900031, 1);
  for (int i = 0; i < 8193; ++i) xf::text_width_cached(&f, "w" + std::to_string(i));
  EXPECT_EQ(xf::text_width_cache().size(), 8193u);
  // A hit does not clear.
  xf::text_width_cached(&f, "w0");
  EXPECT_EQ(xf::text_cache_hits(), 1);
  EXPECT_EQ(xf::text_width_cache().size(), 8193u);
  // The next new string starts over with just itself.
  EXPECT_EQ(xf::text_width_cached(&f, "fresh"), 5);
  EXPECT_EQ(xf::text_width_cache().size(), 1u);
  xf::text_width_cached(&f, "w0");
  EXPECT_EQ(xf::text_cache_misses(), 8193 + 2);
}

TEST_F(TextCacheTest, BypassedCacheMeasuresWithoutCounting) {
  xf::no_cache() = 1;
  XFontStruct f = unloaded_font(900041, 7);
  EXPECT_EQ(xf::text_width_cached(&f, "abc"), 21);
  f.max_bounds.width = 3;
  EXPECT_EQ(xf::text_width_cached(&f, "abc"), 9);
  EXPECT_EQ(xf::text_cache_hits() + xf::text_cache_misses(), 0);
}

using ColorCacheTest = DrawTest;

TEST_F(ColorCacheTest, OnlyTheLowByteOfEachChannelCounts) {
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, 300, 1, 2), 0x2C0102u);
  EXPECT_EQ(xf::color_cache_misses(), 1);
  // 44 is the same key as 300.
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, 44, 1, 2), 0x2C0102u);
  EXPECT_EQ(xf::color_cache_hits(), 1);
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, -1, 256 + 3, 4), 0xFF0304u);
}

TEST_F(ColorCacheTest, ScreenIsPartOfTheKey) {
  xf::alloc_color_cached(display_, 0, 9, 8, 7);
  xf::alloc_color_cached(display_, 1, 9, 8, 7);
  EXPECT_EQ(xf::color_cache_misses(), 2);
  EXPECT_EQ(xf::color_cache_hits(), 0);
}

// Records what the cache asks for, and fails.
XColor g_asked{};
Status failing_alloc(Display*, Colormap, XColor* c) {
  g_asked = *c;
  return 0;
}

TEST_F(ColorCacheTest, FailedAllocationIsBlackAndCountedEachTime) {
  xf::color_allocator() = failing_alloc;
  uint32_t black = static_cast<uint32_t>(NCXBlackPixel(display_, 0));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(xf::alloc_color_cached(display_, 0, 0x12, 0x34, 0x56), black);
    EXPECT_EQ(xf::color_cache_misses(), i);
  }
  EXPECT_EQ(xf::color_cache_hits(), 0);
  // The request: each byte in the high half of the 16-bit channel, all three asked for.
  EXPECT_EQ(g_asked.red, 0x1200);
  EXPECT_EQ(g_asked.green, 0x3400);
  EXPECT_EQ(g_asked.blue, 0x5600);
  EXPECT_EQ(g_asked.flags, DoRed | DoGreen | DoBlue);
  // Once allocation works the colour is allocated and then cached.
  xf::color_allocator() = nullptr;
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, 0x12, 0x34, 0x56), 0x123456u);
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, 0x12, 0x34, 0x56), 0x123456u);
  EXPECT_EQ(xf::color_cache_misses(), 4);
  EXPECT_EQ(xf::color_cache_hits(), 1);
}

TEST_F(ColorCacheTest, BypassedCacheAllocatesAndCountsEveryTime) {
  xf::no_cache() = 1;
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, 5, 6, 7), 0x050607u);
  EXPECT_EQ(xf::alloc_color_cached(display_, 0, 5, 6, 7), 0x050607u);
  EXPECT_EQ(xf::color_cache_misses(), 2);
  EXPECT_EQ(xf::color_cache_hits(), 0);
}

}  // namespace
