// A console report that cannot reach standard output is a failed run, not a
// silent success: the binary says why on standard error and exits 1.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "support/test_support.h"

namespace {

vt_test::ProcessResult run_to_full_disk(const std::string& args) {
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;
  return vt_test::run_process({"sh", "-c", "exec \"$0\" " + args + " > /dev/full", vt_test::ventolo_binary()}, opts);
}

TEST(ReportOutput, FullDiskFailsTheRun) {
  for (const char* args : {"--logic mock", "--logic selftest", "--selftest"}) {
    vt_test::ProcessResult r = run_to_full_disk(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("ventolo: error: cannot write the report: No space left on device\n"), std::string::npos)
        << args << ": " << r.err;
  }
}

// Help, version and the theme list (of the common options, printed before any report, and
// of the console run) are lost the same way, and the message says which was lost.
TEST(ReportOutput, FullDiskFailsHelpVersionAndThemeList) {
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"--help", "ventolo: error: cannot write the help text: No space left on device\n"},
      {"-h --bogus", "ventolo: error: cannot write the help text: No space left on device\n"},
      {"--version", "ventolo: error: cannot write the version text: No space left on device\n"},
      {"--theme", "ventolo: error: cannot write the theme list: No space left on device\n"},
      {"--quiet --theme --help", "ventolo: error: cannot write the theme list: No space left on device\n"},
      // The console run's own help and version.
      {"--logic run --help", "ventolo: error: cannot write the help text: No space left on device\n"},
      {"--logic run -h --bogus", "ventolo: error: cannot write the help text: No space left on device\n"},
      {"--logic run --version", "ventolo: error: cannot write the version text: No space left on device\n"},
  };
  for (const auto& c : cases) {
    vt_test::ProcessResult r = run_to_full_disk(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // An error goes to standard error alone, so a full standard output changes nothing.
  vt_test::ProcessResult r = run_to_full_disk("--theme=nope");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("error: unknown theme 'nope'\n")) << r.err;
}

// A reader that takes only the first line still gets it, and the run still succeeds.
TEST(ReportOutput, HelpIntoAReaderOfOneLine) {
  vt_test::ProcessResult r =
      vt_test::run_process({"sh", "-c", "\"$0\" --help | head -1", vt_test::ventolo_binary()});
  EXPECT_EQ(r.out, "usage: ventolo [common options] [app options]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A pipe nobody reads any more ends the program by SIGPIPE, as it always has,
// rather than by a message of its own.
TEST(ReportOutput, HelpIntoAClosedPipeEndsBySigpipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const std::string binary = vt_test::ventolo_binary();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    dup2(fds[1], 1);
    execl(binary.c_str(), binary.c_str(), "--help", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
}

TEST(ReportOutput, FailedRunKeepsItsOwnStatusAndMessage) {
  // Nothing to print, so nothing is lost: the usage error stands alone.
  vt_test::ProcessResult r = run_to_full_disk("--logic run --bogus");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ventolo: unknown option --bogus\n");
}

TEST(ReportOutput, WrittenReportStillSucceeds) {
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;
  vt_test::ProcessResult r = vt_test::run_process({vt_test::ventolo_binary(), "--logic", "mock"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("example fans, nothing was read\n"), std::string::npos);
}

}  // namespace
