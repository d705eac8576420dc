// Window mode when its surroundings fail: the X server killed under a running window,
// a burst of SIGTERM and SIGINT while the sampler writes, and kill -9 while it logs. The
// built binary runs on a private Xvfb; a shell script plays the outside world, so the
// test sees what a user would: the exit status, standard error and the log file.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vt_test::ProcessResult;
using vt_test::TempDir;

const std::string kHeader = "timestamp,app,event,max_temp_millic,battery_percent";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "2024-05-01T12:00:00Z,ventolo,<event>,<digits or empty>,<digits or empty>".
bool is_row(const std::string& row, const std::string& event) {
  static const char kStamp[] = "dddd-dd-ddTdd:dd:ddZ";
  if (row.size() < 20) return false;
  for (size_t i = 0; i < 20; ++i) {
    if (kStamp[i] == 'd' ? row[i] < '0' || row[i] > '9' : row[i] != kStamp[i]) return false;
  }
  const std::string middle = ",ventolo," + event + ",";
  if (row.compare(20, middle.size(), middle) != 0) return false;
  int commas = 0;
  for (char c : row.substr(20 + middle.size())) {
    if (c == ',') ++commas;
    else if ((c < '0' || c > '9') && c != '-') return false;
  }
  return commas == 1;
}

// The log as it must look after any ending: the header once, whole sample rows, and
// (when the ending lets the program finish) exactly one shutdown row, last.
void expect_whole_log(const std::string& text, bool shutdown_row) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last row is cut off";
  const std::vector<std::string> rows = lines_of(text);
  ASSERT_GE(rows.size(), 2u) << text;
  EXPECT_EQ(rows[0], kHeader);
  const size_t samples_end = shutdown_row ? rows.size() - 1 : rows.size();
  for (size_t i = 1; i < samples_end; ++i) EXPECT_TRUE(is_row(rows[i], "sample")) << "row " << i << ": " << rows[i];
  if (shutdown_row) {
    EXPECT_TRUE(is_row(rows.back(), "shutdown")) << rows.back();
  }
}

// Shell that waits (at most about 20 s) until the log at $L has at least $1 lines.
const char kWaitForRows[] =
    "rows_at_least() { i=0; while [ $i -lt 400 ]; do\n"
    "  [ -f \"$L\" ] && [ \"$(wc -l < \"$L\")\" -ge \"$1\" ] && return 0; sleep 0.05; i=$((i + 1)); done; return 1; }\n";

class WindowFaults : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.why(); }

  // Runs `script` with $V the binary, $L the log, $E its standard error file and $XPID
  // the server's pid; a hang ends at the timeout with status 137.
  ProcessResult run(const std::string& script, const std::map<std::string, std::string>& vars = {}) {
    vt_test::ProcessOptions opts;
    for (const auto& [name, value] : vars) opts.env[name] = value;
    opts.env["V"] = vt_test::ventolo_binary();
    opts.env["L"] = log;
    opts.env["E"] = dir.file("stderr");
    opts.env["XPID"] = std::to_string(server.pid());
    opts.env["DISPLAY"] = server.display();
    opts.timeout_seconds = 90;
    return vt_test::run_process({"sh", "-c", std::string(kWaitForRows) + script}, opts);
  }

  std::string app_stderr() { return vt_test::read_file(dir.file("stderr")); }

  vt_test::Xvfb server;
  TempDir dir;
  const std::string log = dir.file("window.csv");
};

// The server goes away under a window that is logging: one clear line, status 1, no hang,
// and the exit still writes the log's shutdown row.
TEST_F(WindowFaults, ServerKilledUnderALoggingWindowEndsWithStatusOneAndTheShutdownRow) {
  const ProcessResult r = run(
      "\"$V\" --logging \"$L\" --interval 0.05 2>\"$E\" >/dev/null & app=$!\n"
      "rows_at_least 3 || echo 'no rows'\n"
      "kill -9 \"$XPID\"\n"
      "wait $app; echo \"status $?\"\n");
  EXPECT_EQ(r.out, "status 1\n") << r.err;
  EXPECT_EQ(app_stderr(), "ventolo: lost the connection to the X server\n");
  expect_whole_log(vt_test::read_file(log), true);
}

TEST_F(WindowFaults, ServerKilledUnderAPlainWindowEndsWithStatusOne) {
  // The window is up once its first frame could be drawn; a short settle stands in for
  // the harness's readback, which this test does not need.
  const ProcessResult r = run(
      "\"$V\" 2>\"$E\" >/dev/null & app=$!\n"
      "sleep 1\n"
      "kill -9 \"$XPID\"\n"
      "wait $app; echo \"status $?\"\n");
  EXPECT_EQ(r.out, "status 1\n") << r.err;
  EXPECT_EQ(app_stderr(), "ventolo: lost the connection to the X server\n");
}

// A screenshot path that is a FIFO nobody reads: the capture fails with status 1 instead
// of blocking in the open, which held the display lock and froze the window for good
// (SIGTERM could not end it either).
TEST_F(WindowFaults, ScreenshotIntoAFifoNobodyReadsFailsInsteadOfFreezing) {
  const std::string fifo = dir.file("shot.png");
  const ProcessResult r = run(
      "mkfifo \"$F\"\n"
      "\"$V\" --screenshot \"$F\" 2>\"$E\" >/dev/null & app=$!\n"
      "i=0; while kill -0 $app 2>/dev/null && [ $i -lt 300 ]; do sleep 0.05; i=$((i + 1)); done\n"
      "kill -0 $app 2>/dev/null && { echo frozen; kill -9 $app; }\n"
      "wait $app; echo \"status $?\"\n",
      {{"F", fifo}});
  EXPECT_EQ(r.out, "status 1\n") << r.err;
  EXPECT_EQ(app_stderr(), "error: cannot write screenshot " + fifo + ": No such device or address\n");
}

// Forty SIGTERMs and forty SIGINTs, back to back, while samples are written every 10 ms:
// the program ends once, with status 0, and the log ends in one whole shutdown row.
TEST_F(WindowFaults, BurstOfStopSignalsDuringSamplesEndsOnceCleanly) {
  const ProcessResult r = run(
      "\"$V\" --logging \"$L\" --interval 0.01 2>\"$E\" >/dev/null & app=$!\n"
      "rows_at_least 5 || echo 'no rows'\n"
      "n=0; while [ $n -lt 40 ]; do kill -TERM $app 2>/dev/null; kill -INT $app 2>/dev/null; n=$((n + 1)); done\n"
      "wait $app; echo \"status $?\"\n");
  EXPECT_EQ(r.out, "status 0\n") << r.err;
  EXPECT_EQ(app_stderr(), "");
  const std::string text = vt_test::read_file(log);
  expect_whole_log(text, true);
  size_t shutdowns = 0;
  for (const std::string& row : lines_of(text)) shutdowns += row.find(",shutdown,") != std::string::npos;
  EXPECT_EQ(shutdowns, 1u) << text;
}

// SIGKILL at five points of a fast-logging window, one run after another on the same log:
// every run leaves only whole rows, so the next one appends to a valid file.
TEST_F(WindowFaults, KillNineWhileLoggingLeavesOnlyWholeRows) {
  const ProcessResult r = run(
      "for k in 1 2 3 4 5; do\n"
      "  \"$V\" --logging \"$L\" --interval 0.001 2>>\"$E\" >/dev/null & app=$!\n"
      "  rows_at_least $((k * 15)) || echo \"no rows in run $k\"\n"
      "  kill -9 $app; wait $app\n"
      "done; echo done\n");
  EXPECT_EQ(r.out, "done\n") << r.err;
  EXPECT_EQ(app_stderr(), "");
  const std::string text = vt_test::read_file(log);
  expect_whole_log(text, false);
  EXPECT_GE(lines_of(text).size(), 75u);
}

}  // namespace
