// The child-process registry with real child processes.
#include <gtest/gtest.h>

#include <csignal>
#include <climits>
#include <sys/wait.h>
#include <unistd.h>

#include "xwin32/xlib.h"

namespace {

// A child that waits until its pipe is closed, then exits with `code`.
class Child {
 public:
  // The parent keeps only the write end. Nothing is ever written; closing that end is the signal
  // to exit.
  explicit Child(int code) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its own copy of the write end, or its read would never see end of
      // file.
      close(fds[1]);
      char byte;
      // End of file returns 0 and ends the loop; only a failed read, such as an interrupted one,
      // is repeated.
      while (read(fds[0], &byte, 1) < 0) {
      }
      // Leaves without running the exit handlers or flushing the stdio buffers copied from the
      // test process.
      _exit(code);
    }
    close(fds[0]);
    release_fd_ = fds[1];
  }
  ~Child() {
    release();
    // Reap it if the test did not, so no zombie outlives the test.
    if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
  }
  pid_t pid() const { return pid_; }
  void release() {
    if (release_fd_ >= 0) close(release_fd_);
    // Marks the pipe as closed, so the destructor's call after a test's own release does nothing.
    release_fd_ = -1;
  }
  // Blocks until the child has ended, leaving it for the registry to reap.
  void wait_until_ended() const {
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable; a wait interrupted by a signal is retried.
    while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

TEST(ChildRegistryTest, RunningThenExitedWithTruncatedStatus) {
  Child child(300);
  nc_win32_register_child(child.pid(), nullptr);
  // A marker value: finding -7 afterwards shows that the call did not write a status.
  int status = -7;
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), 0) << "still running";
  EXPECT_EQ(status, -7);
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), 0) << "and still registered";

  child.release();
  // Without this wait the next query could run before the exit and still return 0.
  child.wait_until_ended();
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), child.pid());
  // 300 is 256 + 44, and only the low eight bits survive.
  EXPECT_EQ(status, 44) << "300 AND 0xFF";
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), -1) << "reaped once only";
}

TEST(ChildRegistryTest, ExitCodeZeroIsAnEndNotRunning) {
  Child child(0);
  nc_win32_register_child(child.pid(), nullptr);
  child.release();
  child.wait_until_ended();
  int status = -7;
  // The end is told by the returned pid, since a status of 0 alone could be mistaken for the
  // "still running" result.
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), child.pid());
  EXPECT_EQ(status, 0);
}

TEST(ChildRegistryTest, UnregisteredPidIsUntouched) {
  Child child(5);
  int status = -7;
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), -1);
  EXPECT_EQ(status, -7);
  child.release();
  child.wait_until_ended();
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), -1) << "the registry reaps only its own children";
  int raw = 0;
  // This succeeds only if the registry has left the child unreaped.
  ASSERT_EQ(waitpid(child.pid(), &raw, 0), child.pid());
  EXPECT_EQ(WEXITSTATUS(raw), 5);
}

TEST(ChildRegistryTest, KilledChildReportsStatusOne) {
  Child child(9);
  nc_win32_register_child(child.pid(), nullptr);
  EXPECT_EQ(nc_win32_kill_child(child.pid()), 0);
  child.wait_until_ended();
  int status = -7;
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), child.pid());
  // A kill through the registry gives 1, not 128 + SIGKILL.
  EXPECT_EQ(status, 1);
}

TEST(ChildRegistryTest, OtherFatalSignalsReportTheShellStatus) {
  Child child(9);
  nc_win32_register_child(child.pid(), nullptr);
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  child.wait_until_ended();
  int status = -7;
  EXPECT_EQ(nc_win32_child_exited(child.pid(), &status), child.pid());
  // SIGTERM is 15, so this is 143.
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(ChildRegistryTest, KillOfAnUnregisteredPid) {
  Child child(9);
  // The child was neither registered nor released, so only this kill can end it and let the
  // blocking waitpid return.
  EXPECT_EQ(nc_win32_kill_child(child.pid()), 0);
  int raw = 0;
  ASSERT_EQ(waitpid(child.pid(), &raw, 0), child.pid());
  EXPECT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(nc_win32_kill_child(INT_MAX), -1) << "no such process";
}

TEST(ChildRegistryTest, PidsThatNameProcessGroupsAreRefused) {
  // kill(0) and kill(-1) would reach this test's own group or every process.
  for (int32_t pid : {0, -1, -getpgrp()}) {
    // Registration gives no result to check; the -1 from the query below shows that the pid was
    // not taken in.
    nc_win32_register_child(pid, nullptr);
    EXPECT_EQ(nc_win32_kill_child(pid), -1) << pid;
    int status = -7;
    EXPECT_EQ(nc_win32_child_exited(pid, &status), -1) << pid;
    EXPECT_EQ(status, -7);
  }
}

}  // namespace
