// Wide pens across the edges of what is drawn: the stroker leaves out the pieces
// of a path that cannot reach the visible window, and what the window shows
// must be the same pixels as when nothing was left out.
#include "grid.h"

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using raster::Box;
using raster::Cap;
using raster::Join;
using raster::Point;
using namespace raster_test;

struct EdgeCase {
  const char* name;
  std::function<void(const raster::Canvas&)> draw;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

void lines(const raster::Canvas& c, const raster::Pen& pen, std::vector<Point> pts) {
  raster::polyline(c, pen, pts.data(), pts.size());
}

// The windows the tests draw into: the 90 x 70 surface and two clips inside it.
const pixman_box32_t kWindows[] = {{0, 0, 90, 70}, {8, 6, 82, 64}, {17, 13, 71, 58}};

// Round dots (zero-length lines) and sharp miter tips whose centres lie one to
// eight pixels outside each edge of every window, so that only the part of the
// pen that reaches over the edge shows.
void pieces_just_outside(const raster::Canvas& c) {
  const raster::Pen dot = wide_pen(15, Cap::round, Join::round);
  const raster::Pen miter = wide_pen(5, Cap::flat, Join::miter);
  for (const pixman_box32_t& w : kWindows) {
    for (int d = 1; d <= 8; ++d) {
      const int x = w.x1 + 3 * d, y = w.y1 + 2 * d;
      for (const Point p : {Point{x, w.y1 - d}, Point{x, w.y2 - 1 + d}, Point{w.x1 - d, y}, Point{w.x2 - 1 + d, y}}) {
        lines(c, dot, {p, p});
      }
      // A tip about 4.5 half-widths beyond its vertex, which lies d pixels outside.
      lines(c, miter, {{w.x2 + d + 12, y - 3}, {w.x2 - 1 + d, y}, {w.x2 + d + 12, y + 3}});
      lines(c, miter, {{x - 3, w.y2 + d + 12}, {x, w.y2 - 1 + d}, {x + 3, w.y2 + d + 12}});
    }
  }
}

// Paths that run in and out of the window of a 90 x 70 surface, with caps and
// joins just outside its edges whose pens reach inside.
const EdgeCase kEdgeCases[] = {
    {"PiecesJustOutsideEachEdge", pieces_just_outside},
    {"RoundRingAroundTheWindow",
     [](const raster::Canvas& c) {
       raster::ellipse(c, wide_pen(21, Cap::round, Join::round), hollow(), Box{-6, -4, 97, 75});
     }},
    {"ArcsOfAHugeBox",
     [](const raster::Canvas& c) {
       const int64_t x = INT_MIN / 2;
       const Box box{x, 20, x + UINT_MAX / 2, 52};
       raster::arc(c, wide_pen(17, Cap::round, Join::round), box, Point{box.r, 36}, Point{box.l, 36});
       raster::arc(c, wide_pen(9, Cap::square, Join::miter), box, Point{box.l, 36}, Point{box.r, 36});
     }},
    {"MiterZigzagAcrossEveryEdge",
     [](const raster::Canvas& c) {
       lines(c, wide_pen(11, Cap::square, Join::miter), {{-9, 30}, {20, -8}, {45, 60}, {70, -7}, {98, 40}, {50, 78}, {-7, 66}});
     }},
    {"BevelAndRoundJoinsJustOutside",
     [](const raster::Canvas& c) {
       lines(c, wide_pen(13, Cap::flat, Join::bevel), {{5, 10}, {-5, 35}, {6, 60}, {30, 76}, {60, 74}, {95, 50}});
       lines(c, wide_pen(15, Cap::round, Join::round), {{80, 10}, {96, -6}, {40, -5}, {-8, -3}});
     }},
    {"DashedLongLines",
     [](const raster::Canvas& c) {
       lines(c, wide_pen(5, Cap::round, Join::round, true), {{-1000, 12}, {1000, 50}, {1000, 62}, {-900, 3}});
       lines(c, wide_pen(3, Cap::square, Join::miter, true), {{-3, -100000}, {88, 100000}});
     }},
    {"OutlinedPolygonAndRectangle",
     [](const raster::Canvas& c) {
       const std::vector<Point> star = {{45, -30}, {60, 90}, {-20, 20}, {110, 20}, {30, 90}};
       raster::polygon(c, wide_pen(9, Cap::flat, Join::miter), solid(kPaper), star.data(), star.size());
       raster::rectangle(c, wide_pen(19, Cap::flat, Join::round), hollow(), Box{-8, 5, 96, 77});
     }},
};

class WidePenEdge : public testing::TestWithParam<EdgeCase> {};

// Right and bottom edges: a 90 x 70 surface against the same drawing on a
// larger one, cut down to its first 90 x 70 pixels.
TEST_P(WidePenEdge, SurfaceShowsWhatALargerSurfaceShows) {
  Grid small(90, 70), large(200, 160);
  GetParam().draw(small.canvas());
  GetParam().draw(large.canvas());
  Grid cropped(90, 70);
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 90; ++x) cropped.px()[y * 90 + x] = large.at(x, y);
  }
  EXPECT_PICTURE(small, cropped.picture());
  EXPECT_TRUE(small.guards_intact());
}

// All four edges: a clip inside the surface against the unclipped drawing,
// compared inside the clip; outside it nothing is written. One clip lies close
// to the surface's edges, one well inside.
TEST_P(WidePenEdge, ClipShowsWhatTheUnclippedDrawingShows) {
  Grid whole(90, 70);
  GetParam().draw(whole.canvas());
  bool ink_inside = false;
  for (const pixman_box32_t& box : {kWindows[1], kWindows[2]}) {
    SCOPED_TRACE(testing::Message() << "clip " << box.x1 << "," << box.y1 << " to " << box.x2 << "," << box.y2);
    Grid clipped(90, 70), expected(90, 70);
    const Region clip({box});
    GetParam().draw(clipped.canvas(raster::Rop2::copy, &clip.r));
    for (int y = box.y1; y < box.y2; ++y) {
      for (int x = box.x1; x < box.x2; ++x) expected.px()[y * 90 + x] = whole.at(x, y);
    }
    EXPECT_PICTURE(clipped, expected.picture());
    ink_inside = ink_inside || expected.picture().find('#') != std::string::npos;
  }
  EXPECT_TRUE(ink_inside) << "the case draws nothing inside either clip";
}

INSTANTIATE_TEST_SUITE_P(Paths, WidePenEdge, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
