// The built program run with argument lists and environments; standard output,
// standard error and the exit status are compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/logic.h"
#include "app/result.h"
#include "support/case_names.h"
#include "support/test_support.h"
#include "toolkit/options.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// The program's identity as the common usage text shows it.
std::string usage() {
  return nc_options_usage("ventolo",
                          "app options: --logic --selftest (common options come first; --logic ... is verbatim)",
                          {"max_temp_millic", "battery_percent"});
}

vt_test::ProcessResult run(const std::vector<std::string>& args, Env env = {}, const std::string& cwd = "") {
  vt_test::ProcessOptions opts;
  // Start from a known environment: no display, no look settings from the caller.
  opts.env = {{"DISPLAY", std::nullopt},
              {"NACRE_THEME", std::nullopt},
              {"NACRE_ROUNDED", std::nullopt},
              {"NACRE_RENDER_MODE", std::nullopt},
              {"NACRE_NO_CACHE", std::nullopt}};
  for (const auto& [name, value] : env) opts.env[name] = value;
  opts.cwd = cwd;
  std::vector<std::string> argv = {vt_test::ventolo_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return vt_test::run_process(argv, opts);
}

std::string describe(const std::vector<std::string>& args, const Env& env) {
  std::string text;
  for (const auto& [name, value] : env) text += name + "=" + (value ? "'" + *value + "'" : "(unset)") + " ";
  text += "ventolo";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

// A case's name: its words, then the variables it sets or unsets.
std::string case_of(const std::vector<std::string>& args, const Env& env) {
  std::string name = vt_test::words_name(args);
  for (const auto& [variable, value] : env)
    name += "_" + variable + "_" + (value ? vt_test::case_name(*value) : "unset");
  return name;
}

struct Exact {
  std::vector<std::string> args;
  Env env;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const Exact& c, std::ostream* os) { *os << describe(c.args, c.env); }

class ExactOutput : public ::testing::TestWithParam<Exact> {};

TEST_P(ExactOutput, MatchesByteForByte) {
  const Exact& c = GetParam();
  vt_test::ProcessResult r = run(c.args, c.env);
  EXPECT_EQ(r.out, c.out) << describe(c.args, c.env);
  EXPECT_EQ(r.err, c.err) << describe(c.args, c.env);
  EXPECT_EQ(r.status, c.status) << describe(c.args, c.env);
}

const std::string kUnknownLogic = "ventolo: unknown logic command\n";
const std::string kBadGeometry = "error: invalid --geometry '199x150' (want WxH, 200x150..7680x4320)\n";

// The common parser's paths: help, version, theme list, errors.
INSTANTIATE_TEST_SUITE_P(
    CommonOptions, ExactOutput,
    ::testing::Values(
        Exact{{"--help"}, {}, usage(), "", 0},
        Exact{{"-h"}, {}, usage(), "", 0},
        Exact{{"--help", "--bogus"}, {}, usage(), "", 0},
        Exact{{"--help"}, {{"DISPLAY", ""}}, usage(), "", 0},
        Exact{{"--help"}, {{"NACRE_RENDER_MODE", "dirty"}, {"NACRE_ROUNDED", "0"}}, usage(), "", 0},
        Exact{{"--help"}, {{"NACRE_THEME", "bogus"}}, usage(), "", 0},
        Exact{{"--version"}, {}, "ventolo 1.0.0\n", "", 0},
        Exact{{"--version"}, {{"DISPLAY", ":0"}, {"NACRE_THEME", "bogus"}}, "ventolo 1.0.0\n", "", 0},
        Exact{{"--theme"}, {}, nc_theme_list(), "", 0},
        Exact{{"--theme", "--geometry", "1x1"}, {}, nc_theme_list(), "", 0},
        Exact{{"--theme", "Nord"}, {}, "", "error: unknown theme 'Nord'\n" + nc_theme_list(), 2},
        Exact{{}, {{"NACRE_THEME", "bogus"}}, "", "error: unknown theme 'bogus'\n" + nc_theme_list(), 2},
        Exact{{"--selftest"}, {{"NACRE_THEME", "Nord"}, {"DISPLAY", ""}}, "",
              "error: unknown theme 'Nord'\n" + nc_theme_list(), 2},
        Exact{{"--geometry", "199x150"}, {}, "", kBadGeometry + usage(), 2},
        Exact{{"--geometry", "199x150"}, {{"DISPLAY", ""}}, "", kBadGeometry + usage(), 2},
        Exact{{"--bogus", "--help"}, {}, "", "error: unknown option --bogus\n" + usage(), 2},
        Exact{{"--"}, {}, "", "error: unknown option --\n" + usage(), 2},
        Exact{{"--logging"}, {}, "", "error: --logging needs a file\n" + usage(), 2},
        Exact{{"--interval", "0"}, {}, "", "error: invalid --interval '0' (must be a number > 0)\n" + usage(), 2},
        Exact{{"--render-mode", "fast"}, {}, "",
              "error: invalid --render-mode 'fast' (want immediate|dirty|retained)\n" + usage(), 2}),
    [](const auto& info) { return case_of(info.param.args, info.param.env); });

// The "--logic" commands and what reaches the console run.
INSTANTIATE_TEST_SUITE_P(
    LogicCommands, ExactOutput,
    ::testing::Values(
        Exact{{"--logic"}, {}, "", kUnknownLogic, 2},
        Exact{{"--logic"}, {{"DISPLAY", ""}}, "", kUnknownLogic, 2},
        Exact{{"--logic", "bogus"}, {}, "", kUnknownLogic, 2},
        Exact{{"--logic", "Mock"}, {}, "", kUnknownLogic, 2},
        Exact{{"--logic", "", "mock"}, {}, "", kUnknownLogic, 2},
        // Words after --logic never reach the common parser.
        Exact{{"--theme", "nord", "--logic", "--theme", "bogus"}, {}, "", kUnknownLogic, 2},
        Exact{{"--logic", "mock"}, {}, mock_result().out, "", 0},
        Exact{{"--logic", "mock", "--anything", "--help"}, {{"DISPLAY", ""}}, mock_result().out, "", 0},
        Exact{{"--logic", "run", "--help"}, {}, logic_run({"--help"}).out, "", 0},
        Exact{{"--logic", "run", "--version"}, {}, "ventolo 0.1.0\n", "", 0},
        Exact{{"--logic", "run", "--theme=nord"}, {}, "",
              "ventolo: error: console-only app: GUI option --theme is not supported\n", 2},
        Exact{{"--logic", "run", "--interval", "0"}, {}, "",
              "ventolo: error: invalid --interval '0' (want seconds > 0)\n", 2},
        Exact{{"--logic", "run", "bogus"}, {}, "", "ventolo: unknown option bogus\n", 2},
        // Joined forms pass the parser as application options and are refused by the console run.
        Exact{{"--logic=mock"}, {}, "", "ventolo: unknown option --logic=mock\n", 2},
        Exact{{"--logic=mock"}, {{"DISPLAY", ""}}, "", "ventolo: unknown option --logic=mock\n", 2},
        Exact{{"--selftest=3"}, {}, "", "ventolo: unknown option --selftest=3\n", 2},
        Exact{{"-x"}, {}, "", "ventolo: unknown option -x\n", 2},
        Exact{{"--theme", "nord", "foo"}, {{"DISPLAY", ""}}, "", "ventolo: unknown option foo\n", 2}),
    [](const auto& info) { return case_of(info.param.args, info.param.env); });

// ---- paths whose report depends on this machine's fans ----

bool has_selftest_line(const std::string& out) {
  return out.rfind("selftest: ok (", 0) == 0 || out.find("\nselftest: ok (") != std::string::npos;
}

struct Report {
  std::vector<std::string> args;
  Env env;
  bool selftest;    // the report carries the selftest line
  std::string err;  // exactly
};

void PrintTo(const Report& c, std::ostream* os) { *os << describe(c.args, c.env); }

class ConsoleReport : public ::testing::TestWithParam<Report> {};

TEST_P(ConsoleReport, PrintsTheSurvey) {
  const Report& c = GetParam();
  vt_test::ProcessResult r = run(c.args, c.env);
  EXPECT_EQ(r.status, 0) << describe(c.args, c.env) << "\n" << r.err;
  EXPECT_NE(r.out, "") << describe(c.args, c.env);
  EXPECT_EQ(has_selftest_line(r.out), c.selftest) << describe(c.args, c.env) << "\n" << r.out;
  EXPECT_EQ(r.err, c.err) << describe(c.args, c.env);
}

const std::string kVerboseLine = "ventolo: console options: logging=off interval=5s verbosity=1\n";

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ConsoleReport,
    ::testing::Values(Report{{}, {}, false, ""},
                      Report{{"--theme", "nord"}, {}, false, ""},
                      Report{{}, {{"NACRE_THEME", "nord"}}, false, ""},
                      Report{{"--selftest"}, {}, true, ""},
                      Report{{"--selftest"}, {{"DISPLAY", ""}}, true, ""},
                      Report{{"--logic", "selftest"}, {}, true, ""},
                      Report{{"--logic", "selftest", "--verbose", "bogus"}, {}, true, ""},
                      Report{{"--logic", "run"}, {{"DISPLAY", ""}}, false, ""},
                      Report{{"--logic", "run", "--selftest"}, {}, true, ""},
                      // The common --verbose is consumed; only the console run's own one speaks.
                      Report{{"--verbose"}, {}, false, ""},
                      Report{{"--logic", "run", "--verbose"}, {}, false, kVerboseLine},
                      Report{{"--interval", "2"}, {}, false, ""}),
    [](const auto& info) { return case_of(info.param.args, info.param.env); });

// With no application word left and DISPLAY present, even empty, window mode runs;
// an empty DISPLAY names no server, so it ends with status 1 and prints no report.
TEST(WindowDispatch, EmptyDisplayChoosesWindowMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--theme", "nord"}, {"--geometry", "800x600", "--verbose"}}) {
    vt_test::ProcessResult r = run(args, {{"DISPLAY", ""}});
    EXPECT_EQ(r.status, 1) << describe(args, {});
    EXPECT_EQ(r.out, "") << describe(args, {});
    EXPECT_NE(r.err, "") << describe(args, {});
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A screenshot needs the window: without DISPLAY the start fails and writes nothing,
// whatever else the command line asks for.
TEST(ScreenshotDispatch, NoDisplayFailsWithoutWritingAFile) {
  vt_test::TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--screenshot", "shot.png"}, {"--screenshot=shot.png", "--theme", "nord"},
        {"--screenshot", "shot.png", "--selftest"}, {"--screenshot", "shot.png", "--logic", "mock"}}) {
    vt_test::ProcessResult r = run(args, {}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(args, {});
    EXPECT_EQ(r.out, "") << describe(args, {});
    EXPECT_EQ(r.err, "ventolo: --screenshot needs a display\n") << describe(args, {});
    EXPECT_FALSE(exists(dir.file("shot.png"))) << describe(args, {});
  }
}

TEST(ConsoleLogDispatch, CommonLoggingIsForWindowModeOnly) {
  vt_test::TempDir dir;
  vt_test::ProcessResult r = run({"--logging", "common.csv"}, {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out, "");
  EXPECT_FALSE(exists(dir.file("common.csv")));

  r = run({"--logic", "run", "--logging", "console.csv"}, {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(exists(dir.file("console.csv")));
  const std::string log = vt_test::read_file(dir.file("console.csv"));
  EXPECT_EQ(log.rfind("timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm\n", 0), 0u) << log;
}

}  // namespace
