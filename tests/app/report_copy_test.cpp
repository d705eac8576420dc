// The window mode's copy of its reports on standard output and of its
// diagnostics on standard error, each case in a child process whose streams
// are pipes: one nobody reads, one read slowly to the end, one whose reader
// has gone, and one pipe that both streams share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/report_copy.h"
#include "toolkit/say.h"
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// Makes a new pipe the child's stream `fd`; returns its read end.
int pipe_as(int fd) {
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], fd) < 0) _exit(90);
  close(fds[1]);
  return fds[0];
}

int pipe_as_stdout() { return pipe_as(STDOUT_FILENO); }

// Everything that arrives on `reader` until its writers are gone, taken slowly.
std::thread read_slowly(int reader, std::string& arrived) {
  return std::thread([reader, &arrived] {
    char buffer[8192];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0; usleep(200))
      arrived.append(buffer, static_cast<size_t>(n));
  });
}

Result report(std::string out, std::vector<std::string> err = {}) {
  Result r;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// The first report goes to the writer, who is stuck after the pipe's first
// 64 KiB; the next two would pass the bound on what may wait and are dropped
// at once. The close gives up on the reader and counts all three.
TEST(ReportCopy, ReportsBeyondTheBoundAreDroppedAndCountedOnceAtTheEnd) {
  EXPECT_EXIT(
      {
        const int reader = pipe_as_stdout();
        report_copy_start();
        for (int i = 0; i < 3; ++i) report_copy(report(std::string(size_t{5} << 20, 'x')));
        const bool drained = report_copy_finish();
        close(reader);
        _exit(drained ? 0 : 7);
      },
      ::testing::ExitedWithCode(7), "^ventolo: standard output was not read: 3 of 3 reports not written\n$");
}

// The bound holds back texts behind others, never the only one: a report
// larger than it reaches a file whole, and nothing is said. Status 7: the end
// found the stream not drained.
TEST(ReportCopy, OneReportBeyondTheBoundGoesOutWhole) {
  vt_test::TempDir dir;
  const std::string path = dir.file("report.txt");
  const std::string big = std::string(size_t{9} << 20, 'x') + "\n";
  EXPECT_EXIT(
      {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(90);
        report_copy_start();
        report_copy(report(big));
        _exit(report_copy_finish() ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "^$");
  const std::string written = vt_test::read_file(path);
  EXPECT_EQ(written.size(), 9437185u);
  EXPECT_TRUE(written == big) << "the bytes written differ from the report";
}

// A reader that takes its time still gets every byte, in order, and nothing
// is said. Status 8: what arrived differs from what was shown.
TEST(ReportCopy, AReaderThatKeepsReadingGetsEveryReport) {
  EXPECT_EXIT(
      {
        const int reader = pipe_as_stdout();
        std::string arrived;
        std::thread slow = read_slowly(reader, arrived);
        report_copy_start();
        std::string expected;
        for (int i = 0; i < 200; ++i) {
          const std::string out = std::string(20000, static_cast<char>('a' + i % 26)) + "\n";
          report_copy(report(out));
          expected += out;
        }
        const bool drained = report_copy_finish();
        close(STDOUT_FILENO);
        slow.join();
        if (arrived != expected) _exit(8);
        _exit(drained ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// The reader has gone: the diagnostics of each run still come at once, and
// the failed copy is said once, with the count, at the end.
TEST(ReportCopy, AFailedWriteIsSaidOnceWithTheCount) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);  // as window mode has it
        close(pipe_as_stdout());
        report_copy_start();
        report_copy(report("first\n", {"ventolo: error: one"}));
        report_copy(report("second\n", {"ventolo: error: two"}));
        _exit(report_copy_finish() ? 0 : 7);
      },
      ::testing::ExitedWithCode(0),
      "^ventolo: error: one\nventolo: error: two\n"
      "ventolo: error: cannot write the report: Broken pipe \\(2 of 2 reports not written\\)\n$");
}

// Diagnostics wait for a standard error that nobody reads no more than reports
// wait for standard output: every call returns at once, standard output gets
// every report meanwhile, and the end gives up on standard error. Status 9: a
// call waited (the watchdog); 8: a report went missing.
TEST(ReportCopy, AStandardErrorNobodyReadsHoldsUpNothing) {
  EXPECT_EXIT(
      {
        signal(SIGALRM, [](int) { _exit(9); });
        alarm(20);
        const int err_reader = pipe_as(STDERR_FILENO);  // never read
        if (fcntl(err_reader, F_SETPIPE_SZ, 4096) <= 0) _exit(91);
        const int out_reader = pipe_as_stdout();
        std::string arrived;
        std::thread slow = read_slowly(out_reader, arrived);
        report_copy_start();
        std::string expected;
        for (int i = 0; i < 100; ++i) {
          const std::string out = "report " + std::to_string(i) + "\n";
          report_copy(report(out, {"ventolo: error: " + std::string(1000, 'e')}));
          nc_say("ventolo: error: " + std::string(1000, 's'));
          expected += out;
        }
        const bool drained = report_copy_finish();
        close(STDOUT_FILENO);
        slow.join();
        if (arrived != expected) _exit(8);
        _exit(drained ? 7 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Both streams on one pipe (2>&1): a report longer than one write is never cut
// by a diagnostic, and each run's diagnostics follow its report.
TEST(ReportCopy, TextsOnASharedPipeStayWholeAndInOrder) {
  EXPECT_EXIT(
      {
        const int reader = pipe_as_stdout();
        if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(90);
        std::string arrived;
        std::thread slow = read_slowly(reader, arrived);
        report_copy_start();
        std::string expected;
        for (int i = 0; i < 3; ++i) {
          const std::string out = std::string(20000, static_cast<char>('a' + i)) + "\n";
          const std::string err = "ventolo: error: run " + std::to_string(i);
          report_copy(report(out, {err}));
          expected += out + err + "\n";
        }
        const bool drained = report_copy_finish();
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        slow.join();
        if (arrived != expected) _exit(8);
        _exit(drained ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
