// The real console program where what surrounds a run fails: closed standard descriptors,
// a log the file-size limit cuts off, texts with control bytes on a terminal, and logs
// that cannot be started.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/hwmon_fixtures.h"
#include "support/test_support.h"

namespace {

using vt_test::ProcessResult;
using vt_test::TempDir;

constexpr char kHeader[] = "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm";

// ventolo without a display, its words after `shell`, a piece of shell run before it
// (redirections, limits) that ends in the exec of the program.
ProcessResult run_after(const std::string& shell, const std::vector<std::string>& args, bool terminal = false,
                        const std::map<std::string, std::optional<std::string>>& env = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", shell, "sh", vt_test::ventolo_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  vt_test::ProcessOptions opts;
  opts.env = env;
  opts.env["DISPLAY"] = std::nullopt;
  opts.env["NACRE_THEME"] = std::nullopt;
  opts.terminal = terminal;
  opts.timeout_seconds = 30;
  return vt_test::run_process(argv, opts);
}

bool only_rows(const std::string& log) {
  std::string rest = log;
  if (rest.rfind(std::string(kHeader) + "\n", 0) != 0) return false;
  rest.erase(0, sizeof kHeader);
  for (size_t start = 0; start < rest.size();) {
    const size_t end = rest.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string row = rest.substr(start, end - start);
    if (row.size() < 20 || row[19] != 'Z' ||
        (row.substr(20) != ",ventolo,sample,,," && row.substr(20) != ",ventolo,shutdown,,,"))
      return false;
    start = end + 1;
  }
  return true;
}

// A closed descriptor would be the log's: the report or the refusal went into the log.
TEST(ConsoleEndings, AClosedStandardDescriptorIsNotTheLogs) {
  struct Case {
    const char* closed;
    std::vector<std::string> words;  // after the log
    int status;
  };
  const Case cases[] = {
      {">&-", {}, 1},  // the report reached nobody
      {"2>&-", {"--bogus"}, 2},
      {"<&- >&- 2>&-", {"--bogus"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    TempDir dir;
    std::vector<std::string> args = {"--logic", "run", "--logging", dir.file("log.csv")};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ProcessResult r = run_after(std::string("exec \"$@\" ") + c.closed, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string log = vt_test::read_file(dir.file("log.csv"));
    EXPECT_TRUE(only_rows(log)) << log;
  }
}

// The shutdown row is written after the run's own row; when the file-size limit cuts
// it off, the run is a logging error too, said on standard error.
TEST(ConsoleEndings, ALostShutdownRowEndsWithStatusTwo) {
  TempDir dir;
  const std::string log = dir.file("c.csv");
  std::string rows = std::string(kHeader) + "\n";
  while (rows.size() + 39 <= 954) rows += "2027-01-02T13:00:00Z,ventolo,sample,,,\n";
  vt_test::write_file(log, rows);
  // Room for the sample row, not for the shutdown row after it.
  const ProcessResult r = run_after("exec prlimit --fsize=" + std::to_string(rows.size() + 50) + " \"$@\"",
                                    {"--logic", "run", "--logging", log});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ventolo: error: cannot write logging file " + log + ": File too large\n");
  const std::string after = vt_test::read_file(log);
  EXPECT_TRUE(only_rows(after)) << after;
  EXPECT_EQ(after.size(), rows.size() + 39) << "the sample row, and nothing of the shutdown row";
}

// Under a file-size limit the metrics file's write fails (EFBIG) rather than the limit's
// signal ending the program: it says why, exits 2, and the old file stays with nothing
// left beside it. The limit's signal is not ignored here, as in a user's shell.
TEST(ConsoleEndings, AFileSizeLimitFailsTheMetricsFileNotTheProgram) {
  TempDir root, dir;
  write_power_supply(root, "class/");
  const std::string file = dir.file("v.prom");
  vt_test::write_file(file, "old\n");
  const ProcessResult r =
      run_after("exec prlimit --fsize=100 \"$@\"", {"--logic", "metrics", "--sysfs", root.path(), "--output", file});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ventolo: error: cannot write " + file + ": File too large\n");
  EXPECT_EQ(vt_test::read_file(file), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"v.prom"});
}

// A standard error that takes only part of a write, as a pipe, a terminal or a file
// system may: the rest follows, so the text arrives whole.
TEST(ConsoleEndings, DiagnosticsArriveWholeWhenStandardErrorTakesPartOfAWrite) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const ProcessResult plain = run_after("exec \"$@\"", {"--bogus"});
  ASSERT_EQ(plain.status, 2);
  ASSERT_GT(plain.err.size(), 5u) << plain.err;
  TempDir dir;
  const std::string said = dir.file("said");
  vt_test::write_file(said, "");
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;
  opts.env["NACRE_THEME"] = std::nullopt;
  const ProcessResult r = vt_test::run_process(
      vt_test::under_fuse_mounts({vt_test::fuse_short_write_once(1, 5, said)},
                                 {"/bin/sh", "-c", "exec \"$0\" --bogus 2>> \"$1\"", vt_test::ventolo_binary(), said}),
      opts);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(vt_test::read_file(said), plain.err);
}

// Texts that quote the user's own words or the program's place reach a terminal as text.
TEST(ConsoleEndings, QuotedWordsReachATerminalAsText) {
  const std::string title = "\x1b]0;PWNED\x07";
  TempDir dir;
  // A copy of the program in a folder whose name holds the sequence, without the window
  // program beside it or installed below it.
  const std::string folder = dir.file("evil" + title + "/bin");
  vt_test::make_dirs(folder);
  std::filesystem::copy_file(vt_test::ventolo_binary(), folder + "/ventolo");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::map<std::string, std::optional<std::string>> env;
    std::string shown;  // a piece of what the terminal must show
    int status;
  };
  const Case cases[] = {
      {"theme variable", {vt_test::ventolo_binary(), "--logic", "mock"}, {{"NACRE_THEME", "x" + title}},
       "?]0;PWNED?", 2},
      {"geometry", {vt_test::ventolo_binary(), "--geometry", "1\x1b[31mx"}, {}, "invalid --geometry '1?[31mx'", 2},
      {"window program", {folder + "/ventolo"}, {{"DISPLAY", ":0"}},
       "ventolo: cannot start the window: " + dir.path() + "/evil?]0;PWNED?/", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::ProcessOptions opts;
    opts.env = c.env;
    if (!opts.env.count("DISPLAY")) opts.env["DISPLAY"] = std::nullopt;
    if (!opts.env.count("NACRE_THEME")) opts.env["NACRE_THEME"] = std::nullopt;
    opts.terminal = true;
    opts.timeout_seconds = 30;
    const ProcessResult r = vt_test::run_process(c.argv, opts);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "an escape reached the terminal: " << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
}

// A refused log quotes what it read as it is: NUL bytes and a carriage return show as
// escapes, not as an empty header or one that looks like the right one.
TEST(ConsoleEndings, ARefusedHeaderShowsItsControlBytes) {
  TempDir dir;
  vt_test::write_file(dir.file("cr.csv"), std::string(kHeader) + "\r\n");
  struct Case {
    std::string path;
    std::string header_shown;
  };
  const Case cases[] = {
      {"/dev/full", "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
                    "\\x00..."},
      {dir.file("cr.csv"), std::string(kHeader) + "\\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ProcessResult r = run_after("exec \"$@\"", {"--logic", "run", "--logging", c.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ventolo: error: logging file " + c.path + " exists with different header '" + c.header_shown +
                         "', expected '" + kHeader + "'; refusing to append/truncate\n");
  }
}

// A log whose header cannot be written is not started; the file the run made for it is
// taken back, and an empty file that was there before stays.
TEST(ConsoleEndings, ALogThatCannotStartLeavesNoFileItMade) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an empty file was there" : "no file was there");
    TempDir dir;
    const std::string log = dir.file("new.csv");
    if (existed) vt_test::write_file(log, "");
    const ProcessResult r = run_after("exec prlimit --fsize=0 \"$@\"", {"--logic", "run", "--logging", log});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ventolo: error: cannot write logging file " + log + ": File too large\n");
    struct stat st{};
    EXPECT_EQ(stat(log.c_str(), &st) == 0, existed);
  }
}

}  // namespace
