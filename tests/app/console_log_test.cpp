// The console run log: header once, a sample row per run, a shutdown row on exit or switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/console_log.h"
#include "support/test_support.h"

namespace {

using vt_test::read_file;
using vt_test::TempDir;
using vt_test::write_file;

const std::string kHeader = "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t newline = text.find('\n', start);
    if (newline == std::string::npos) newline = text.size();
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  return lines;
}

// The events of the rows after the header line, checking the shape of every row.
std::vector<std::string> events_after_header(const std::string& path) {
  const std::string text = read_file(path);
  EXPECT_TRUE(text.ends_with("\n")) << text;
  std::vector<std::string> lines = lines_of(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], kHeader);
  std::vector<std::string> events;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::tm stamp{};
    const char* rest = strptime(line.c_str(), "%Y-%m-%dT%H:%M:%SZ", &stamp);
    EXPECT_TRUE(rest == line.c_str() + 20) << "row " << i << ": " << line;
    std::string tail = rest == line.c_str() + 20 ? std::string(rest) : line;
    if (tail == ",ventolo,sample,,,") events.push_back("sample");
    else if (tail == ",ventolo,shutdown,,,") events.push_back("shutdown");
    else events.push_back(line);
  }
  return events;
}

using Events = std::vector<std::string>;

// Every test starts and ends with no log open.
class ConsoleLog : public testing::Test {
 protected:
  void SetUp() override { console_logic_log_close(); }
  void TearDown() override { console_logic_log_close(); }

  static bool log_run(const std::string& path, Result& result) { return console_logic_log(result, path); }
  static void log_ok(const std::string& path) {
    Result result;
    ASSERT_TRUE(console_logic_log(result, path));
    EXPECT_TRUE(result.err.empty());
    EXPECT_EQ(result.code, 0);
  }
  TempDir dir;
};

TEST_F(ConsoleLog, NewFileThenSamePathKeepsOneHeader) {
  const std::string path = dir.file("fans.csv");
  log_ok(path);
  EXPECT_EQ(events_after_header(path), (Events{"sample"}));
  log_ok(path);
  EXPECT_EQ(events_after_header(path), (Events{"sample", "sample"}));
  EXPECT_EQ(console_logic_log_path, path);
  console_logic_log_close();
  EXPECT_EQ(console_logic_log_fp, nullptr);
  EXPECT_EQ(events_after_header(path), (Events{"sample", "sample", "shutdown"}));
  console_logic_log_close();  // nothing open: nothing written
  EXPECT_EQ(events_after_header(path), (Events{"sample", "sample", "shutdown"}));
}

TEST_F(ConsoleLog, ExistingFileWithHeaderGetsRowsOnly) {
  const std::string path = dir.file("fans.csv");
  const std::string before = kHeader + "\n2024-05-01T12:00:00Z,ventolo,sample,,,\n2024-05-01T12:00:00Z,ventolo,shutdown,,,\n";
  write_file(path, before);
  log_ok(path);
  const std::string after = read_file(path);
  ASSERT_TRUE(after.starts_with(before));
  EXPECT_EQ(events_after_header(path), (Events{"sample", "shutdown", "sample"}));
}

TEST_F(ConsoleLog, EmptyFileGetsHeader) {
  const std::string path = dir.file("fans.csv");
  write_file(path, "");
  log_ok(path);
  EXPECT_EQ(events_after_header(path), (Events{"sample"}));
}

// A header typed by hand without its newline must not have the first row glued onto it.
TEST_F(ConsoleLog, HeaderWithoutNewlineGetsOneBeforeTheRow) {
  const std::string path = dir.file("fans.csv");
  write_file(path, kHeader);
  log_ok(path);
  EXPECT_EQ(events_after_header(path), (Events{"sample"}));
}

TEST_F(ConsoleLog, ForeignHeadersRefusedFileUnchanged) {
  struct Case {
    const char* what;
    std::string contents;
    std::string first_line;  // as the message quotes it
  };
  const Case cases[] = {
      {"window logger header", "timestamp,app,event,max_temp_millic,battery_percent\nx\n",
       "timestamp,app,event,max_temp_millic,battery_percent"},
      {"CR-LF header", kHeader + "\r\n", kHeader + "\\r"},
      {"extra column", kHeader + ",extra\n", kHeader + ",extra"},
      {"header not first", "\n" + kHeader + "\n", ""},
      // The message shows the control bytes it read, so the NUL does not hide the rest.
      {"header, NUL and more", kHeader + std::string("\0,more\n", 7), kHeader + "\\x00,more"},
  };
  // An open log of another path stays open and untouched by a refused run.
  const std::string open_path = dir.file("open.csv");
  log_ok(open_path);
  const std::string open_before = read_file(open_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("foreign.csv");
    write_file(path, c.contents);
    Result result;
    EXPECT_FALSE(log_run(path, result));
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, std::vector<std::string>{"ventolo: error: logging file " + path +
                                                   " exists with different header '" + c.first_line +
                                                   "', expected '" + kHeader + "'; refusing to append/truncate"});
    EXPECT_EQ(read_file(path), c.contents);
  }
  EXPECT_EQ(console_logic_log_path, open_path);
  EXPECT_EQ(read_file(open_path), open_before);
  log_ok(open_path);
  EXPECT_EQ(events_after_header(open_path), (Events{"sample", "sample"}));
}

TEST_F(ConsoleLog, MissingParentDirectoriesCreated) {
  const std::string path = dir.file("logs/2024/deep/fans.csv");
  log_ok(path);
  EXPECT_EQ(events_after_header(path), (Events{"sample"}));
}

TEST_F(ConsoleLog, SwitchWritesShutdownToOldFile) {
  const std::string first = dir.file("first.csv");
  const std::string second = dir.file("second.csv");
  log_ok(first);
  log_ok(second);
  EXPECT_EQ(events_after_header(first), (Events{"sample", "shutdown"}));
  EXPECT_EQ(events_after_header(second), (Events{"sample"}));
  EXPECT_EQ(console_logic_log_path, second);
  log_ok(first);  // back again: the first file keeps its single header
  EXPECT_EQ(events_after_header(first), (Events{"sample", "shutdown", "sample"}));
  EXPECT_EQ(events_after_header(second), (Events{"sample", "shutdown"}));
}

TEST_F(ConsoleLog, PathThatCannotBeAppendedTo) {
  const std::string first = dir.file("first.csv");
  log_ok(first);
  vt_test::make_dirs(dir.file("a_folder"));
  Result result;
  EXPECT_FALSE(log_run(dir.file("a_folder"), result));
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, std::vector<std::string>{"ventolo: error: cannot open logging file " + dir.file("a_folder")});
  // The switch already closed the previous log with its shutdown row.
  EXPECT_EQ(console_logic_log_fp, nullptr);
  EXPECT_EQ(events_after_header(first), (Events{"sample", "shutdown"}));
}

// Rows carry UTC, whatever the local time zone is.
TEST_F(ConsoleLog, TimestampIsUtc) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "NZST-12", 1);  // twelve hours away from UTC
  tzset();
  const std::string path = dir.file("fans.csv");
  std::time_t before = std::time(nullptr);
  log_ok(path);
  std::time_t after = std::time(nullptr);
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();

  std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 2u);
  std::tm stamp{};
  ASSERT_NE(strptime(lines[1].c_str(), "%Y-%m-%dT%H:%M:%SZ", &stamp), nullptr) << lines[1];
  std::time_t written = timegm(&stamp);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

// The exit handler writes the final shutdown row when the process ends.
TEST_F(ConsoleLog, ShutdownRowAtProcessExit) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
  const std::string path = dir.file("fans.csv");
  EXPECT_EXIT(
      {
        Result result;
        console_logic_log(result, path);
        console_logic_log(result, path);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(events_after_header(path), (Events{"sample", "sample", "shutdown"}));
}

}  // namespace
