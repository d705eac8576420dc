#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "toolkit/design.h"
#include "toolkit/look_state.h"
#include "toolkit/options.h"

namespace {

const char kHelp[] = "app options: --logic --selftest (common options come first; --logic ... is verbatim)";
const std::vector<std::string> kAppOptions = {"--logic", "--logic=", "--selftest", "--selftest="};
const std::vector<std::string> kLogFields = {"max_temp_millic", "battery_percent"};

const char kUsage[] =
    "usage: ventolo [common options] [app options]\n"
    "app options: --logic --selftest (common options come first; --logic ... is verbatim)\n"
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; NACRE_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         NACRE_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging FILE.csv     CSV log (append; header timestamp,app,event,max_temp_millic,battery_percent)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";

const char kThemeList[] =
    "Available themes (--theme <name> or NACRE_THEME=<name>):\n"
    "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
    "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
    "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
    "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
    "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
    "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
    "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
    "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
    "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
    "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
    "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
    "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";

struct Parsed {
  int code = -1;
  NcOptions options;
  std::string out;
  std::string err;
};

Parsed parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv = {"/usr/bin/ventolo"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);  // as the process receives it
  Parsed p;
  p.code = nc_options_parse_to(static_cast<int>(words.size() + 1), argv.data(), "ventolo", "1.0.0", kHelp,
                               kAppOptions, kLogFields, p.options, p.out, p.err);
  return p;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + ("'" + w + "'");
  return text;
}

// Every field of the record as text, so that a table row names only what it changes.
std::map<std::string, std::string> fields(const NcOptions& o) {
  std::ostringstream interval;
  interval << o.interval_s;
  std::string rest;
  for (const std::string& w : o.rest) rest += (rest.empty() ? "" : ",") + w;
  return {{"theme", o.theme ? o.theme->name : "-"},
          {"geometry", std::to_string(o.width) + "x" + std::to_string(o.height)},
          {"fullscreen", o.fullscreen ? "1" : "0"},
          {"screenshot", o.screenshot_path},
          {"verbosity", std::to_string(o.verbosity)},
          {"logging", o.logging_path},
          {"interval", interval.str()},
          {"render_mode", o.render_mode},
          {"prerender", o.prerender ? "1" : "0"},
          {"rest", rest}};
}

using OptionsTest = LookStateTest;

// ---- accepted command lines ----

struct Accepted {
  std::vector<std::string> words;
  std::map<std::string, std::string> changed;  // fields that differ from the defaults
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << joined(c.words); }

class AcceptedLine : public LookStateTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedLine, FillsTheRecord) {
  const Accepted& c = GetParam();
  Parsed p = parse(c.words);
  std::map<std::string, std::string> want = fields(NcOptions{});
  for (const auto& [key, value] : c.changed) {
    ASSERT_TRUE(want.count(key)) << key;
    want[key] = value;
  }
  EXPECT_EQ(p.code, 0) << joined(c.words) << "\n" << p.err;
  EXPECT_EQ(fields(p.options), want) << joined(c.words);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AcceptedLine,
    ::testing::Values(
        Accepted{{}, {}},
        Accepted{{"--theme", "nord"}, {{"theme", "nord"}}},
        Accepted{{"--theme=solarized-dark"}, {{"theme", "solarized-dark"}}},
        Accepted{{"--theme", "nord", "--theme=dracula"}, {{"theme", "dracula"}}},
        Accepted{{"--geometry", "200x150"}, {{"geometry", "200x150"}}},
        Accepted{{"--geometry=7680x4320"}, {{"geometry", "7680x4320"}}},
        Accepted{{"--geometry", "800x600", "--geometry", "1024x768"}, {{"geometry", "1024x768"}}},
        // As sscanf reads "%dx%d": blanks before each number and a sign are allowed.
        Accepted{{"--geometry", " 800x\t600"}, {{"geometry", "800x600"}}},
        Accepted{{"--geometry", "+800x+600"}, {{"geometry", "800x600"}}},
        Accepted{{"--geometry", "0800x0600"}, {{"geometry", "800x600"}}},
        Accepted{{"--fullscreen", "--fullscreen"}, {{"fullscreen", "1"}}},
        Accepted{{"--screenshot", "shot.png"}, {{"screenshot", "shot.png"}}},
        Accepted{{"--screenshot=--x"}, {{"screenshot", "--x"}}},
        Accepted{{"--verbose"}, {{"verbosity", "1"}}},
        Accepted{{"--verbose", "--quiet"}, {{"verbosity", "-1"}}},
        Accepted{{"--quiet", "--verbose"}, {{"verbosity", "1"}}},
        // A value word is taken whatever it looks like, and is not an option any more.
        Accepted{{"--logging", "--verbose"}, {{"logging", "--verbose"}}},
        Accepted{{"--logging", "--help"}, {{"logging", "--help"}}},
        Accepted{{"--logging", "--logic"}, {{"logging", "--logic"}}},
        Accepted{{"--logging=a=b.csv"}, {{"logging", "a=b.csv"}}},
        Accepted{{"--interval", "2.5"}, {{"interval", "2.5"}}},
        Accepted{{"--interval= 3"}, {{"interval", "3"}}},
        Accepted{{"--interval", "1e-3"}, {{"interval", "0.001"}}},
        Accepted{{"--interval", "0x10"}, {{"interval", "16"}}},
        Accepted{{"--render-mode", "dirty"}, {{"render_mode", "dirty"}}},
        Accepted{{"--render-mode=prerender"}, {{"render_mode", "prerender"}}},
        Accepted{{"--prerender"}, {{"prerender", "1"}}},
        Accepted{{"-x", "foo", "-", "--selftest", "--selftest=3", "--logic=mock"},
                 {{"rest", "-x,foo,-,--selftest,--selftest=3,--logic=mock"}}},
        Accepted{{"--theme", "nord", "--logic", "--theme", "bogus"},
                 {{"theme", "nord"}, {"rest", "--logic,--theme,bogus"}}},
        Accepted{{"foo", "--logic", "--help", "--bogus"}, {{"rest", "foo,--logic,--help,--bogus"}}},
        Accepted{{"--logic"}, {{"rest", "--logic"}}}),
    [](const auto& info) { return vt_test::words_name(info.param.words); });

// ---- help, version and theme list: exit 0 ----

struct Printed {
  std::vector<std::string> words;
  std::string out;
};

void PrintTo(const Printed& c, std::ostream* os) { *os << joined(c.words); }

class PrintingLine : public LookStateTest, public ::testing::WithParamInterface<Printed> {};

TEST_P(PrintingLine, PrintsToStandardOutputAndAsksForExitZero) {
  const Printed& c = GetParam();
  Parsed p = parse(c.words);
  EXPECT_EQ(p.code, 1) << joined(c.words);
  EXPECT_EQ(p.out, c.out) << joined(c.words);
  EXPECT_EQ(p.err, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, PrintingLine,
                         ::testing::Values(Printed{{"--help"}, kUsage}, Printed{{"-h"}, kUsage},
                                           Printed{{"--help", "--bogus"}, kUsage},
                                           Printed{{"foo", "--verbose", "-h"}, kUsage},
                                           Printed{{"--version"}, "ventolo 1.0.0\n"},
                                           Printed{{"--version", "--help"}, "ventolo 1.0.0\n"},
                                           Printed{{"--theme"}, kThemeList},
                                           Printed{{"--theme", "--geometry", "1x1"}, kThemeList},
                                           Printed{{"--theme", "--"}, kThemeList}),
                         [](const auto& info) { return vt_test::words_name(info.param.words); });

// ---- errors: message, usage, exit 2 ----

struct Refused {
  std::vector<std::string> words;
  std::string message;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << joined(c.words); }

class RefusedLine : public LookStateTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedLine, PrintsTheMessageAndUsageToStandardError) {
  const Refused& c = GetParam();
  Parsed p = parse(c.words);
  EXPECT_EQ(p.code, 2) << joined(c.words);
  EXPECT_EQ(p.err, "error: " + c.message + "\n" + kUsage) << joined(c.words);
  EXPECT_EQ(p.out, "");
}

const char kBadGeometry[] = "' (want WxH, 200x150..7680x4320)";
const char kBadInterval[] = "' (must be a number > 0)";

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedLine,
    ::testing::Values(
        Refused{{"--bogus", "--help"}, "unknown option --bogus"},
        Refused{{"--"}, "unknown option --"},
        Refused{{"--selftests"}, "unknown option --selftests"},
        Refused{{"--help=1"}, "unknown option --help=1"},
        Refused{{"--fullscreen=yes"}, "unknown option --fullscreen=yes"},
        Refused{{"--logicx"}, "unknown option --logicx"},
        Refused{{"--geometry"}, "--geometry needs WxH"},
        Refused{{"--geometry", "199x150"}, std::string("invalid --geometry '199x150") + kBadGeometry},
        Refused{{"--geometry", "200x149"}, std::string("invalid --geometry '200x149") + kBadGeometry},
        Refused{{"--geometry", "7681x600"}, std::string("invalid --geometry '7681x600") + kBadGeometry},
        Refused{{"--geometry", "800x4321"}, std::string("invalid --geometry '800x4321") + kBadGeometry},
        Refused{{"--geometry", "800x600px"}, std::string("invalid --geometry '800x600px") + kBadGeometry},
        Refused{{"--geometry", "800x600 "}, std::string("invalid --geometry '800x600 ") + kBadGeometry},
        Refused{{"--geometry="}, std::string("invalid --geometry '") + kBadGeometry},
        Refused{{"--geometry", "800X600"}, std::string("invalid --geometry '800X600") + kBadGeometry},
        Refused{{"--geometry", "800 x600"}, std::string("invalid --geometry '800 x600") + kBadGeometry},
        Refused{{"--geometry", "800x"}, std::string("invalid --geometry '800x") + kBadGeometry},
        Refused{{"--geometry", "-800x600"}, std::string("invalid --geometry '-800x600") + kBadGeometry},
        // Numbers past int's range: 4294967496 is 200 once wrapped to 32 bits.
        Refused{{"--geometry", "4294967496x300"}, std::string("invalid --geometry '4294967496x300") + kBadGeometry},
        Refused{{"--geometry", "800x4295032032"}, std::string("invalid --geometry '800x4295032032") + kBadGeometry},
        Refused{{"--geometry", "99999999999999999999999x600"},
                std::string("invalid --geometry '99999999999999999999999x600") + kBadGeometry},
        Refused{{"--screenshot"}, "--screenshot needs a file"},
        Refused{{"--screenshot="}, "--screenshot needs a file"},
        Refused{{"--screenshot", ""}, "--screenshot needs a file"},
        Refused{{"--logging"}, "--logging needs a file"},
        Refused{{"--logging="}, "--logging needs a file"},
        Refused{{"--interval"}, "--interval needs seconds"},
        Refused{{"--interval="}, std::string("invalid --interval '") + kBadInterval},
        Refused{{"--interval", "0"}, std::string("invalid --interval '0") + kBadInterval},
        Refused{{"--interval", "-1"}, std::string("invalid --interval '-1") + kBadInterval},
        Refused{{"--interval", "abc"}, std::string("invalid --interval 'abc") + kBadInterval},
        Refused{{"--interval", "nan"}, std::string("invalid --interval 'nan") + kBadInterval},
        Refused{{"--interval", "inf"}, std::string("invalid --interval 'inf") + kBadInterval},
        Refused{{"--interval", "1e999"}, std::string("invalid --interval '1e999") + kBadInterval},
        Refused{{"--interval", "2.5s"}, std::string("invalid --interval '2.5s") + kBadInterval},
        Refused{{"--interval", "3 "}, std::string("invalid --interval '3 ") + kBadInterval},
        Refused{{"--render-mode"}, "--render-mode needs immediate|dirty|retained"},
        Refused{{"--render-mode="}, "--render-mode needs immediate|dirty|retained"},
        Refused{{"--render-mode", "fast"}, "invalid --render-mode 'fast' (want immediate|dirty|retained)"},
        Refused{{"--render-mode", "Dirty"}, "invalid --render-mode 'Dirty' (want immediate|dirty|retained)"},
        Refused{{"--verbose", "--geometry", "1x1", "--help"}, std::string("invalid --geometry '1x1") + kBadGeometry}),
    [](const auto& info) { return vt_test::words_name(info.param.words); });

// ---- unknown theme names: message and list, no usage ----

struct UnknownTheme {
  std::vector<std::string> words;
  const char* env_theme;  // NACRE_THEME, null for unset
  std::string name;       // the name the message quotes
};

void PrintTo(const UnknownTheme& c, std::ostream* os) {
  *os << joined(c.words) << " NACRE_THEME=" << (c.env_theme ? c.env_theme : "(unset)");
}

class UnknownThemeLine : public LookStateTest, public ::testing::WithParamInterface<UnknownTheme> {};

TEST_P(UnknownThemeLine, PrintsTheListToStandardErrorWithoutUsage) {
  const UnknownTheme& c = GetParam();
  if (c.env_theme) env("NACRE_THEME", std::string(c.env_theme));
  Parsed p = parse(c.words);
  EXPECT_EQ(p.code, 2) << joined(c.words);
  EXPECT_EQ(p.err, "error: unknown theme '" + c.name + "'\n" + kThemeList) << joined(c.words);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.options.theme, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnknownThemeLine,
                         ::testing::Values(UnknownTheme{{"--theme", "Nord"}, nullptr, "Nord"},
                                           UnknownTheme{{"--theme="}, nullptr, ""},
                                           UnknownTheme{{"--theme=solarized dark"}, nullptr, "solarized dark"},
                                           UnknownTheme{{"--theme", "nord", "--theme", "x"}, nullptr, "x"},
                                           UnknownTheme{{}, "bogus", "bogus"},
                                           UnknownTheme{{"--verbose", "foo"}, "Nord", "Nord"}),
                         [](const auto& info) {
                           const char* env = info.param.env_theme;
                           const std::string words = vt_test::words_name(info.param.words);
                           return env ? words + "_NACRE_THEME_" + vt_test::case_name(env) : words;
                         });

TEST_P(UnknownThemeLine, TheListIsTheCatalogue) { EXPECT_EQ(nc_theme_list(), kThemeList); }

// ---- the environment fallback and what the parse applies ----

TEST_F(OptionsTest, EnvironmentThemeIsUsedOnlyWithoutACommandLineTheme) {
  struct Case {
    std::vector<std::string> words;
    const char* env_theme;
    const char* theme;  // expected, null for none
  };
  const Case cases[] = {
      {{}, "nord", "nord"},
      {{}, "", nullptr},
      {{}, nullptr, nullptr},
      {{"--theme", "dracula"}, "nord", "dracula"},
      {{"--theme", "dracula"}, "bogus", "dracula"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words) + " NACRE_THEME=" + (c.env_theme ? c.env_theme : "(unset)"));
    vt_test::ScopedEnv theme_env("NACRE_THEME", c.env_theme ? std::optional<std::string>(c.env_theme) : std::nullopt);
    nc_theme_active_ref() = nullptr;
    Parsed p = parse(c.words);
    ASSERT_EQ(p.code, 0) << p.err;
    const NcTheme* want = c.theme ? nc_theme_find(c.theme) : nullptr;
    EXPECT_EQ(p.options.theme, want);
    EXPECT_EQ(nc_theme_active_ref(), want);
  }
}

TEST_F(OptionsTest, HelpAndVersionDoNotLookAtTheEnvironmentTheme) {
  env("NACRE_THEME", "bogus");
  EXPECT_EQ(parse({"--help"}).code, 1);
  EXPECT_EQ(parse({"--version"}).code, 1);
  EXPECT_EQ(parse({"--theme"}).code, 1);
}

TEST_F(OptionsTest, AcceptedThemeSwitchesTheDesignOnAtTheEnd) {
  Parsed p = parse({"--theme", "nord"});
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(nc_theme_active_ref(), nc_theme_find("nord"));
  EXPECT_TRUE(xf::design_ref().enabled);
  EXPECT_EQ(xf::design_ref().backdrop, (Srgb{0x2e, 0x34, 0x40}));
}

TEST_F(OptionsTest, NoThemeLeavesTheDesignOff) {
  ASSERT_EQ(parse({"--geometry", "800x600"}).code, 0);
  EXPECT_EQ(nc_theme_active_ref(), nullptr);
  EXPECT_FALSE(xf::design_ref().enabled);
  EXPECT_FALSE(rounded_design_active());
}

TEST_F(OptionsTest, RoundedOffKeepsTheThemeButNotTheDesign) {
  env("NACRE_ROUNDED", "off");
  ASSERT_EQ(parse({"--theme", "github-light"}).code, 0);
  EXPECT_EQ(nc_theme_active_ref(), nc_theme_find("github-light"));
  EXPECT_FALSE(xf::design_ref().enabled);
}

TEST_F(OptionsTest, AnErrorAfterTheThemeLeavesItActiveButAppliesNothing) {
  xf::render_mode_state() = kNcRenderDirty;
  Parsed p = parse({"--theme", "nord", "--render-mode", "immediate", "--prerender", "--geometry", "1x1"});
  EXPECT_EQ(p.code, 2);
  EXPECT_EQ(nc_theme_active_ref(), nc_theme_find("nord"));  // looked up as soon as it was read
  EXPECT_FALSE(xf::design_ref().enabled);
  EXPECT_EQ(xf::render_mode_state(), kNcRenderDirty);
  EXPECT_FALSE(xf::prerender_state());
}

struct RenderCase {
  std::vector<std::string> words;
  int32_t mode;  // -1: left as it was
  bool prerender;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << joined(c.words); }

class RenderModeLine : public LookStateTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderModeLine, OverridesTheModeOnlyWhenAsked) {
  const RenderCase& c = GetParam();
  xf::render_mode_state() = -1;  // stands for whatever the environment decided
  ASSERT_EQ(parse(c.words).code, 0);
  EXPECT_EQ(xf::render_mode_state(), c.mode) << joined(c.words);
  EXPECT_EQ(xf::prerender_state(), c.prerender) << joined(c.words);
}

INSTANTIATE_TEST_SUITE_P(Table, RenderModeLine,
                         ::testing::Values(RenderCase{{}, -1, false},
                                           RenderCase{{"--render-mode", "immediate"}, kNcRenderImmediate, false},
                                           RenderCase{{"--render-mode=dirty"}, kNcRenderDirty, false},
                                           RenderCase{{"--render-mode", "retained"}, kNcRenderRetained, false},
                                           RenderCase{{"--render-mode", "prerender"}, kNcRenderRetained, true},
                                           RenderCase{{"--prerender"}, kNcRenderRetained, true},
                                           RenderCase{{"--render-mode", "immediate", "--prerender"},
                                                      kNcRenderRetained, true},
                                           RenderCase{{"--prerender", "--render-mode", "dirty"}, kNcRenderRetained,
                                                      true},
                                           RenderCase{{"--render-mode", "dirty", "--render-mode", "immediate"},
                                                      kNcRenderImmediate, false}),
                         [](const auto& info) { return vt_test::words_name(info.param.words); });

// ---- the usage text ----

TEST(OptionsUsage, IsExactForThisProgram) { EXPECT_EQ(nc_options_usage("ventolo", kHelp, kLogFields), kUsage); }

TEST(OptionsUsage, NamesTheAppAndListsItsLogFieldsInOrder) {
  const std::string usage = nc_options_usage("demo", "demo options: none", {"b", "a"});
  EXPECT_EQ(usage.substr(0, usage.find('\n', usage.find('\n') + 1) + 1),
            "usage: demo [common options] [app options]\ndemo options: none\n");
  EXPECT_NE(usage.find("(append; header timestamp,app,event,b,a)\n  --interval SECONDS"), std::string::npos);
  const std::string bare = nc_options_usage("demo", "", {});
  EXPECT_NE(bare.find("\n\ncommon options:\n"), std::string::npos);
  EXPECT_NE(bare.find("header timestamp,app,event)\n"), std::string::npos);
}

}  // namespace
