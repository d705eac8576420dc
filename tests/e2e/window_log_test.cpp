// The window's sample log where the file system or another run gets in the way: a full
// disk (a small tmpfs in the program's own mount namespace), and a console run and a
// window run that open one new log at the same time, in either order.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/console_log.h"
#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

const std::string kWindowHeader = "timestamp,app,event,max_temp_millic,battery_percent";
const std::string kConsoleHeader = kConsoleLogHeader;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A whole window log: its header, sample rows, and the shutdown row last.
::testing::AssertionResult is_whole_window_log(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  if (text.empty() || text.back() != '\n') return ::testing::AssertionFailure() << "no newline at the end: " << text;
  if (lines[0] != kWindowHeader) return ::testing::AssertionFailure() << "first line '" << lines[0] << "'";
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!is_log_row(lines[i], i + 1 == lines.size() ? "shutdown" : "sample"))
      return ::testing::AssertionFailure() << "line " << i + 1 << ": '" << lines[i] << "'";
  }
  return ::testing::AssertionSuccess();
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Waits until `ready` holds, for at most `seconds`.
template <typename Ready>
bool wait_until(Ready ready, double seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pause_ms(1);
  }
  return true;
}

// ---- A full disk ----------------------------------------------------------------------

enum class Ending { kClose, kSigterm, kScreenshot };

void PrintTo(Ending ending, std::ostream* os) {
  *os << (ending == Ending::kClose ? "close_request" : ending == Ending::kSigterm ? "sigterm" : "screenshot");
}

// A process that keeps the program's mount namespace, and with it the small file system,
// after the program has ended, so that the test can still read the log there.
class NamespaceKeeper {
 public:
  explicit NamespaceKeeper(std::string pid_file) : pid_file_(std::move(pid_file)) {}
  ~NamespaceKeeper() {
    if (const int p = pid(); p > 0) kill(p, SIGKILL);
  }
  NamespaceKeeper(const NamespaceKeeper&) = delete;
  NamespaceKeeper& operator=(const NamespaceKeeper&) = delete;

  // Shell commands, run in that namespace, that start the keeper.
  std::string start() const { return "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > " + quoted(pid_file_); }
  // `path` as the namespace has it.
  std::string seen(const std::string& path) const { return "/proc/" + std::to_string(pid()) + "/root" + path; }

 private:
  int pid() const {
    const std::string text = vt_test::read_file(pid_file_);
    return text.empty() ? -1 : std::stoi(text);
  }
  std::string pid_file_;
};

// A window log of header and rows exactly `room` bytes short of the 4096-byte page, so
// that on a file system with no page left the next row, the shortest included, can only
// be written in part.
std::string log_filling_a_page_but(size_t room) {
  const std::string start = "2024-05-01T12:00:00Z,ventolo,sample,45000,";
  std::string text = kWindowHeader + "\n";
  const size_t end = 4096 - room;
  while (text.size() + 2 * (start.size() + 3) <= end) text += start + "80\n";
  // The last row takes up what is left, in the digits of its second value.
  return text + start + std::string(end - text.size() - start.size() - 1, '8') + "\n";
}

class FullDiskLogTest : public WindowTest, public ::testing::WithParamInterface<Ending> {};

// The log fills its tmpfs but for 20 bytes, and a filler takes every page left, so each
// row fails part-way. The first lost row is said once, in the console's words; once the
// filler is gone the log goes on with whole rows; and the run ends with status 2.
TEST_P(FullDiskLogTest, ALostRowIsSaidOnceAndTheRunEndsWithStatusTwo) {
  vt_test::TempDir mnt;  // a tmpfs of two pages over it, in the program's namespace only
  if (std::string why = vt_test::private_mount_unavailable(mnt.path()); !why.empty()) GTEST_SKIP() << why;
  vt_test::TempDir out;
  const std::string log = mnt.file("c.csv");
  const std::string before = log_filling_a_page_but(20);
  vt_test::write_file(out.file("before.csv"), before);
  NamespaceKeeper keeper(out.file("keeper"));
  const std::string setup = "mount -t tmpfs -o size=8k none " + quoted(mnt.path()) + " && cp " +
                            quoted(out.file("before.csv")) + " " + quoted(log) + " && { cat /dev/zero > " +
                            quoted(mnt.file("filler")) + " 2>/dev/null; " + keeper.start() + "; }";
  const std::string shot = out.file("shot.png");
  std::vector<std::string> args = {"--logging", log, "--interval", "0.1"};
  if (GetParam() == Ending::kScreenshot) args.insert(args.end(), {"--screenshot", shot});
  ASSERT_NO_FATAL_FAILURE(launch(args, {}, {}, {}, setup));
  // Rows are tried from the start on; by now a few have failed.
  pause_ms(500);
  const std::string lost = "ventolo: error: cannot write logging file " + log + ": No space left on device\n";

  if (GetParam() == Ending::kScreenshot) {
    // The disk stays full: the shutdown row is lost as well, and nothing more is said.
    const vt_test::ProcessResult& r = app_->finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, lost + "screenshot written to " + shot + "\n");
    EXPECT_EQ(vt_test::read_file(keeper.seen(log)), before) << "a part of a row stayed";
    return;
  }
  EXPECT_EQ(vt_test::read_file(keeper.seen(log)), before) << "a part of a row stayed";
  ASSERT_TRUE(std::filesystem::remove(keeper.seen(mnt.file("filler"))));
  ASSERT_TRUE(wait_until([&] { return lines_of(vt_test::read_file(keeper.seen(log))).size() > lines_of(before).size() + 1; }))
      << "the log did not go on once there was room";
  const vt_test::ProcessResult* r = nullptr;
  if (GetParam() == Ending::kSigterm) {
    ASSERT_EQ(kill(app_->pid(), SIGTERM), 0);
    r = &app_->finish();
  } else {
    r = &close_window();
  }
  EXPECT_EQ(r->status, 2);
  EXPECT_EQ(r->err, lost);
  const std::string after = vt_test::read_file(keeper.seen(log));
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_TRUE(is_whole_window_log(after));
}

INSTANTIATE_TEST_SUITE_P(Endings, FullDiskLogTest,
                         ::testing::Values(Ending::kClose, Ending::kSigterm, Ending::kScreenshot),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return ::testing::PrintToString(info.param);
                         });

// ---- Two runs on one new log ------------------------------------------------------------

// Whether process `pid` holds `path` open for appending: it has made its first look at
// the log and opened it, and next it takes the rows' lock.
bool appending_to(int pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) != path) continue;
    std::istringstream info(vt_test::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" +
                                               entry.path().filename().string()));
    for (std::string name, value; info >> name >> value;) {
      if (name != "flags:") continue;
      const int flags = std::stoi(value, nullptr, 8);
      if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_APPEND) != 0) return true;
    }
  }
  return false;
}

std::string refusal(const std::string& log, const std::string& found, const std::string& expected) {
  return "logging file " + log + " exists with different header '" + found + "', expected '" + expected +
         "'; refusing to append/truncate\n";
}

class HeaderRaceTest : public WindowTest {
 protected:
  // The barrier: the test holds the rows' lock of an empty log, so that each run that
  // looks at it finds no header and waits at the lock; the run to go second is stopped
  // there, and goes on once the first has written its header and rows.
  void SetUp() override {
    WindowTest::SetUp();
    vt_test::write_file(log_, "");
    barrier_ = open(log_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(barrier_, 0);
    ASSERT_EQ(flock(barrier_, LOCK_EX), 0);
  }
  void TearDown() override { release_barrier(); }
  void release_barrier() {
    if (barrier_ >= 0) close(barrier_);
    barrier_ = -1;
  }
  // Stops `pid` once it waits at the lock.
  void stop_at_the_lock(int pid) {
    ASSERT_TRUE(wait_until([&] { return appending_to(pid, log_); })) << "the run never opened the log";
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
  }

  vt_test::TempDir dir_;
  const std::string log_ = dir_.file("new.csv");
  int barrier_ = -1;
};

// The window's run found the log empty and waits; the console run writes its header and
// rows meanwhile. The window must then refuse the log, as it refuses any console log.
TEST_F(HeaderRaceTest, ConsoleFirstTheWindowRefusesTheLog) {
  app_ = std::make_unique<Ventolo>(server_.display(), std::vector<std::string>{"--logging", log_});
  const int window_pid = app_->pid();
  ASSERT_GT(window_pid, 0);
  ASSERT_NO_FATAL_FAILURE(stop_at_the_lock(window_pid));
  release_barrier();
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;
  const vt_test::ProcessResult console =
      vt_test::run_process({vt_test::ventolo_binary(), "--logic", "run", "--logging", log_}, opts);
  EXPECT_EQ(console.status, 0) << console.err;
  ASSERT_EQ(kill(window_pid, SIGCONT), 0);
  // A window that goes on regardless is closed, so that its status shows.
  wait_until([&] { return app_->ended() || x_->find_window(kTitle, 0.05) != 0; });
  if (!app_->ended()) x_->close_request(x_->find_window(kTitle));
  const vt_test::ProcessResult& window = app_->finish();
  EXPECT_EQ(window.status, 2);
  EXPECT_EQ(window.err, "error: " + refusal(log_, kConsoleHeader, kWindowHeader));
  const std::vector<std::string> lines = lines_of(vt_test::read_file(log_));
  ASSERT_EQ(lines.size(), 3u) << vt_test::read_file(log_);
  EXPECT_EQ(lines[0], kConsoleHeader);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(",,,")) << lines[i];
}

// The console run found the log empty and waits; the window writes its header and rows
// meanwhile. The console run must then refuse the log, and the window's log stays whole.
TEST_F(HeaderRaceTest, WindowFirstTheConsoleRunRefusesTheLog) {
  Ventolo console(server_.display(), {"--logic", "run", "--logging", log_}, {{"DISPLAY", std::nullopt}});
  const int console_pid = console.pid();
  ASSERT_GT(console_pid, 0);
  ASSERT_NO_FATAL_FAILURE(stop_at_the_lock(console_pid));
  release_barrier();
  ASSERT_NO_FATAL_FAILURE(launch({"--logging", log_, "--interval", "0.2"}));
  ASSERT_TRUE(wait_until([&] { return lines_of(vt_test::read_file(log_)).size() >= 2; }));
  ASSERT_EQ(kill(console_pid, SIGCONT), 0);
  const vt_test::ProcessResult& run = console.finish();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ventolo: error: " + refusal(log_, kWindowHeader, kConsoleHeader));
  const vt_test::ProcessResult& window = close_window();
  EXPECT_EQ(window.status, 0) << window.err;
  EXPECT_TRUE(is_whole_window_log(vt_test::read_file(log_)));
}

}  // namespace
}  // namespace vt_e2e
