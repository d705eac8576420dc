#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "support/case_names.h"
#include "toolkit/design.h"
#include "toolkit/look_state.h"

namespace {

using DesignTest = LookStateTest;

void expect_start_values(const Design& d) {
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.radius, 16);
  EXPECT_DOUBLE_EQ(d.shadow_alpha, 0.45);
  EXPECT_EQ(d.backdrop, (Srgb{0x0d, 0x11, 0x17}));
}

TEST_F(DesignTest, NoThemeLeavesTheStartRecord) {
  expect_start_values(xf::design_ref());
  nc_apply_design(nullptr);
  expect_start_values(xf::design_ref());
  EXPECT_FALSE(rounded_design_active());
}

TEST_F(DesignTest, EveryThemeEnablesTheDesignWithItsBackdropAndShadow) {
  for (const NcTheme& theme : kNcThemes) {
    SCOPED_TRACE(theme.name);
    xf::design_ref() = Design{};
    nc_apply_design(&theme);
    const Design& d = xf::design_ref();
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(rounded_design_active());
    EXPECT_DOUBLE_EQ(d.shadow_alpha, theme.dark ? 0.45 : 0.18);
    EXPECT_EQ(d.backdrop, nc_srgb(theme.background));
  }
  // Both shadows above were tried: the catalogue holds dark and light themes.
  const auto dark = [](const NcTheme& theme) { return theme.dark; };
  EXPECT_TRUE(std::any_of(std::begin(kNcThemes), std::end(kNcThemes), dark));
  EXPECT_FALSE(std::all_of(std::begin(kNcThemes), std::end(kNcThemes), dark));
}

TEST_F(DesignTest, NordGivesTheDocumentedRecord) {
  nc_apply_design(nc_theme_find("nord"));
  const Design& d = xf::design_ref();
  EXPECT_TRUE(d.enabled);
  EXPECT_DOUBLE_EQ(d.radius_scale_large, 1.1);
  EXPECT_DOUBLE_EQ(d.radius_scale_small, 0.5);
  EXPECT_DOUBLE_EQ(d.pad_factor, 0.9);
  EXPECT_EQ(d.radius, 16);
  EXPECT_EQ(d.border_px, 1);
  EXPECT_EQ(d.shadow_dy, 6);
  EXPECT_EQ(d.shadow_blur, 16);
  EXPECT_DOUBLE_EQ(d.shadow_alpha, 0.45);
  EXPECT_DOUBLE_EQ(d.highlight, 0.07);
  EXPECT_DOUBLE_EQ(d.shade, 0.05);
  EXPECT_EQ(d.backdrop, (Srgb{0x2e, 0x34, 0x40}));
}

struct RoundedCase {
  const char* value;  // NACRE_ROUNDED, null for unset
  bool design_on;
};

void PrintTo(const RoundedCase& c, std::ostream* os) { *os << "NACRE_ROUNDED=" << (c.value ? c.value : "(unset)"); }

class RoundedSwitch : public LookStateTest, public ::testing::WithParamInterface<RoundedCase> {};

TEST_P(RoundedSwitch, OnlyZeroAndOffSwitchTheDesignOff) {
  const RoundedCase& c = GetParam();
  if (c.value) env("NACRE_ROUNDED", std::string(c.value));
  nc_apply_design(nc_theme_find("github-light"));
  EXPECT_EQ(xf::design_ref().enabled, c.design_on);
  EXPECT_EQ(rounded_design_active(), c.design_on);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundedSwitch,
                         ::testing::Values(RoundedCase{nullptr, true}, RoundedCase{"0", false},
                                           RoundedCase{"off", false}, RoundedCase{"", true},
                                           RoundedCase{"false", true}, RoundedCase{"no", true},
                                           RoundedCase{"OFF", true}, RoundedCase{"00", true},
                                           RoundedCase{"off ", true}, RoundedCase{"1", true}),
                         [](const auto& info) {
                           return info.param.value ? vt_test::case_name(info.param.value) : std::string("unset");
                         });

TEST_F(DesignTest, RoundedTestReadsTheEnvironmentEachTime) {
  nc_apply_design(nc_theme_find("dracula"));
  ASSERT_TRUE(rounded_design_active());
  env("NACRE_ROUNDED", "off");
  EXPECT_FALSE(rounded_design_active());
  EXPECT_TRUE(xf::design_ref().enabled);  // the record itself is untouched
  env("NACRE_ROUNDED", "no");
  EXPECT_TRUE(rounded_design_active());
}

TEST(RenderModeName, MapsTheThreeNamesExactlyAndEverythingElseToRetained) {
  struct Case {
    const char* value;
    int32_t mode;
  };
  const Case cases[] = {
      {"immediate", kNcRenderImmediate}, {"dirty", kNcRenderDirty},   {"retained", kNcRenderRetained},
      {nullptr, kNcRenderRetained},      {"", kNcRenderRetained},     {"prerender", kNcRenderRetained},
      {"Retained", kNcRenderRetained},   {"Immediate", kNcRenderRetained}, {"dirty ", kNcRenderRetained},
      {"DIRTY", kNcRenderRetained},      {"0", kNcRenderRetained},
  };
  for (const Case& c : cases) EXPECT_EQ(nc_render_mode_from_name(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

TEST(RenderModeState, AccessorsReturnOneObjectEach) {
  EXPECT_EQ(&xf::render_mode_state(), &xf::render_mode_state());
  EXPECT_EQ(&xf::prerender_state(), &xf::prerender_state());
  EXPECT_EQ(&xf::design_ref(), &xf::design_ref());
}

// The mode is decided once, from the environment of the first access. A death
// test in the "threadsafe" style runs in a freshly started copy of this binary,
// where nothing has touched the mode yet.
int first_access_from_threads_then_env_change() {
  std::vector<std::thread> threads;
  std::vector<int32_t> seen(8, -1);
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = xf::render_mode_state(); });
  for (std::thread& t : threads) t.join();
  for (int32_t mode : seen) {
    if (mode != seen[0]) return 100;
  }
  setenv("NACRE_RENDER_MODE", seen[0] == kNcRenderImmediate ? "dirty" : "immediate", 1);  // too late now
  if (xf::render_mode_state() != seen[0]) return 101;
  return seen[0];
}

TEST(RenderModeState, DecidedOnceFromTheEnvironment) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    int32_t mode;
  };
  const Case cases[] = {{"immediate", 0}, {"dirty", 1}, {"retained", 2}, {"prerender", 2}, {"Dirty", 2}, {nullptr, 2}};
  for (const Case& c : cases) {
    vt_test::ScopedEnv mode_env("NACRE_RENDER_MODE", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EXIT(std::exit(first_access_from_threads_then_env_change()), ::testing::ExitedWithCode(c.mode), "")
        << (c.value ? c.value : "(unset)");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
