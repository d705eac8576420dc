// A console report that cannot reach standard output is a failed run, not a
// silent success: the binary says why on standard error and exits 1.
#include <gtest/gtest.h>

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
