// Block copies, within one buffer and between two.
#include "grid.h"
#include "support/case_names.h"

#include <climits>

namespace {

using raster::Point;
using namespace raster_test;

// A buffer whose every pixel is distinct, so any misplaced word shows.
Grid numbered(int w, int h) {
  Grid g(w, h);
  for (int i = 0; i < w * h; ++i) g.px()[i] = static_cast<uint32_t>(i + 1);
  return g;
}

// What a copy through a scratch buffer gives: the reference for overlaps.
std::vector<uint32_t> copied_via_scratch(const Grid& g, Point to, Point from, int w, int h) {
  std::vector<uint32_t> out(g.words.begin() + Grid::kGuard, g.words.end() - Grid::kGuard);
  const std::vector<uint32_t> before = out;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int64_t sx = from.x + i, sy = from.y + j, dx = to.x + i, dy = to.y + j;
      if (sx < 0 || sy < 0 || sx >= g.w || sy >= g.h || dx < 0 || dy < 0 || dx >= g.w || dy >= g.h) continue;
      out[static_cast<size_t>(dy * g.w + dx)] = before[static_cast<size_t>(sy * g.w + sx)];
    }
  }
  return out;
}

struct Shift {
  int dx, dy;
};

void PrintTo(const Shift& s, std::ostream* os) { *os << s.dx << "," << s.dy; }

class OverlapTest : public testing::TestWithParam<Shift> {};

TEST_P(OverlapTest, MatchesACopyThroughScratch) {
  Grid g = numbered(9, 7);
  const Point from{2, 2};
  const Point to{2 + GetParam().dx, 2 + GetParam().dy};
  const std::vector<uint32_t> want = copied_via_scratch(g, to, from, 5, 3);
  raster::copy_area(g.surface(), nullptr, to, g.surface(), from, 5, 3);
  EXPECT_EQ(std::vector<uint32_t>(g.px(), g.px() + 63), want);
}

INSTANTIATE_TEST_SUITE_P(Shifts, OverlapTest,
                         testing::Values(Shift{1, 0}, Shift{-1, 0}, Shift{0, 1}, Shift{0, -1}, Shift{1, 1}, Shift{-2, -1},
                                         Shift{2, -1}, Shift{-1, 2}, Shift{0, 0}, Shift{-4, -3}, Shift{3, 3}),
                         [](const auto& info) {
                           return vt_test::fields_name({{"dx", info.param.dx}, {"dy", info.param.dy}});
                         });

TEST(CopyArea, ClipPiecesInOneRowKeepTheirSource) {
  // Shifting right by 3 through a clip of pieces [3, 5) and [6, 8): the right
  // piece reads what the left piece writes, so it must be copied first.
  Grid g = numbered(10, 1);
  Region clip({{3, 0, 5, 1}, {6, 0, 8, 1}});
  raster::copy_area(g.surface(), &clip.r, Point{3, 0}, g.surface(), Point{0, 0}, 9, 1);
  const std::vector<uint32_t> want = {1, 2, 3, 1, 2, 6, 4, 5, 9, 10};
  EXPECT_EQ(std::vector<uint32_t>(g.px(), g.px() + 10), want);
}

TEST(CopyArea, EmptyClipCopiesNothing) {
  Grid src = numbered(3, 3);
  Grid dst(3, 3);
  Region empty({});
  raster::copy_area(dst.surface(), &empty.r, Point{0, 0}, src.surface(), Point{0, 0}, 3, 3);
  EXPECT_PICTURE(dst, art({"...", "...", "..."}));
}

TEST(CopyArea, SourceOutsideLeavesTheDestinationUnchanged) {
  Grid src = numbered(3, 3);
  Grid dst(5, 5, kPaper);
  raster::copy_area(dst.surface(), nullptr, Point{0, 0}, src.surface(), Point{-1, -1}, 5, 5);
  std::vector<uint32_t> want(25, kPaper);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) want[static_cast<size_t>((y + 1) * 5 + x + 1)] = static_cast<uint32_t>(y * 3 + x + 1);
  }
  EXPECT_EQ(std::vector<uint32_t>(dst.px(), dst.px() + 25), want);
}

TEST(CopyArea, ExtremeOffsetsAndSizesStayInsideBothBuffers) {
  Grid src = numbered(4, 4);
  Grid dst(4, 4);
  const int64_t big = int64_t(1) << 46;
  const std::vector<Point> offsets = {{INT32_MIN, INT32_MIN}, {INT32_MAX, 0}, {-big, big}, {0, 0}, {-3, 2}};
  for (const Point& to : offsets) {
    for (const Point& from : offsets) {
      raster::copy_area(dst.surface(), nullptr, to, src.surface(), from, INT32_MAX, INT32_MAX);
      raster::copy_area(dst.surface(), nullptr, to, src.surface(), from, big, 2);
      raster::copy_area(dst.surface(), nullptr, to, dst.surface(), from, -1, 5);
    }
  }
  EXPECT_TRUE(src.guards_intact());
  EXPECT_TRUE(dst.guards_intact());
  EXPECT_EQ(dst.at(3, 3), 16u);
}

}  // namespace
