// The style manager: registration with its font fallbacks, lookup by exact
// name, the current style and the copies it hands out.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/draw/caches.h"
#include "toolkit/draw/draw_fixture.h"
#include "toolkit/widgets/style.h"

namespace {

// A loader that records the names asked for; the names in `g_failing` fail.
std::vector<std::string> g_tried;
std::vector<std::string> g_failing;
// Every request is noted before the failure check, so g_tried also lists the names that were
// refused, in order. Returning null is how XLoadQueryFont reports a missing font too.
XFontStruct* recording_load(Display*, const char* name) {
  g_tried.emplace_back(name);
  for (const std::string& bad : g_failing)
    if (bad == name) return nullptr;
  static std::vector<std::unique_ptr<XFontStruct>> made;  // outlive the cache's pointers
  made.push_back(std::make_unique<XFontStruct>());
  XFontStruct* font = made.back().get();
  // The count is taken after the push, so the first font gets 800001. The vector is static, so ids
  // stay distinct across tests as well.
  font->fid = 800000 + static_cast<uint32_t>(made.size());
  font->ascent = 11;
  font->descent = 2;
  return font;
}

class StyleTest : public DrawTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because display_, handed to the manager below, belongs to the
    // base fixture.
    DrawTest::SetUp();
    xf::no_cache() = 1;  // every name is really tried, whatever earlier tests loaded
    // Both lists are globals that outlive a test, so entries left by an earlier one would spoil
    // the comparisons.
    g_tried.clear();
    g_failing.clear();
    xf::font_loader() = recording_load;
    manager_.display = display_;
    manager_.screen = 0;
  }

  // Colours and border width are the same for each style added here; tests tell styles apart by
  // radius or name.
  void add(const std::string& name, int32_t radius, const std::string& font = "font-x") {
    manager_.add_style_ex(name, {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}, radius, 1, font);
  }

  SStyle_Manager manager_;
};

TEST_F(StyleTest, RegisteredStyleHoldsPixelsRgbAndFont) {
  manager_.add_style_ex("default", {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}, 6, 2, "font-x");
  ASSERT_EQ(manager_.styles.size(), 1u);
  const SStyle& s = manager_.styles[0];
  EXPECT_EQ(s.name, "default");
  // Red sits in the high byte: 10, 20, 30 are 0x0A, 0x14, 0x1E.
  EXPECT_EQ(s.bg, 0x0A141Eu);
  EXPECT_EQ(s.bg_active, 0x28323Cu);
  EXPECT_EQ(s.border, 0x46505Au);
  EXPECT_EQ(s.text, 0xC8D2DCu);
  EXPECT_TRUE(s.has_rgb);
  EXPECT_EQ(s.border_rgb.g, 80);
  EXPECT_EQ(s.text_rgb.b, 220);
  EXPECT_EQ(s.radius, 6);
  EXPECT_EQ(s.border_width, 2);
  ASSERT_NE(s.font, nullptr);
  // One entry means that a requested font which loads ends the search, with no fallback tried.
  EXPECT_EQ(g_tried, std::vector<std::string>{"font-x"});
}

struct FallbackCase {
  const char* name;
  std::string font;
  std::vector<std::string> failing;
  std::vector<std::string> tried;
  bool registered;
  std::string printed;
};

// googletest finds this overload by argument type and shows the case name instead of dumping the
// struct's bytes.
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class StyleFallback : public StyleTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(StyleFallback, TriesFixedThenHelvetica) {
  const FallbackCase& c = GetParam();
  // Set in the body because SetUp has already cleared the list by now.
  g_failing = c.failing;
  ::testing::internal::CaptureStdout();
  add("default", 6, c.font);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  // Compares order as well as content, so an extra or repeated attempt fails the case.
  EXPECT_EQ(g_tried, c.tried);
  EXPECT_EQ(manager_.styles.size(), c.registered ? 1u : 0u);
}

const std::string kNone;
// The order is the requested name, then fixed, then helvetica, stopping at the first that loads:
// with f13 failing, fixed loads and helvetica is not asked for. An empty name is skipped, both as
// an attempt and in the message. Only when the whole chain fails is the message printed and the
// style left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, StyleFallback,
    ::testing::Values(
        FallbackCase{"empty_name_loads_fixed", "", {}, {"fixed"}, true, kNone},
        FallbackCase{"empty_name_falls_to_helvetica", "", {"fixed"}, {"fixed", "helvetica"}, true, kNone},
        FallbackCase{"named_font_fails", "f13", {"f13"}, {"f13", "fixed"}, true, kNone},
        FallbackCase{"all_fail", "f13", {"f13", "fixed", "helvetica"}, {"f13", "fixed", "helvetica"}, false,
                     "Failed to load any font (tried: f13, fixed, helvetica)\n"},
        FallbackCase{"all_fail_without_a_name", "", {"fixed", "helvetica"}, {"fixed", "helvetica"}, false,
                     "Failed to load any font (tried: fixed, helvetica)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StyleTest, EmptyFontNameLoadsTheRealFixedFont) {
  // Takes out the recorder installed by SetUp, so the metrics below are not its made-up 11 and 2.
  xf::font_loader() = nullptr;
  add("default", 6, "");
  ASSERT_EQ(manager_.styles.size(), 1u);
  ASSERT_NE(manager_.styles[0].font, nullptr);
  EXPECT_GT(manager_.styles[0].font->ascent + manager_.styles[0].font->descent, 0);
}

// Registering a name again appends a second entry rather than replacing the first, so the later
// radius 9 cannot be reached by name.
TEST_F(StyleTest, DuplicateNamesResolveToTheFirst) {
  add("button", 3);
  add("button", 9);
  ASSERT_EQ(manager_.styles.size(), 2u);
  EXPECT_EQ(manager_.resolve("button").radius, 3);
}

TEST_F(StyleTest, NamesMatchExactly) {
  add("default", 1);
  add("dark", 2);
  EXPECT_EQ(manager_.resolve("dark").radius, 2);
  // Not found: the current style, under its own name.
  for (const char* other : {"Dark", "dark ", "dar", "darker"}) {
    // No set_current has run, so the current style is index 0, "default" with radius 1. The
    // variants cover case, a trailing space, a prefix and a longer name.
    SStyle s = manager_.resolve(other);
    EXPECT_EQ(s.radius, 1) << other;
    EXPECT_EQ(s.name, "default") << other;
  }
}

TEST_F(StyleTest, EmptyNameGivesTheCurrentStyle) {
  add("default", 1);
  add("dark", 2);
  EXPECT_EQ(manager_.resolve("").name, "default");
  manager_.set_current("dark");
  // current is an index into styles in order of registration, so "dark", added second, is 1.
  EXPECT_EQ(manager_.current, 1);
  EXPECT_EQ(manager_.resolve("").name, "dark");
  EXPECT_EQ(manager_.resolve("missing").name, "dark");
}

TEST_F(StyleTest, OutOfRangeCurrentIsReset) {
  add("default", 1);
  add("dark", 2);
  // With two styles the valid indexes are 0 and 1, so 2 is the first one past the end. The
  // fallback writes 0 back to current as well as returning the first style.
  for (int32_t bad : {5, 2, -1}) {
    manager_.current = bad;
    EXPECT_EQ(manager_.resolve("unregistered").name, "default") << bad;
    EXPECT_EQ(manager_.current, 0) << bad;
  }
  // A name that is found leaves an out-of-range current alone.
  manager_.current = 5;
  // The fallback to current, with its range check, applies only when the name is not found.
  EXPECT_EQ(manager_.resolve("dark").name, "dark");
  EXPECT_EQ(manager_.current, 5);
}

TEST_F(StyleTest, UnknownSetCurrentChangesNothing) {
  add("default", 1);
  add("dark", 2);
  manager_.set_current("dark");
  manager_.set_current("light");
  EXPECT_EQ(manager_.current, 1);
}

// With nothing registered there is no first style to fall back on, so the result is a default
// style and current keeps its 3 instead of being reset.
TEST_F(StyleTest, EmptyManagerGivesTheEmptyStyle) {
  manager_.current = 3;
  SStyle s = manager_.resolve("default");
  EXPECT_EQ(s.bg, 0u);
  EXPECT_EQ(s.bg_active, 0u);
  EXPECT_EQ(s.border, 0u);
  EXPECT_EQ(s.text, 0u);
  EXPECT_EQ(s.bg_rgb.r, 0);
  EXPECT_EQ(s.text_rgb.b, 0);
  EXPECT_FALSE(s.has_rgb);
  EXPECT_EQ(s.radius, 0);
  // Unlike the other numbers checked here, the border width defaults to 1.
  EXPECT_EQ(s.border_width, 1);
  EXPECT_EQ(s.font, nullptr);
  EXPECT_TRUE(s.name.empty());
  EXPECT_EQ(manager_.current, 3);
}

TEST_F(StyleTest, ResolvedCopiesAreIndependent) {
  add("default", 4);
  // resolve hands out a value, so changes to it must not reach the manager's own entry.
  SStyle copy = manager_.resolve("default");
  copy.bg = 0x123456;
  copy.radius = 99;
  copy.name = "changed";
  SStyle again = manager_.resolve("default");
  EXPECT_EQ(again.bg, 0x0A141Eu);
  EXPECT_EQ(again.radius, 4);
  EXPECT_EQ(again.name, "default");
}

}  // namespace
