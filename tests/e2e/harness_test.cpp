// The harness's own readback, so that a window test failing
// points at ventolo rather than at the tools that watch it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

TEST(HarnessTest, ReadsBackAWindowOfItsOwn) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  XSession x(server.display());
  ASSERT_TRUE(x.ok());
  const xcb_window_t w = x.cover(30, 40, 50, 20);
  const Image img = x.settled(w);
  ASSERT_EQ(img.width, 50);
  ASSERT_EQ(img.height, 20);
  EXPECT_EQ(img.most_common({0, 0, 50, 20}), rgb(0x80, 0x80, 0x80));
  EXPECT_EQ(img.ink({0, 0, 50, 20}, rgb(0x80, 0x80, 0x80)), 0);
  const XSession::Geometry g = x.geometry(w);
  EXPECT_EQ(g.x, 30);
  EXPECT_EQ(g.y, 40);
  x.uncover(w);
  EXPECT_FALSE(x.window_exists(w));
}

}  // namespace
}  // namespace vt_e2e
