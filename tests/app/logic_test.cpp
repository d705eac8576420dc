// logic_run: console options, window options refused, help and version, the verbose line,
// the final check of kept words, and the order of the log step and the survey.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/console_log.h"
#include "app/logic.h"
#include "support/case_names.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;
using Words = std::vector<std::string>;
using Lines = std::vector<std::string>;

const char* const kHelp =
    "ventolo - fan speeds from /sys/hwmon\n"
    "Usage: ventolo [--selftest]\n"
    "  --selftest  probe hwmon fans (or report none) and exit 0\n"
    "  --help      show this help\n"
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     CSV log, append (header timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --verbose / --quiet    common-option diagnostics\n";

// A one-fan tree, so that every run's report is known to the byte.
class Fixture {
 public:
  Fixture() {
    root_.write("class/hwmon/hwmon0/fan1_input", "1200\n");
    root_.write("class/hwmon/hwmon0/fan1_label", "CPU Fan\n");
    root_.write("class/hwmon/hwmon0/temp1_input", "45000\n");
  }
  const std::string& root() const { return root_.path(); }
  std::string report(bool selftest) const {
    return "fan CPU Fan                   1200 RPM   " + root_.file("class/hwmon/hwmon0/fan1_input") +
           "  \n                                   (nearest temp 45.0 C)\n1 fan(s) found\n" +
           (selftest ? "selftest: ok (1 fans, graceful when absent)\n" : "");
  }

 private:
  TempDir root_;
};

enum class Out { kNothing, kReport, kSelftestReport, kHelp, kVersion };

struct WordsCase {
  Words words;
  Out out;
  Lines err;
  int code;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
  for (const auto& w : c.words) *os << "[" << w << "]";
}

const char* const kVerboseOff5 = "ventolo: console options: logging=off interval=5s verbosity=1";

const WordsCase kWordsCases[] = {
    {{}, Out::kReport, {}, 0},
    {{"--selftest"}, Out::kSelftestReport, {}, 0},
    {{"--selftest", "--selftest"}, Out::kSelftestReport, {}, 0},
    // Window options, bare or with "=", named by the option rather than the whole word.
    {{"--theme=nord"}, Out::kNothing, {"ventolo: error: console-only app: GUI option --theme is not supported"}, 2},
    {{"--theme"}, Out::kNothing, {"ventolo: error: console-only app: GUI option --theme is not supported"}, 2},
    {{"--geometry", "800x600"}, Out::kNothing,
     {"ventolo: error: console-only app: GUI option --geometry is not supported"}, 2},
    {{"--fullscreen"}, Out::kNothing,
     {"ventolo: error: console-only app: GUI option --fullscreen is not supported"}, 2},
    {{"--selftest", "--screenshot=a.png"}, Out::kNothing,
     {"ventolo: error: console-only app: GUI option --screenshot is not supported"}, 2},
    {{"--thematic"}, Out::kNothing, {"ventolo: unknown option --thematic"}, 2},
    {{"--theme-x"}, Out::kNothing, {"ventolo: unknown option --theme-x"}, 2},
    {{"--logic=mock"}, Out::kNothing, {"ventolo: unknown option --logic=mock"}, 2},
    // The first pass runs before the help check.
    {{"--help", "--theme=x"}, Out::kNothing,
     {"ventolo: error: console-only app: GUI option --theme is not supported"}, 2},
    {{"--version", "--help"}, Out::kVersion, {}, 0},
    {{"--help", "--version"}, Out::kHelp, {}, 0},
    {{"-h"}, Out::kHelp, {}, 0},
    {{"--bogus", "--help", "--verbose"}, Out::kHelp, {}, 0},
    // Logging and interval values.
    {{"--logging"}, Out::kNothing, {"ventolo: error: --logging needs a file"}, 2},
    {{"--logging="}, Out::kNothing, {"ventolo: error: --logging needs a file"}, 2},
    {{"--logging", ""}, Out::kNothing, {"ventolo: error: --logging needs a file"}, 2},
    {{"--interval"}, Out::kNothing, {"ventolo: error: --interval needs a value (seconds > 0)"}, 2},
    {{"--interval", "0"}, Out::kNothing, {"ventolo: error: invalid --interval '0' (want seconds > 0)"}, 2},
    {{"--interval", "-3"}, Out::kNothing, {"ventolo: error: invalid --interval '-3' (want seconds > 0)"}, 2},
    {{"--interval", "1e309"}, Out::kNothing, {"ventolo: error: invalid --interval '1e309' (want seconds > 0)"}, 2},
    {{"--interval", "nan"}, Out::kNothing, {"ventolo: error: invalid --interval 'nan' (want seconds > 0)"}, 2},
    {{"--interval=5s"}, Out::kNothing, {"ventolo: error: invalid --interval '5s' (want seconds > 0)"}, 2},
    {{"--interval="}, Out::kNothing, {"ventolo: error: invalid --interval '' (want seconds > 0)"}, 2},
    // The value is the next word whatever it looks like, so --help here is no help request.
    {{"--interval", "--help"}, Out::kNothing, {"ventolo: error: invalid --interval '--help' (want seconds > 0)"}, 2},
    {{"--interval", "--version", "--verbose"}, Out::kNothing,
     {"ventolo: error: invalid --interval '--version' (want seconds > 0)"}, 2},
    // The verbose line: a diagnostic, not an error.
    {{"--verbose"}, Out::kReport, {kVerboseOff5}, 0},
    {{"--interval", "0.5", "--verbose"}, Out::kReport,
     {"ventolo: console options: logging=off interval=0.5s verbosity=1"}, 0},
    {{"--interval=1e308", "--verbose"}, Out::kReport,
     {"ventolo: console options: logging=off interval=1e+308s verbosity=1"}, 0},
    {{"--verbose", "--quiet"}, Out::kReport, {}, 0},
    {{"--quiet", "--verbose", "--selftest"}, Out::kSelftestReport, {kVerboseOff5}, 0},
    // The verbose line comes before a later error, and the report is not run.
    {{"--selftest", "bogus", "--verbose"}, Out::kNothing, {kVerboseOff5, "ventolo: unknown option bogus"}, 2},
};

class LogicWords : public testing::TestWithParam<WordsCase> {};

TEST_P(LogicWords, OutErrCode) {
  const WordsCase& c = GetParam();
  Fixture tree;
  Result result = logic_run_in(c.words, tree.root());
  std::string expected_out;
  switch (c.out) {
    case Out::kNothing: break;
    case Out::kReport: expected_out = tree.report(false); break;
    case Out::kSelftestReport: expected_out = tree.report(true); break;
    case Out::kHelp: expected_out = kHelp; break;
    case Out::kVersion: expected_out = "ventolo 0.1.0\n"; break;
  }
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(console_logic_log_fp, nullptr);  // none of these words asks for a log
}

INSTANTIATE_TEST_SUITE_P(Table, LogicWords, testing::ValuesIn(kWordsCases),
                         [](const auto& info) { return vt_test::words_name(info.param.words); });

// Runs that name a console log; each ends with no log open.
class LogicLog : public testing::Test {
 protected:
  void SetUp() override { console_logic_log_close(); }
  void TearDown() override { console_logic_log_close(); }
  Fixture tree;
  TempDir dir;
};

TEST_F(LogicLog, SampleRowWrittenBeforeUnknownOption) {
  const std::string path = dir.file("logs/fans.csv");
  Result result = logic_run_in({"--logging", path, "--selftest", "bogus", "--verbose"}, tree.root());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, (Lines{"ventolo: console options: logging=" + path + " interval=5s verbosity=1",
                               "ventolo: unknown option bogus"}));
  EXPECT_EQ(result.code, 2);
  const std::string text = vt_test::read_file(path);
  EXPECT_TRUE(text.starts_with("timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm\n")) << text;
  EXPECT_TRUE(text.ends_with(",ventolo,sample,,,\n")) << text;
}

TEST_F(LogicLog, LoggedRunReportsAndKeepsTheFileOpen) {
  const std::string path = dir.file("fans.csv");
  Result first = logic_run_in({"--logging=" + path}, tree.root());
  Result second = logic_run_in({"--selftest", "--logging", path}, tree.root());
  EXPECT_EQ(first.out, tree.report(false));
  EXPECT_EQ(second.out, tree.report(true));
  EXPECT_TRUE(first.err.empty() && second.err.empty());
  EXPECT_EQ(console_logic_log_path, path);
  const std::string text = vt_test::read_file(path);
  EXPECT_EQ(text.find("timestamp,app,event"), 0u);
  EXPECT_EQ(text.find("timestamp,app,event", 1), std::string::npos);
}

// "--logging --help" takes --help as the path: no help, a report, and a file named --help.
TEST_F(LogicLog, HelpWordTakenAsLogPath) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Result result = logic_run_in({"--logging", "--help"}, tree.root());
  console_logic_log_close();
  std::filesystem::current_path(saved);
  EXPECT_EQ(result.out, tree.report(false));
  EXPECT_TRUE(result.err.empty());
  EXPECT_TRUE(vt_test::read_file(dir.file("--help")).starts_with("timestamp,app,event,"));
}

TEST_F(LogicLog, HelpAndVersionWriteNoLog) {
  const std::string path = dir.file("fans.csv");
  EXPECT_EQ(logic_run_in({"--logging", path, "--version"}, tree.root()).out, "ventolo 0.1.0\n");
  EXPECT_EQ(logic_run_in({"--help", "--logging", path}, tree.root()).out, kHelp);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LogicLog, RefusedLogEndsTheRunBeforeTheVerboseLine) {
  const std::string path = dir.file("foreign.csv");
  vt_test::write_file(path, "timestamp,app,event,max_temp_millic,battery_percent\n");
  Result result = logic_run_in({"--verbose", "--logging", path}, tree.root());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, (Lines{"ventolo: error: logging file " + path +
                               " exists with different header 'timestamp,app,event,max_temp_millic,battery_percent'"
                               ", expected 'timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm'; refusing to "
                               "append/truncate"}));
  EXPECT_EQ(result.code, 2);
}

}  // namespace
