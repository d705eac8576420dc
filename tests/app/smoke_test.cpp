/*
 * Runs the binary with no arguments and DISPLAY set to nullopt, expecting status 0.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(Binary, RunsAndExitsZero) {
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;
  auto r = vt_test::run_process({vt_test::ventolo_binary()}, opts);
  EXPECT_EQ(r.status, 0);
}
