// One-pixel and wide lines.
#include "grid.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

using raster::Cap;
using raster::Join;
using raster::Point;
using namespace raster_test;

void line(Grid& g, const raster::Pen& pen, std::vector<Point> pts, raster::Rop2 rop = raster::Rop2::copy) {
  raster::polyline(g.canvas(rop), pen, pts.data(), pts.size());
}

struct ArtCase {
  const char* name;
  std::vector<Point> points;
  std::string want;
};

void PrintTo(const ArtCase& c, std::ostream* os) { *os << c.name; }

class CosmeticLineTest : public testing::TestWithParam<ArtCase> {};

TEST_P(CosmeticLineTest, LeavesOutTheEndPoint) {
  Grid g(8, 5);
  line(g, thin_pen(), GetParam().points);
  EXPECT_PICTURE(g, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CosmeticLineTest,
    testing::Values(ArtCase{"horizontal", {{0, 0}, {7, 0}}, art({"#######.", "........", "........", "........", "........"})},
                    ArtCase{"leftwards", {{7, 1}, {2, 1}}, art({"........", "...#####", "........", "........", "........"})},
                    ArtCase{"vertical", {{3, 4}, {3, 0}}, art({"........", "...#....", "...#....", "...#....", "...#...."})},
                    ArtCase{"diagonal", {{0, 0}, {4, 4}}, art({"#.......", ".#......", "..#.....", "...#....", "........"})},
                    // Halves round back towards the start point.
                    ArtCase{"shallow", {{0, 0}, {6, 3}}, art({"##......", "..##....", "....##..", "........", "........"})},
                    ArtCase{"shallow back", {{6, 3}, {0, 0}}, art({"........", ".##.....", "...##...", ".....##.", "........"})},
                    ArtCase{"steep", {{1, 0}, {3, 4}}, art({".#......", ".#......", "..#.....", "..#.....", "........"})},
                    ArtCase{"polyline", {{0, 4}, {3, 1}, {7, 1}}, art({"........", "...####.", "..#.....", ".#......", "#......."})},
                    ArtCase{"single point", {{2, 2}, {2, 2}}, art({"........", "........", "........", "........", "........"})}),
    [](const testing::TestParamInfo<ArtCase>& i) {
      std::string n = i.param.name;
      for (char& c : n) c = c == ' ' ? '_' : c;
      return n;
    });

// The pixels of a naive Bresenham walk over every step, as a reference for
// lines whose ends lie far outside the surface.
std::set<std::pair<int64_t, int64_t>> reference_line(Point a, Point b) {
  std::set<std::pair<int64_t, int64_t>> out;
  const int64_t dx = std::llabs(b.x - a.x), dy = std::llabs(b.y - a.y);
  const int64_t sx = b.x < a.x ? -1 : 1, sy = b.y < a.y ? -1 : 1;
  const int64_t major = std::max(dx, dy), minor = std::min(dx, dy);
  int64_t err = 0;  // 2 * major * (true minor offset - drawn minor offset)
  int64_t m = 0;
  for (int64_t i = 0; i < major; ++i) {
    if (dx >= dy) out.insert({a.x + sx * i, a.y + sy * m});
    else out.insert({a.x + sx * m, a.y + sy * i});
    err += 2 * minor;
    if (err > major) {  // strictly past the half: exact halves stay
      ++m;
      err -= 2 * major;
    }
  }
  return out;
}

TEST(CosmeticLine, FarEndsGiveTheSamePixelsAsTheWholeWalk) {
  const std::vector<std::pair<Point, Point>> cases = {
      {{-5000, -300}, {5000, 417}}, {{4999, 20}, {-3001, 3}}, {{7, -9000}, {3, 9001}}, {{-700, 900}, {900, -701}}};
  for (const auto& [a, b] : cases) {
    Grid g(20, 20);
    line(g, thin_pen(), {a, b});
    const auto reference = reference_line(a, b);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        const bool want = reference.count({x, y}) > 0;
        EXPECT_EQ(g.at(x, y) == kInk, want) << "line " << a.x << "," << a.y << " -> " << b.x << "," << b.y << " at " << x
                                            << "," << y;
      }
    }
  }
}

TEST(CosmeticLine, IntegerLimitsStayInsideTheBuffer) {
  Grid g(6, 4);
  line(g, thin_pen(), {{INT32_MIN, 2}, {INT32_MAX, 2}});
  line(g, thin_pen(), {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}});
  line(g, thin_pen(), {{int64_t(1) << 46, -(int64_t(1) << 46)}, {-(int64_t(1) << 46), int64_t(1) << 46}});
  EXPECT_EQ(g.picture().substr(14, 7), "######\n");
  EXPECT_TRUE(g.guards_intact());
}

TEST(CosmeticLine, CrossingPolylineXorsEachPixelOnce) {
  // The second segment runs back over pixels 5 to 2; drawn twice they would turn back to black.
  Grid g(6, 1);
  line(g, thin_pen(kPaper), {{0, 0}, {5, 0}, {1, 0}}, raster::Rop2::xor_pen);
  EXPECT_PICTURE(g, art({"oooooo"}));
}

TEST(WideLine, WidthThreeIsThreeRowsWithFlatEnds) {
  Grid g(12, 7);
  line(g, wide_pen(3), {{2, 3}, {9, 3}});
  EXPECT_PICTURE(g, art({"............",
                         "............",
                         "..#######...",
                         "..#######...",
                         "..#######...",
                         "............",
                         "............"}));
}

struct CapCase {
  Cap cap;
  std::string want;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << "cap " << int(c.cap); }

const char* cap_name(Cap cap) { return cap == Cap::flat ? "flat" : cap == Cap::square ? "square" : "round"; }

class CapTest : public testing::TestWithParam<CapCase> {};

TEST_P(CapTest, EndsTheLine) {
  Grid g(12, 7);
  line(g, wide_pen(5, GetParam().cap), {{3, 3}, {8, 3}});
  EXPECT_PICTURE(g, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Caps, CapTest,
                         testing::Values(CapCase{Cap::flat, art({"............", "...#####....", "...#####....", "...#####....",
                                                                 "...#####....", "...#####....", "............"})},
                                         CapCase{Cap::square, art({"............", ".##########.", ".##########.", ".##########.",
                                                                   ".##########.", ".##########.", "............"})},
                                         CapCase{Cap::round, art({"............", "..########..", ".##########.", ".##########.",
                                                                  ".##########.", "..########..", "............"})}),
                         [](const testing::TestParamInfo<CapCase>& i) { return std::string(cap_name(i.param.cap)); });

struct JoinCase {
  Join join;
  bool corner;      // (10, 0): only a miter reaches it
  bool near_corner;  // (10, 1): miter and round, not bevel
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << "join " << int(c.join); }

const char* join_name(Join join) { return join == Join::miter ? "miter" : join == Join::bevel ? "bevel" : "round"; }

class JoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, FillsTheOuterCorner) {
  Grid g(14, 12);
  line(g, wide_pen(5, Cap::flat, GetParam().join), {{1, 2}, {8, 2}, {8, 10}});
  EXPECT_EQ(g.at(10, 0) == kInk, GetParam().corner);
  EXPECT_EQ(g.at(10, 1) == kInk, GetParam().near_corner);
  EXPECT_EQ(g.at(8, 2), kInk);
  EXPECT_EQ(g.at(11, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinTest,
                         testing::Values(JoinCase{Join::miter, true, true}, JoinCase{Join::bevel, false, false},
                                         JoinCase{Join::round, false, true}),
                         [](const testing::TestParamInfo<JoinCase>& i) { return std::string(join_name(i.param.join)); });

TEST(WideLine, SharpMiterBeyondTheLimitBecomesABevel) {
  Grid g(40, 12);
  // A hairpin turn: a miter would reach far to the right of the vertex.
  line(g, wide_pen(3, Cap::flat, Join::miter), {{2, 5}, {30, 6}, {2, 7}});
  for (int x = 33; x < 40; ++x) {
    for (int y = 0; y < 12; ++y) EXPECT_EQ(g.at(x, y), 0u) << x << "," << y;
  }
}

TEST(WideLine, SelfOverlapXorsEachPixelOnce) {
  Grid g(12, 7);
  line(g, wide_pen(3, Cap::round, Join::round, false, kPaper), {{2, 3}, {9, 3}, {2, 4}, {9, 2}},
       raster::Rop2::xor_pen);
  for (uint32_t v : std::vector<uint32_t>(g.px(), g.px() + g.w * g.h)) EXPECT_TRUE(v == 0 || v == kPaper);
  EXPECT_EQ(g.at(5, 3), kPaper);
}

TEST(DashedLine, SixWidthsOnTwoOff) {
  Grid g(22, 1);
  line(g, wide_pen(1, Cap::flat, Join::miter, true), {{0, 0}, {21, 0}});
  EXPECT_PICTURE(g, art({"######..######..#####."}));
}

TEST(DashedLine, PhaseRunsOnAroundCorners) {
  Grid g(6, 6);
  line(g, wide_pen(1, Cap::flat, Join::miter, true), {{0, 0}, {4, 0}, {4, 5}});
  EXPECT_PICTURE(g, art({"#####.",
                         "....#.",
                         "......",
                         "......",
                         "....#.",
                         "......"}));
}

TEST(DashedLine, FarStartKeepsThePattern) {
  // 8000 is a whole number of 8-pixel periods, so the visible part matches a line from 0.
  Grid near(22, 1), far(22, 1);
  line(near, wide_pen(1, Cap::flat, Join::miter, true), {{0, 0}, {21, 0}});
  line(far, wide_pen(1, Cap::flat, Join::miter, true), {{-8000, 0}, {21, 0}});
  EXPECT_EQ(far.picture(), near.picture());
}

TEST(WideLine, IntegerLimitsStayInsideTheBuffer) {
  Grid g(8, 8);
  for (Cap cap : {Cap::flat, Cap::square, Cap::round}) {
    for (bool dashed : {false, true}) {
      const raster::Pen pen = wide_pen(7, cap, Join::round, dashed);
      line(g, pen, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 4}, {INT32_MAX, 5}});
      line(g, pen, {{int64_t(1) << 46, 3}, {-(int64_t(1) << 46), 3}});
      line(g, wide_pen(INT32_MAX, cap, Join::round, dashed), {{2, 2}, {5, 5}});
    }
  }
  EXPECT_TRUE(g.guards_intact());
  EXPECT_EQ(g.at(0, 0), kInk);
}

}  // namespace
