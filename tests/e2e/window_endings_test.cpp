// How the real window program ends when what surrounds it fails: standard descriptors
// closed at the start, a standard error nobody reads when the X server goes away, and a
// log FIFO whose reader stops reading when a stop signal or the close request comes.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A descriptor closed before the start must not take the first file or socket opened:
// with standard output closed the X connection got its number, the report went into it,
// and the window hung before its screenshot.
TEST(ClosedDescriptorTest, TheScreenshotIsWrittenWithAStandardStreamClosed) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  // The console program hands its descriptors to the window program; the window program
  // started on its own makes sure of them too.
  const std::string programs[] = {vt_test::ventolo_binary(), VT_WINDOW_BINARY};
  for (const std::string& program : programs) {
    for (const char* closed : {">&-", "2>&-", "<&- >&- 2>&-"}) {
      SCOPED_TRACE(program + " " + closed);
      vt_test::TempDir dir;
      vt_test::ProcessOptions opts;
      opts.env["DISPLAY"] = server.display();
      opts.timeout_seconds = 30;
      const vt_test::ProcessResult r = vt_test::run_process(
          {"/bin/sh", "-c", std::string("exec \"$@\" ") + closed, "sh", program, "--screenshot", dir.file("shot.png")},
          opts);
      EXPECT_EQ(r.status, 0) << r.err;
      Image shot;
      std::string why;
      EXPECT_TRUE(read_png(dir.file("shot.png"), shot, why)) << why;
    }
  }
}

// Runs ventolo with its standard error on `err_fd`, its standard output on /dev/null and
// files no larger than `file_limit` bytes (0: no limit), and returns its pid.
pid_t start_with_stderr(const std::string& display, const std::vector<std::string>& args, int err_fd,
                        rlim_t file_limit) {
  std::vector<std::string> words = {vt_test::ventolo_binary()};
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err_fd, 2);
    setenv("DISPLAY", display.c_str(), 1);
    vt_test::start_as_a_shell_does();
    if (file_limit > 0) {
      // A row past the limit then fails with EFBIG, as on a full disk: the program itself
      // keeps the limit's signal from ending it.
      const rlimit limit{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or -1 when it did not end within `seconds` (it is killed then).
int wait_for(pid_t pid, double seconds) {
  const auto start = Clock::now();
  int ws = 0;
  while (seconds_since(start) < seconds) {
    if (waitpid(pid, &ws, WNOHANG) == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &ws, 0);
  return -1;
}

// The server goes away. With standard error a pipe that is full and never read, the lost
// connection's line must not hold up the ending, whose shutdown row still goes in. With
// rows the log lost before, the lost rows decide the status.
TEST(LostServerTest, TheEndingIsHeldUpByNoReaderAndALostRowDecidesItsStatus) {
  struct Case {
    const char* what;
    bool stderr_full;
    rlim_t file_limit;
    int status;
  };
  const Case cases[] = {
      {"standard error full", true, 0, 1},
      {"rows past the file-size limit", false, 80, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << server.why();
    XSession x(server.display());
    vt_test::TempDir dir;
    int err[2];
    ASSERT_EQ(pipe2(err, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string filler(4096, 'f');
    while (c.stderr_full && write(err[1], filler.data(), filler.size()) > 0) {
    }
    // Blocking for the program, as a standard error is.
    fcntl(err[1], F_SETFL, 0);
    const pid_t pid =
        start_with_stderr(server.display(), {"--logging", dir.file("log.csv"), "--interval", "0.05"}, err[1],
                          c.file_limit);
    ASSERT_GT(pid, 0);
    ASSERT_NE(x.find_window(kTitle), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.kill_server();
    const int status = wait_for(pid, 20);
    std::string said;
    char buffer[4096];
    for (ssize_t n; !c.stderr_full && (n = read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    close(err[0]);
    close(err[1]);
    EXPECT_EQ(status, c.status) << "-1: it never ended; " << said;
    const std::vector<std::string> rows = lines_of(vt_test::read_file(dir.file("log.csv")));
    ASSERT_FALSE(rows.empty());
    if (c.file_limit == 0) {
      EXPECT_TRUE(is_log_row(rows.back(), "shutdown")) << rows.back();
    } else {
      EXPECT_NE(said.find("ventolo: error: cannot write logging file " + dir.file("log.csv") + ": File too large\n"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("ventolo: lost the connection to the X server\n"), std::string::npos) << said;
    }
  }
}

// A log FIFO whose reader holds it open and stops reading: once the pipe is full, the
// sampler's row waits for it, and neither a stop signal nor the close request may wait
// for that row for good. The rows not written are a logging error.
class StalledFifoTest : public WindowTest, public testing::WithParamInterface<const char*> {};

TEST_P(StalledFifoTest, TheEndingGivesUpOnTheRowWithinTheStallLimit) {
  vt_test::TempDir dir;
  const std::string fifo = dir.file("log.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  launch({"--logging", fifo, "--interval", "0.0005"});
  // Full once it holds most of the pipe's buffer and takes no more rows: they then wait.
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  int held = 0;
  int before = -1;
  auto steady_since = Clock::now();
  for (const auto start = Clock::now(); seconds_since(start) < 20;) {
    ioctl(reader, FIONREAD, &held);
    if (held != before) steady_since = Clock::now();
    before = held;
    if (held > capacity / 2 && seconds_since(steady_since) > 0.3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(held, capacity / 2) << "the log never filled its FIFO";
  const auto asked = Clock::now();
  if (std::string(GetParam()) == "sigterm") kill(app_->pid(), SIGTERM);
  else x_->close_request(win_);
  const vt_test::ProcessResult& r = app_->finish();
  const double took = seconds_since(asked);
  close(reader);
  EXPECT_EQ(r.status, 2) << r.err;
  // One second for the rows, one for each standard stream at most, and a margin.
  EXPECT_LT(took, 10.0);
  EXPECT_NE(r.err.find("ventolo: error: cannot write logging file " + fifo + ": "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Endings, StalledFifoTest, testing::Values("sigterm", "close_request"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace vt_e2e
