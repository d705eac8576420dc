// The window's copy of its reports on standard output when nobody reads it:
// `ventolo > fifo` with a reader that opened the FIFO and never reads. The
// window must go on repainting and answer its close request.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/logic.h"
#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

constexpr xcb_keysym_t kReturn = 0xff0d;
constexpr int kReturns = 40;

// ventolo with its standard output sent to `path`, run in the background; a
// run still going when the object dies is killed.
class RedirectedRun {
 public:
  RedirectedRun(const std::string& display, const std::string& path) {
    vt_test::ProcessOptions opts;
    for (const char* name : {"NACRE_THEME", "NACRE_ROUNDED", "NACRE_RENDER_MODE", "NACRE_NO_CACHE"})
      opts.env[name] = std::nullopt;
    opts.env["DISPLAY"] = display;
    opts.timeout_seconds = 30;
    runner_ = std::thread([this, opts, path] {
      result_ = vt_test::run_process(
          {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$1\" > \"$2\"", pid_file_, vt_test::ventolo_binary(), path},
          opts);
    });
  }
  ~RedirectedRun() {
    if (!runner_.joinable()) return;
    const std::string pid = vt_test::read_file(pid_file_);
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
    runner_.join();
  }
  RedirectedRun(const RedirectedRun&) = delete;
  RedirectedRun& operator=(const RedirectedRun&) = delete;

  const vt_test::ProcessResult& finish() {
    if (runner_.joinable()) runner_.join();
    return result_;
  }

 private:
  vt_test::TempDir dir_;
  const std::string pid_file_ = dir_.file("pid");
  std::thread runner_;
  vt_test::ProcessResult result_;
};

TEST_F(WindowTest, AStandardOutputNobodyReadsStopsNeitherRepaintsNorTheClose) {
  vt_test::TempDir dir;
  const std::string fifo = dir.file("out");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader that never reads, with the pipe shrunk to one page, so that a
  // few dozen reports fill it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);

  RedirectedRun run(server_.display(), fifo);
  win_ = x_->find_window(kTitle);
  ASSERT_NE(win_, 0u) << "no window; stderr: " << run.finish().err;
  frame_ = x_->settled(win_, first_frame_drawn);
  ASSERT_TRUE(first_frame_drawn(frame_));
  x_->focus(win_);

  click(kMockButton);
  const Image mock = changed_in(kStatus, frame_);
  for (int i = 0; i < kReturns; ++i) x_->key(kReturn);  // the example report again and again
  click(kReadButton);
  const Image after_read = changed_in(kStatus, mock);
  EXPECT_NE(after_read.crop(kStatus), mock.crop(kStatus)) << "the window stopped repainting";

  x_->close_request(win_);
  const vt_test::ProcessResult& r = run.finish();
  EXPECT_EQ(r.status, 0);
  // Launch, the click, the Returns and Read fans; most never fitted.
  const int reports = 2 + kReturns + 1;
  EXPECT_THAT(r.err, testing::MatchesRegex("ventolo: standard output was not read: [1-9][0-9]* of " +
                                           std::to_string(reports) + " reports not written\n"));

  // What did arrive is the reports in order, the last one perhaps cut off.
  std::string arrived;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<size_t>(n));
  close(reader);
  EXPECT_GE(arrived.size(), example_.size());
  const std::string expected = times(example_, reports - 1) + logic_run({}).out;
  EXPECT_EQ(arrived, expected.substr(0, arrived.size()));
}

}  // namespace
}  // namespace vt_e2e
