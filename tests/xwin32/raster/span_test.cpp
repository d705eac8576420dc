// The span writer: raster operations, clip regions, and safety at any coordinates.
#include "grid.h"
#include "support/case_names.h"

#include "xwin32/raster/surface.h"

#include <climits>

namespace {

using raster::Rop2;
using namespace raster_test;

struct RopCase {
  Rop2 rop;
  uint32_t dst;
  uint32_t color;
  uint32_t want;
};

void PrintTo(const RopCase& c, std::ostream* os) {
  *os << "rop " << int(c.rop) << " dst " << std::hex << c.dst << " color " << c.color;
}

class RopTest : public testing::TestWithParam<RopCase> {};

TEST_P(RopTest, CombinesColourAndBuffer) {
  const RopCase& c = GetParam();
  Grid g(3, 1, c.dst);
  raster::write_span(g.canvas(c.rop), c.color, 0, 1, 2);
  EXPECT_EQ(g.at(1, 0), c.want);
  EXPECT_EQ(g.at(0, 0), c.dst);
  EXPECT_EQ(g.at(2, 0), c.dst);
}

const char* rop_name(Rop2 rop) {
  const char* const kNames[] = {"black", "nop", "xor_pen", "not_dst", "white", "copy"};
  return kNames[static_cast<int>(rop)];
}

INSTANTIATE_TEST_SUITE_P(AllModes, RopTest,
                         testing::Values(RopCase{Rop2::black, 0x808080, 0x123456, 0},
                                         RopCase{Rop2::nop, 0x808080, 0x123456, 0x808080},
                                         RopCase{Rop2::xor_pen, 0x808080, 0x123456, 0x92B4D6},
                                         RopCase{Rop2::not_dst, 0x808080, 0x123456, 0x7F7F7F},
                                         RopCase{Rop2::white, 0x808080, 0x123456, 0xFFFFFF},
                                         RopCase{Rop2::copy, 0x808080, 0x123456, 0x123456},
                                         // The byte above the pixel never leaks into the buffer.
                                         RopCase{Rop2::copy, 0, 0xFF123456, 0x123456},
                                         RopCase{Rop2::xor_pen, 0, 0xFF123456, 0x123456}),
                         [](const auto& info) {
                           const RopCase& c = info.param;
                           return rop_name(c.rop) + ("_" + vt_test::fields_name({{"dst", c.dst}, {"pen", c.color}}));
                         });

TEST(SpanWriter, ClipRegionLetsThroughOnlyItsRectangles) {
  Grid g(8, 3);
  Region clip({{1, 0, 3, 3}, {5, 1, 7, 2}});
  for (int y = 0; y < 3; ++y) raster::write_span(g.canvas(Rop2::copy, &clip.r), kInk, y, 0, 8);
  EXPECT_PICTURE(g, art({".##.....",
                         ".##..##.",
                         ".##....."}));
}

TEST(SpanWriter, EmptyClipWritesNothing) {
  Grid g(4, 2);
  Region empty({});
  raster::write_span(g.canvas(Rop2::copy, &empty.r), kInk, 0, 0, 4);
  EXPECT_PICTURE(g, art({"....", "...."}));
  EXPECT_TRUE(raster::visible_bounds(g.canvas(Rop2::copy, &empty.r)).empty());
}

TEST(SpanWriter, ExtremeCoordinatesStayInsideTheBuffer) {
  Grid g(4, 2);
  const raster::Canvas c = g.canvas();
  raster::write_span(c, kInk, -1, 0, 4);
  raster::write_span(c, kInk, 2, 0, 4);
  raster::write_span(c, kInk, INT64_MIN / 2, INT64_MIN / 2, INT64_MAX / 2);
  raster::write_span(c, kInk, 1, 3, 1);  // reversed: empty
  raster::write_span(c, kInk, 0, INT64_MIN / 2, INT64_MAX / 2);
  EXPECT_PICTURE(g, art({"####", "...."}));
  EXPECT_TRUE(g.guards_intact());
}

// Ends just past 32 bits: cut to an int they would wrap back onto the
// surface (or in front of its row) instead of staying off it.
TEST(SpanWriter, EndsBeyondThirtyTwoBitsDoNotWrapOntoTheSurface) {
  constexpr int64_t k32 = int64_t(1) << 32;
  struct Case {
    int64_t x0, x1;
    const char* row;
  };
  const Case cases[] = {
      {k32 + 1, k32 + 3, "...."},   // far right, would wrap to columns 1..3
      {k32 - 2, k32 + 2, "...."},   // far right, would start in front of the row
      {-k32 + 1, -k32 + 3, "...."}, // far left
      {-k32, 2, "##.."},            // from far left into the surface
      {1, k32 + 1, ".###"},         // from the surface to far right
  };
  for (const Case& c : cases) {
    Grid g(4, 2);
    raster::write_span(g.canvas(), kInk, 1, c.x0, c.x1);
    EXPECT_EQ(g.picture(), art({"....", c.row})) << c.x0 << ".." << c.x1;
    EXPECT_TRUE(g.guards_intact());
  }
}

TEST(FillRect, IgnoresTheRasterOperationButNotTheClip) {
  Grid g(6, 4, kPaper);
  Region clip({{0, 0, 4, 4}});
  raster::fill_rect(g.canvas(Rop2::xor_pen, &clip.r), kInk, raster::Box{1, 1, 6, 3});
  EXPECT_PICTURE(g, art({"oooooo",
                         "o###oo",
                         "o###oo",
                         "oooooo"}));
}

TEST(FillRect, RightAndBottomAreExclusive) {
  Grid g(20, 16);
  raster::fill_rect(g.canvas(), kInk, raster::Box{10, 10, 15, 13});
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(g.at(x, y) == kInk, x >= 10 && x <= 14 && y >= 10 && y <= 12) << x << "," << y;
    }
  }
}

TEST(SetPixel, IgnoresTheRasterOperation) {
  Grid g(3, 1, kPaper);
  raster::set_pixel(g.canvas(Rop2::not_dst), kInk, raster::Point{1, 0});
  raster::set_pixel(g.canvas(Rop2::not_dst), kInk, raster::Point{INT32_MIN, INT32_MAX});
  EXPECT_PICTURE(g, art({"o#o"}));
  EXPECT_TRUE(g.guards_intact());
}

}  // namespace
