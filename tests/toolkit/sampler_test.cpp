// GoogleTest comes before the Xlib header, whose None macro would clash with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolkit/sampler.h"
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/test_support.h"
#include "toolkit/options.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "xwin32/memory/controls.h"

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// ---- The schedule under a simulated clock ----------------------------------

struct ScheduleCase {
  const char* name;
  bool logging;
  bool screenshot;
  double interval_s;
  int64_t pause_from_ms, pause_to_ms;  // the process is stopped in between (0, 0: never)
  int64_t stop_at_ms;                  // a stop request is seen from then on
  std::vector<double> rows_s;          // when sample rows are written
  NcSamplerEnd end;
  double end_s;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class ScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTest, RowsAndEndFollowTheClock) {
  const ScheduleCase& c = GetParam();
  int64_t now_ms = 0;
  int waits = 0;
  std::vector<double> rows;
  NcSamplerHooks hooks;
  hooks.elapsed_ms = [&] { return now_ms; };
  hooks.stop_requested = [&] { return now_ms >= c.stop_at_ms; };
  hooks.sample = [&] { rows.push_back(static_cast<double>(now_ms) / 1000.0); };
  hooks.wait = [&](double s) {
    ASSERT_GT(s, 0);
    ++waits;
    // As the real wait does: the poll timeout, at least until the deadline.
    const int64_t started_ms = now_ms;
    now_ms += nc_wake_timeout_ms(s);
    if (started_ms >= c.pause_from_ms && started_ms < c.pause_to_ms && now_ms < c.pause_to_ms) now_ms = c.pause_to_ms;
    if (now_ms > c.stop_at_ms) now_ms = c.stop_at_ms;  // the stop wakes the wait
  };
  NcSchedule schedule;
  schedule.logging = c.logging;
  schedule.screenshot = c.screenshot;
  schedule.interval_s = c.interval_s;
  const NcSamplerEnd end = nc_run_schedule(schedule, hooks);

  EXPECT_EQ(end, c.end);
  EXPECT_NEAR(static_cast<double>(now_ms) / 1000.0, c.end_s, 0.005);
  ASSERT_EQ(rows.size(), c.rows_s.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i], c.rows_s[i], 0.005) << "row " << i;
  // Every wake finds work: a row, or the end. A wait that ends before its
  // deadline would show up here as extra wakes.
  const int rows_after_first = c.logging ? static_cast<int>(rows.size()) - 1 : 0;
  EXPECT_LE(waits, rows_after_first + 1);
}

constexpr int64_t kNever = INT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Sampler, ScheduleTest,
    ::testing::Values(
        ScheduleCase{"every5", true, false, 5, 0, 0, 16000, {0, 5, 10, 15}, NcSamplerEnd::kStop, 16},
        // Stopped from 5 to 17 s: one row at 17, the next at 22 rather than a burst.
        ScheduleCase{"paused", true, false, 5, 5000, 17000, 25000, {0, 5, 17, 22}, NcSamplerEnd::kStop, 25},
        // Woken exactly one interval late: one row then, the next an interval on.
        ScheduleCase{"lateByOneInterval", true, false, 10, 0, 20000, 31000, {0, 20, 30}, NcSamplerEnd::kStop, 31},
        // A stop seen when a row is also due ends the thread without that row.
        ScheduleCase{"stopDue", true, false, 5, 0, 0, 10000, {0, 5}, NcSamplerEnd::kStop, 10},
        // The first row comes before the first look at the stop flag.
        ScheduleCase{"stopAtOnce", true, false, 5, 0, 0, 0, {0}, NcSamplerEnd::kStop, 0},
        ScheduleCase{"shotHalf", true, true, 0.5, 0, 0, kNever, {0, 0.5, 1.0, 1.5}, NcSamplerEnd::kScreenshot, 2},
        ScheduleCase{"shotOnly", false, true, 5, 0, 0, kNever, {}, NcSamplerEnd::kScreenshot, 2},
        ScheduleCase{"shotLongInterval", true, true, 5, 0, 0, kNever, {0}, NcSamplerEnd::kScreenshot, 2},
        // Woken after 2 s with a row overdue: the capture wins, no row.
        ScheduleCase{"shotAfterPause", true, true, 0.5, 1000, 3000, kNever, {0, 0.5, 1.0}, NcSamplerEnd::kScreenshot,
                     3},
        ScheduleCase{"shotStopped", true, true, 0.5, 0, 0, 700, {0, 0.5}, NcSamplerEnd::kStop, 0.7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WakeTimeout, WholeMillisecondsPlusOneCapped) {
  struct Case {
    double remaining_s;
    int timeout_ms;
  };
  const Case cases[] = {
      {-1, 0},      {0, 0},           {NAN, 0},          {0.0004, 1},           {0.3, 301},
      {0.5, 501},   {4.9999, 5000},   {2147483, 2147483001}, {2147483.5, INT_MAX}, {INFINITY, INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(nc_wake_timeout_ms(c.remaining_s), c.timeout_ms) << c.remaining_s;
}

// ---- Sample values from a sysfs tree ---------------------------------------

struct ValuesCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // below the sysfs root
  std::vector<std::string> values;
};

void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

class LogValuesTest : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(LogValuesTest, ReadsTheTree) {
  vt_test::TempDir root;
  for (const auto& [path, contents] : GetParam().files) root.write(path, contents);
  EXPECT_EQ(nc_log_values_in(root.path()), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Sampler, LogValuesTest,
    ::testing::Values(
        ValuesCase{"nothing", {}, {"", ""}},
        ValuesCase{"emptyFolders", {{"class/thermal/.keep", ""}, {"class/power_supply/.keep", ""}}, {"", ""}},
        ValuesCase{"hottestZone",
                   {{"class/thermal/thermal_zone0/temp", "45000\n"}, {"class/thermal/thermal_zone1/temp", "52000\n"}},
                   {"52000", ""}},
        ValuesCase{"loneNegativeZone", {{"class/thermal/thermal_zone0/temp", "-5\n"}}, {"", ""}},
        ValuesCase{"zeroCounts", {{"class/thermal/thermal_zone0/temp", "0\n"}}, {"0", ""}},
        ValuesCase{"onlyZonesCount",
                   {{"class/thermal/cooling_device0/temp", "99000\n"},
                    {"class/thermal/thermal_zoneX/temp", "30000\n"},
                    {"class/thermal/thermal_zone2/temp", "oops\n"},
                    {"class/thermal/thermal_zone3/temp", "99999999999999999999999\n"},
                    {"class/thermal/thermal_zone4/other", "70000\n"}},
                   {"30000", ""}},
        ValuesCase{"firstReadableBattery",
                   {{"class/power_supply/BAT0/status", "Unknown\n"},
                    {"class/power_supply/BAT1/capacity", "77\n"},
                    {"class/power_supply/AC/capacity", "100\n"}},
                   {"", "77"}},
        ValuesCase{"negativeBattery", {{"class/power_supply/BAT0/capacity", "-3"}}, {"", "-3"}},
        ValuesCase{"both",
                   {{"class/thermal/thermal_zone0/temp", "41000"}, {"class/power_supply/BAT0/capacity", "5\n"}},
                   {"41000", "5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stop handler and wake wait --------------------------------------------

class StopHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
  void TearDown() override {
    g_nc_stop.store(0);
    g_nc_wait[0] = g_nc_wait[1] = -1;
    close(fds[0]);
    close(fds[1]);
  }
  int pending_bytes() const {
    int n = -1;
    ioctl(fds[0], FIONREAD, &n);
    return n;
  }
  int fds[2] = {-1, -1};
};

TEST_F(StopHandlerTest, SetsTheFlagAndWritesOneByte) {
  g_nc_wait[0] = fds[0];
  g_nc_wait[1] = fds[1];
  errno = EDOM;
  nc_stop_handler(SIGTERM);
  EXPECT_EQ(errno, EDOM);  // the interrupted code's errno survives
  EXPECT_EQ(g_nc_stop.load(), 1);
  EXPECT_EQ(pending_bytes(), 1);
  char byte = 0;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 1);
}

TEST_F(StopHandlerTest, WithoutAPipeOnlySetsTheFlag) {
  nc_stop_handler(SIGINT);
  EXPECT_EQ(g_nc_stop.load(), 1);
  EXPECT_EQ(pending_bytes(), 0);
}

TEST_F(StopHandlerTest, WaitEndsOnTheByteAndKeepsEndingWhileItStays) {
  g_nc_wait[0] = fds[0];
  g_nc_wait[1] = fds[1];
  // An hour-long wait that did not watch the pipe would hang the test here.
  std::thread waker([] { nc_stop_handler(SIGTERM); });
  nc_wake_wait(3600);
  waker.join();
  nc_wake_wait(3600);  // the byte is left in place: every later wait ends at once
  EXPECT_EQ(pending_bytes(), 1);
}

// ---- The runtime in a process of its own ------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kHeader = "timestamp,app,event,max_temp_millic,battery_percent";

// In a forked child: starts the runtime logging once an hour and waits until
// the first row is on disk, so that the thread sits in its hour-long wait.
void start_logging_hourly(const std::string& log) {
  g_opts.logging_path = log;
  g_opts.interval_s = 3600;
  nc_start_common(nullptr, 0);
  for (int i = 0; i < 6000 && lines_of(vt_test::read_file(log)).size() < 2; ++i) usleep(10000);
}

// The log after an hourly run that ended before its second sample.
void expect_one_sample_then_shutdown(const std::string& log) {
  const auto lines = lines_of(vt_test::read_file(log));
  ASSERT_EQ(lines.size(), 3u) << vt_test::read_file(log);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_THAT(lines[1], MatchesRegex("[-0-9T:]+Z,ventolo,sample,-?[0-9]*,-?[0-9]*"));
  EXPECT_THAT(lines[2], MatchesRegex("[-0-9T:]+Z,ventolo,shutdown,,"));
}

// Runs in the forked child: starts the runtime, then signals itself. Only the
// sampler ends the process; status 3 means the wait never woke.
[[noreturn]] void start_then_signal(const std::string& log, int signal_number) {
  start_logging_hourly(log);
  usleep(20000);
  kill(getpid(), signal_number);
  for (int i = 0; i < 60; ++i) sleep(1);
  _exit(3);
}

class RuntimeProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(RuntimeProcessTest, StopSignalWritesOneShutdownRowAndExitsZero) {
  vt_test::TempDir dir;
  const std::string log = dir.file("logs/run.csv");
  EXPECT_EXIT(start_then_signal(log, GetParam()), ::testing::ExitedWithCode(0), "");
  expect_one_sample_then_shutdown(log);
}

INSTANTIATE_TEST_SUITE_P(Sampler, RuntimeProcessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST(RuntimeProcess, NormalExitWritesOneShutdownRow) {
  // The window closing returns from main: the exit handler writes the row and
  // the logger's own destructor, later, finds it closed.
  vt_test::TempDir dir;
  const std::string log = dir.file("exit.csv");
  EXPECT_EXIT(
      {
        start_logging_hourly(log);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  expect_one_sample_then_shutdown(log);
}

int task_count() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

// The window closing: the owner stops the thread and waits for it, then
// returns from main. The thread must end without ending the process or
// closing the log, and the exit writes the one shutdown row (a stop that did
// not wake the hour-long wait hangs here). Status 6: the thread is still
// there; 7: the log was closed early.
TEST(RuntimeProcess, OwnerStopEndsOnlyTheThreadAndTheExitWritesTheShutdownRow) {
  vt_test::TempDir dir;
  const std::string log = dir.file("close.csv");
  EXPECT_EXIT(
      {
        start_logging_hourly(log);
        const int running = task_count();  // after the start, so that a sanitizer's own thread counts in both
        nc_stop_common();
        // The kernel drops a finished thread's entry a moment after the join.
        for (int i = 0; i < 200 && task_count() != running - 1; ++i) usleep(5000);
        if (task_count() != running - 1) _exit(6);
        if (lines_of(vt_test::read_file(log)).size() != 2) _exit(7);
        nc_stop_common();  // a second request finds nothing to stop
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  expect_one_sample_then_shutdown(log);
}

// A lost display ends the process through quick_exit from whichever thread
// noticed (having noted it for the status, as the layer's handler does); the log
// still gets its shutdown row.
TEST(RuntimeProcess, QuickExitWritesOneShutdownRow) {
  vt_test::TempDir dir;
  const std::string log = dir.file("lost.csv");
  EXPECT_EXIT(
      {
        start_logging_hourly(log);
        std::thread([] {
          nc_note_run(NcRunEvent::kConnectionLost);
          std::quick_exit(1);
        }).join();
      },
      ::testing::ExitedWithCode(1), "");
  expect_one_sample_then_shutdown(log);
}

// Where the child's diagnostics go in the test below: straight to standard error, with
// a line for each flush, so that the test sees what was said and that it went out first.
void say_now(const std::string& text) {
  const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}
bool flush_now() {
  say_now("flushed\n");
  return true;
}

// In the forked child: starts logging fast to `log`, which lies past the process's
// file-size limit so that every row fails, then signals itself. Status 3: the wait never woke.
[[noreturn]] void lose_rows_then_signal(const std::string& log) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  const rlimit limit{32768, 32768};
  setrlimit(RLIMIT_FSIZE, &limit);
  nc_route_diagnostics(say_now, flush_now);
  g_opts.logging_path = log;
  g_opts.interval_s = 0.02;
  nc_start_common(nullptr, 0);
  usleep(200000);  // some ten rows
  kill(getpid(), SIGTERM);
  for (int i = 0; i < 60; ++i) sleep(1);
  _exit(3);
}

// The sampler says the first lost row once, through the route, lets it go out before
// it ends the process, and the stop signal then ends it with status 2.
TEST(RuntimeProcess, ALostRowIsSaidOnceAndTheStopEndsWithStatusTwo) {
  vt_test::TempDir dir;
  const std::string log = dir.file("big.csv");
  std::string contents = kHeader + "\n";
  while (contents.size() < 65536) contents += "2024-05-01T12:00:00Z,ventolo,sample,45000,80\n";
  vt_test::write_file(log, contents);
  EXPECT_EXIT(lose_rows_then_signal(log), ::testing::ExitedWithCode(2),
              "^ventolo: error: cannot write logging file " + log + ": File too large\nflushed\n$");
  EXPECT_EQ(vt_test::read_file(log), contents);
}

int g_tasks_before = 0;  // threads of the child before the runtime starts (sanitizers add their own)

// At exit, after the refused open: no thread may have been added, and the
// stop handlers must not be installed yet.
void check_nothing_started() {
  struct sigaction term{}, intr{};
  sigaction(SIGTERM, nullptr, &term);
  sigaction(SIGINT, nullptr, &intr);
  if (task_count() != g_tasks_before) _exit(90);
  if (term.sa_handler != SIG_DFL || intr.sa_handler != SIG_DFL) _exit(91);
}

TEST(RuntimeProcess, ForeignHeaderExitsTwoBeforeAnyThread) {
  vt_test::TempDir dir;
  const std::string log = dir.file("other.csv");
  const std::string contents = "when,what\n1,2\n";
  vt_test::write_file(log, contents);
  EXPECT_EXIT(
      {
        std::atexit(check_nothing_started);
        g_tasks_before = task_count();
        g_opts.logging_path = log;
        nc_start_common(nullptr, 0);
        _exit(4);
      },
      ::testing::ExitedWithCode(2),
      "error: logging file .*other.csv exists with different header 'when,what', expected '" + kHeader +
          "'; refusing to append/truncate");
  EXPECT_EQ(vt_test::read_file(log), contents);
}

TEST(Runtime, NeitherLogNorScreenshotStartsNothing) {
  g_opts.logging_path.clear();
  g_opts.screenshot_path.clear();
  const int threads = task_count();
  nc_start_common(nullptr, 0);
  struct sigaction term{};
  sigaction(SIGTERM, nullptr, &term);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
  EXPECT_EQ(g_nc_wait[0], -1);
  EXPECT_EQ(g_nc_wait[1], -1);
  EXPECT_EQ(task_count(), threads);
}

// ---- The capture at 2 seconds, in a process of its own ----------------------

struct CaptureCase {
  const char* name;
  unsigned long background;  // 0: the window stays black
  int verbosity;
  bool logging;
  int status;
  std::string err;  // standard error, with PATH for the screenshot path
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureProcessTest : public ::testing::TestWithParam<CaptureCase> {};

[[noreturn]] void start_with_window(const CaptureCase& c, const std::string& shot, const std::string& log) {
  XCloseDisplay(nullptr);
  memplat_reset();
  Display* display = XOpenDisplay(nullptr);
  const Window window = XCreateSimpleWindow(display, NCXRootWindow(display, 0), 0, 0, 64, 48, 0, 0, c.background);
  XMapWindow(display, window);
  g_opts.screenshot_path = shot;
  g_opts.verbosity = c.verbosity;
  g_opts.interval_s = 0.5;
  if (c.logging) g_opts.logging_path = log;
  nc_start_common(display, window);
  for (int i = 0; i < 60; ++i) sleep(1);
  _exit(3);
}

TEST_P(CaptureProcessTest, CapturesAtTwoSecondsAndEnds) {
  const CaptureCase& c = GetParam();
  vt_test::TempDir dir;
  const std::string shot = dir.file("shots/w.png");
  const std::string log = dir.file("s.csv");
  std::string err = c.err;
  if (const size_t at = err.find("PATH"); at != std::string::npos) err.replace(at, 4, shot);
  EXPECT_EXIT(start_with_window(c, shot, log), ::testing::ExitedWithCode(c.status), ::testing::Eq(err));

  struct stat st{};
  EXPECT_EQ(stat(shot.c_str(), &st) == 0, c.status == 0);
  if (!c.logging) {
    EXPECT_NE(stat(log.c_str(), &st), 0) << "no log without --logging";
    return;
  }
  const auto lines = lines_of(vt_test::read_file(log));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), kHeader);
  // Rows at 0, 0.5, 1.0 and 1.5 s on time; a slow machine may skip some, never add.
  EXPECT_LE(lines.size(), 6u);
  for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_THAT(lines[i], MatchesRegex(".*Z,ventolo,sample,.*"));
  EXPECT_THAT(lines.back(), MatchesRegex(".*Z,ventolo,shutdown,,"));
}

INSTANTIATE_TEST_SUITE_P(
    Sampler, CaptureProcessTest,
    ::testing::Values(CaptureCase{"written", 0x336699, 0, false, 0, "screenshot written to PATH\n"},
                      CaptureCase{"quiet", 0x336699, -1, false, 0, ""},
                      CaptureCase{"withLog", 0x336699, 1, true, 0, "screenshot written to PATH\n"},
                      CaptureCase{"black", 0, 0, true, 1, "error: screenshot is solid black after retries\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
