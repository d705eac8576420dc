// The harness's own readback and PNG reading, so that a window test failing
// points at ventolo rather than at the tools that watch it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/test_support.h"
#include "toolkit/png.h"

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

TEST(HarnessTest, PngReaderReturnsTheWrittenPixels) {
  vt_test::TempDir dir;
  // Wide enough for more than one stored block.
  const int width = 200, height = 120;
  std::vector<uint8_t> rgb_bytes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      rgb_bytes.push_back(static_cast<uint8_t>(x));
      rgb_bytes.push_back(static_cast<uint8_t>(y));
      rgb_bytes.push_back(static_cast<uint8_t>(x ^ y));
    }
  std::string error;
  ASSERT_TRUE(nc_write_png_rgb(dir.file("a.png"), width, height, rgb_bytes, error)) << error;
  Image img;
  std::string why;
  ASSERT_TRUE(read_png(dir.file("a.png"), img, why)) << why;
  ASSERT_EQ(img.width, width);
  ASSERT_EQ(img.height, height);
  EXPECT_EQ(img.at(0, 0), rgb(0, 0, 0));
  EXPECT_EQ(img.at(199, 119), rgb(199, 119, 199 ^ 119));
  EXPECT_EQ(img.at(7, 100), rgb(7, 100, 7 ^ 100));

  vt_test::write_file(dir.file("cut.png"), vt_test::read_file(dir.file("a.png")).substr(0, 5000));
  EXPECT_FALSE(read_png(dir.file("cut.png"), img, why));
}

}  // namespace
}  // namespace vt_e2e
