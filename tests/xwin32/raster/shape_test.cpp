// Rectangles, polygons, ellipses, arcs, pies and chords.
#include "grid.h"

#include "xwin32/raster/geometry.h"

#include <climits>
#include <cmath>
#include <random>

namespace {

using raster::Box;
using raster::Point;
using raster::Rop2;
using namespace raster_test;

// Draws rectangles, polygons, ellipses, arcs, pies and chords into small Grids and checks which
// pixels they cover. Small shapes are compared with text art or a condition on x and y, while
// arcs, pies and chords are also checked against the whole ellipse of the same box. XOR drawing
// shows whether the pen and brush of one shape, or neighbouring polygons, touch a pixel twice. The
// scan conversion tests work one level lower, filling SpanRows and emitting them. This helper
// treats coordinates off the grid as blank, so tests can look at neighbours and mirror images
// without checking bounds first.
bool inked(const Grid& g, int x, int y) { return x >= 0 && y >= 0 && x < g.w && y < g.h && g.at(x, y) != 0; }

TEST(Rectangle, ThinOutlineCoversBothEdgeColumnsAndRows) {
  // The layer's outline of (10, 10, 5, 3) is the box (10, 10, 16, 14).
  Grid g(20, 16);
  // The right and bottom of a Box are exclusive, so the last column drawn is 15 and the last row
  // 13.
  raster::rectangle(g.canvas(), thin_pen(), hollow(), Box{10, 10, 16, 14});
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 10 && x <= 15 && y >= 10 && y <= 13;
      const bool edge = x == 10 || x == 15 || y == 10 || y == 13;
      // The edge condition alone also holds for pixels beyond the box, such as (10, 0), so it
      // counts only together with inside. The hollow brush must leave the middle black.
      EXPECT_EQ(g.at(x, y) == kInk, inside && edge) << x << "," << y;
    }
  }
}

TEST(Rectangle, WidePenIsCentredOnTheThinOutline) {
  Grid g(12, 11);
  // The thin outline of this box would run along columns 2 and 9 and rows 2 and 8. A pen of width
  // 3 adds one pixel on both sides, covering columns 1 to 3 and 8 to 10, which leaves columns 4 to
  // 7 and rows 4 to 6 to the brush.
  raster::rectangle(g.canvas(), wide_pen(3), solid(kPaper), Box{2, 2, 10, 9});
  EXPECT_PICTURE(g, art({"............",
                         ".##########.",
                         ".##########.",
                         ".##########.",
                         ".###oooo###.",
                         ".###oooo###.",
                         ".###oooo###.",
                         ".##########.",
                         ".##########.",
                         ".##########.",
                         "............"}));
}

TEST(Rectangle, XorTwiceRestoresTheBuffer) {
  Grid g(12, 10, kPaper);
  // Marking every seventh pixel makes the background uneven, so the second pass has to restore
  // more than one flat colour.
  for (int i = 0; i < 12 * 10; i += 7) g.px()[i] = 0x00FF00;
  const std::string before = g.picture();
  const std::vector<uint32_t> words = g.words;
  for (int pass = 0; pass < 2; ++pass) {
    raster::rectangle(g.canvas(Rop2::xor_pen), wide_pen(3, raster::Cap::flat, raster::Join::round), solid(kInk),
                      Box{1, 1, 11, 9});
    if (pass == 0) {
      // Without this check a call that draws nothing would pass too.
      EXPECT_NE(g.picture(), before);
    }
  }
  // The words are compared rather than the pictures, because a picture shows every unlisted colour
  // as '?'. This also takes in the guard words.
  EXPECT_EQ(g.words, words);
}

TEST(Polygon, ThinPenAndBrushCoverTheVerticesInclusively) {
  Grid g(12, 12);
  const std::vector<Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  raster::polygon(g.canvas(), thin_pen(), solid(kPaper), square.data(), square.size());
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      // The limits on x and y are needed because x == 0 alone would also claim row 11, below the
      // square.
      const bool edge = (x == 0 || x == 10 || y == 0 || y == 10) && x <= 10 && y <= 10;
      // The pen takes precedence over the brush, so paper is expected only in columns and rows 1
      // to 9.
      EXPECT_EQ(g.at(x, y), edge ? kInk : x < 10 && y < 10 ? kPaper : 0u) << x << "," << y;
    }
  }
}

TEST(Polygon, EvenOddLeavesTheStarsMiddleEmpty) {
  Grid g(12, 12);
  // The five points are joined in an order that makes the edges cross. A ray from the middle
  // crosses two edges, an even number, so pixels such as (5, 4) stay black.
  const std::vector<Point> star{{5, 0}, {8, 10}, {0, 3}, {10, 3}, {2, 10}};
  raster::polygon(g.canvas(), thin_pen(), solid(kPaper), star.data(), star.size());
  EXPECT_PICTURE(g, art({".....#......",
                         ".....#......",
                         "....#o#.....",
                         "###########.",
                         ".#oo#.#oo#..",
                         "..##..#o#...",
                         "...#..##....",
                         "...###o#....",
                         "...##.##....",
                         "..##...##...",
                         "..#.....#...",
                         "............"}));
}

TEST(ScanConversion, TouchingPolygonsShareEdgesWithoutGapsOrOverlap) {
  // Two triangles that split a square along its diagonal, and a square beside
  // it: XOR shows every pixel covered exactly once, and right and bottom
  // edges left out.
  Grid g(8, 6);
  for (const raster::Poly& p : std::vector<raster::Poly>{{{1, 1}, {5, 1}, {5, 5}}, {{1, 1}, {5, 5}, {1, 5}},
                                                          {{5, 1}, {7, 1}, {7, 3}, {5, 3}}}) {
    // Each polygon gets its own rows and its own emit, so a pixel claimed by two of them would be
    // XORed twice and turn black. The shared edge at x = 5 belongs to the right-hand square, since
    // the left one ends at column 4.
    raster::SpanRows one(raster::visible_bounds(g.canvas()));
    raster::scan_polygons({p}, raster::FillRule::even_odd, one);
    one.normalize();
    one.emit(g.canvas(Rop2::xor_pen), kPaper);
  }
  EXPECT_PICTURE(g, art({"........",
                         ".oooooo.",
                         ".oooooo.",
                         ".oooo...",
                         ".oooo...",
                         "........"}));
}

TEST(ScanConversion, NonZeroRuleFillsOverlapsOnce) {
  Grid g(6, 3);
  raster::SpanRows rows(raster::visible_bounds(g.canvas()));
  // The rectangles overlap at columns 2 and 3 of row 1. Both are wound the same way, so the
  // winding number there is 2 and the pixels are filled; opposite directions would cancel to 0,
  // and even-odd would leave a hole.
  raster::scan_polygons({{{0, 0}, {4, 0}, {4, 2}, {0, 2}}, {{2, 1}, {6, 1}, {6, 3}, {2, 3}}}, raster::FillRule::nonzero,
                        rows);
  rows.normalize();
  // XOR on black would show a hole at the overlap if its spans were written twice.
  rows.emit(g.canvas(Rop2::xor_pen), kPaper);
  EXPECT_PICTURE(g, art({"oooo..", "oooooo", "..oooo"}));
}

TEST(Ellipse, ThinCircleFitsItsBox) {
  Grid g(12, 12);
  // The box ends before 11, so the circle spans columns and rows 0 to 10 and leaves the last of
  // each blank.
  raster::ellipse(g.canvas(), thin_pen(), solid(kPaper), Box{0, 0, 11, 11});
  EXPECT_PICTURE(g, art({"...#####....",
                         "..#ooooo#...",
                         ".#ooooooo#..",
                         "#ooooooooo#.",
                         "#ooooooooo#.",
                         "#ooooooooo#.",
                         "#ooooooooo#.",
                         "#ooooooooo#.",
                         ".#ooooooo#..",
                         "..#ooooo#...",
                         "...#####....",
                         "............"}));
}

// For every small box: the outline touches all four sides and no more, is
// mirror-symmetric, is a closed curve (every pixel has two 8-neighbours on
// it), and the brush fills exactly what lies between it.
TEST(Ellipse, OutlinesOfSmallBoxesAreClosedAndSymmetric) {
  for (int bw = 1; bw <= 9; ++bw) {
    for (int bh = 1; bh <= 9; ++bh) {
      SCOPED_TRACE(testing::Message() << bw << "x" << bh);
      Grid outline(12, 12), filled(12, 12);
      // Starting the box at 1 leaves a blank border on all sides, so an outline that oversteps its
      // box shows up in the minima and maxima below.
      raster::ellipse(outline.canvas(), thin_pen(), hollow(), Box{1, 1, 1 + bw, 1 + bh});
      raster::ellipse(filled.canvas(), thin_pen(), solid(kPaper), Box{1, 1, 1 + bw, 1 + bh});
      int x_min = 99, x_max = -1, y_min = 99, y_max = -1;
      for (int y = 0; y < 12; ++y) {
        // With these start values a row without ink has its first column after its last, so no x
        // counts as between and the filled grid must be blank there too.
        int row_first = 99, row_last = -1;
        for (int x = 0; x < 12; ++x) {
          if (!inked(outline, x, y)) continue;
          x_min = std::min(x_min, x), x_max = std::max(x_max, x), y_min = std::min(y_min, y), y_max = std::max(y_max, y);
          row_first = std::min(row_first, x), row_last = std::max(row_last, x);
          // The box covers columns 1 to bw, so the mirror of x is bw + 1 - x: with bw = 4, column
          // 1 pairs with 4 and 2 with 3.
          EXPECT_TRUE(inked(outline, bw + 1 - x, y) && inked(outline, x, bh + 1 - y)) << x << "," << y;
          // Thinner boxes are left out because their outlines have no room for two neighbours
          // everywhere; a 1x1 box is a single pixel.
          if (bw >= 3 && bh >= 3) {
            int neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) neighbours += (dx || dy) && inked(outline, x + dx, y + dy);
            EXPECT_GE(neighbours, 2) << x << "," << y;
          }
        }
        for (int x = 0; x < 12; ++x) {
          const bool between = x >= row_first && x <= row_last;
          EXPECT_EQ(inked(filled, x, y), between) << x << "," << y;
          if (between) {
            // Where both grids are inked the pen colour must win, and the brush shows just in the
            // gap between.
            EXPECT_EQ(filled.at(x, y), inked(outline, x, y) ? kInk : kPaper) << x << "," << y;
          }
        }
      }
      EXPECT_EQ(x_min, 1);
      EXPECT_EQ(x_max, bw);
      EXPECT_EQ(y_min, 1);
      EXPECT_EQ(y_max, bh);
    }
  }
}

TEST(Ellipse, WidePenRingIsCentredOnTheCurve) {
  Grid g(14, 14);
  // The thin curve would run from column 1 to 11. Half of the pen lies outside it, so the ring
  // reaches columns 0 and 12 and its inner side leaves 3 to 9 to the brush on the middle row.
  raster::ellipse(g.canvas(), wide_pen(3), solid(kPaper), Box{1, 1, 12, 12});
  EXPECT_PICTURE(g, art({"....#####.....",
                         "..#########...",
                         ".###########..",
                         ".####ooo####..",
                         "####ooooo####.",
                         "###ooooooo###.",
                         "###ooooooo###.",
                         "###ooooooo###.",
                         "####ooooo####.",
                         ".####ooo####..",
                         ".###########..",
                         "..#########...",
                         "....#####.....",
                         ".............."}));
}

// Start (10, 5) is 3 o'clock and end (5, 0) is 12 o'clock of the box (0, 0, 11, 11).
const Box kCircle{0, 0, 11, 11};
const Point kThree{10, 5};
const Point kTwelve{5, 0};

TEST(Arc, RunsCounterClockwiseFromStartToEnd) {
  Grid g(12, 12);
  // Rows grow downwards, so counter-clockwise on screen leads from 3 o'clock up through the upper
  // right quarter. Unlike a thin line, the arc includes the pixels at both ends.
  raster::arc(g.canvas(), thin_pen(), kCircle, kThree, kTwelve);
  EXPECT_PICTURE(g, art({".....###....",
                         "........#...",
                         ".........#..",
                         "..........#.",
                         "..........#.",
                         "..........#.",
                         "............",
                         "............",
                         "............",
                         "............",
                         "............",
                         "............"}));
}

TEST(Arc, SwappedEndsDrawTheRestOfTheEllipse) {
  Grid quarter(12, 12), rest(12, 12), whole(12, 12);
  raster::arc(quarter.canvas(), thin_pen(), kCircle, kThree, kTwelve);
  raster::arc(rest.canvas(), thin_pen(), kCircle, kTwelve, kThree);
  raster::ellipse(whole.canvas(), thin_pen(), hollow(), kCircle);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(inked(quarter, x, y) || inked(rest, x, y), inked(whole, x, y)) << x << "," << y;
      // These two pixels lie on the rays themselves and may appear in both arcs; elsewhere on the
      // outline a pixel belongs to one arc only.
      const bool on_a_ray = (x == 5 && y == 0) || (x == 10 && y == 5);
      if (!on_a_ray) {
        EXPECT_FALSE(inked(quarter, x, y) && inked(rest, x, y)) << x << "," << y;
      }
    }
  }
}

// Counts from px(), which leaves out the guard words; these are not zero and would otherwise be
// counted as ink.
int inked_count(Grid& g) {
  int count = 0;
  for (int i = 0; i < g.w * g.h; ++i) count += g.px()[i] != 0;
  return count;
}

TEST(Arc, NearlyEqualEndsDrawAShortArcAndEqualEndsTheWhole) {
  Grid shortest(12, 12), same_ray(12, 12), whole(12, 12);
  raster::arc(shortest.canvas(), thin_pen(), kCircle, Point{10, 5}, Point{10, 4});
  // Both points lie on the same ray from the centre (5, 5), but they are different points. That
  // gives an arc of one pixel, whereas identical points in the next call give the whole ellipse.
  raster::arc(same_ray.canvas(), thin_pen(), kCircle, Point{10, 5}, Point{11, 5});
  raster::arc(whole.canvas(), thin_pen(), kCircle, Point{10, 5}, Point{10, 5});
  EXPECT_GE(inked_count(shortest), 1);
  EXPECT_LE(inked_count(shortest), 3);
  EXPECT_EQ(inked_count(same_ray), 1);
  EXPECT_EQ(same_ray.at(10, 5), kInk);
  Grid ellipse(12, 12);
  raster::ellipse(ellipse.canvas(), thin_pen(), hollow(), kCircle);
  EXPECT_EQ(whole.picture(), ellipse.picture());
}

TEST(Pie, QuarterFillsTheUpperRightQuadrantOfTheDisc) {
  Grid pie(12, 12), disc(12, 12);
  raster::pie(pie.canvas(), thin_pen(), solid(kPaper), kCircle, kThree, kTwelve);
  raster::ellipse(disc.canvas(), thin_pen(), solid(kPaper), kCircle);
  for (int y = 0; y < 12; ++y) {
    // The quadrant includes column 5 and row 5, where the pen draws the two straight sides of the
    // pie.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(inked(pie, x, y), inked(disc, x, y) && x >= 5 && y <= 5) << x << "," << y;
  }
  EXPECT_PICTURE(pie, art({".....###....",
                           ".....#oo#...",
                           ".....#ooo#..",
                           ".....#oooo#.",
                           ".....#oooo#.",
                           ".....######.",
                           "............",
                           "............",
                           "............",
                           "............",
                           "............",
                           "............"}));
}

TEST(Chord, QuarterFillsTheSegmentBeyondTheChord) {
  Grid chord(12, 12), disc(12, 12);
  raster::chord(chord.canvas(), thin_pen(), solid(kPaper), kCircle, kThree, kTwelve);
  raster::ellipse(disc.canvas(), thin_pen(), solid(kPaper), kCircle);
  for (int y = 0; y < 12; ++y) {
    // The chord from (10, 5) to (5, 0) is the line x - y = 5. The pixel (9, 2) gives 7 and is
    // inside, while the centre gives 0 and is not.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(inked(chord, x, y), inked(disc, x, y) && x - y >= 5) << x << "," << y;
  }
}

TEST(Pie, ThreeQuartersContainTheCentreAndXorOncePerPixel) {
  Grid g(12, 12);
  // Swapping the rays makes the sweep run from 12 o'clock through 9 and 6 to 3, so the upper right
  // quarter is what stays out.
  raster::pie(g.canvas(Rop2::xor_pen), wide_pen(3, raster::Cap::round, raster::Join::round, false, kPaper),
              solid(kPaper), kCircle, kTwelve, kThree);
  // The two straight sides meet here, so overlapping strokes or a brush running under the pen
  // could XOR this pixel back to black.
  EXPECT_EQ(g.at(5, 5), kPaper);
  // This pixel is about 4.2 from the centre, under the pen's ring of 3.5 to 6.5, and also within
  // the pie's area. It must take the colour from one of them, not both.
  EXPECT_EQ(g.at(2, 8), kPaper);
  EXPECT_EQ(g.at(8, 2), 0u);
  for (uint32_t v : std::vector<uint32_t>(g.px(), g.px() + 144)) EXPECT_TRUE(v == 0 || v == kPaper);
}

TEST(Chord, EqualEndsFillTheWholeEllipse) {
  Grid chord(12, 12), disc(12, 12);
  // Equal points leave no chord to cut along, so the result is the full disc, matching the whole
  // ellipse that arc draws for equal points.
  raster::chord(chord.canvas(), thin_pen(), solid(kPaper), kCircle, kThree, kThree);
  raster::ellipse(disc.canvas(), thin_pen(), solid(kPaper), kCircle);
  EXPECT_EQ(chord.picture(), disc.picture());
}

// Every shape with coordinates at the integer limits and beyond: nothing is
// written outside the buffer, and each call returns promptly (the test would
// time out otherwise).
TEST(Shapes, ExtremeCoordinatesStayInsideTheBuffer) {
  // Too large for 32 bits, so it reaches past the INT32 limits that the other cases use.
  const int64_t big = int64_t(1) << 46;
  const std::vector<Box> boxes = {
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {-big, -big, big, big}, {INT16_MIN, INT16_MIN, 5, 5},
      {3, 3, INT32_MAX, 4},                          {-big, 2, 6, 6},        {2, 2, 6, 6}};
  const std::vector<Point> points = {{INT32_MIN, INT32_MAX}, {big, -big}, {3, 3}, {INT16_MAX, INT16_MIN}, {-big, 4}};
  Grid g(8, 8);
  for (const raster::Pen& pen : {thin_pen(), wide_pen(3, raster::Cap::round, raster::Join::round),
                                 wide_pen(5, raster::Cap::square, raster::Join::miter, true)}) {
    for (const Box& box : boxes) {
      // Inverting ignores the pen and brush colours, and the picture is not checked; what counts
      // here is that the guard words survive.
      raster::rectangle(g.canvas(Rop2::not_dst), pen, solid(), box);
      raster::ellipse(g.canvas(Rop2::not_dst), pen, solid(), box);
      raster::fill_rect(g.canvas(), kPaper, box);
      // Pairing the list with itself includes equal points, so the whole-ellipse case runs too. In
      // all this makes 1350 calls to arc, pie and chord, so a cost that grew with the coordinates
      // would show.
      for (const Point& a : points) {
        for (const Point& b : points) {
          raster::arc(g.canvas(Rop2::not_dst), pen, box, a, b);
          raster::pie(g.canvas(Rop2::not_dst), pen, solid(), box, a, b);
          raster::chord(g.canvas(Rop2::not_dst), pen, solid(), box, a, b);
        }
      }
    }
    // The same points also serve as vertices, which joins ends at the limits by edges crossing the
    // small surface.
    raster::polygon(g.canvas(Rop2::not_dst), pen, solid(), points.data(), points.size());
    raster::polyline(g.canvas(Rop2::not_dst), pen, points.data(), points.size());
  }
  EXPECT_TRUE(g.guards_intact());
}

}  // namespace

namespace {

double distance_to_ray(double px, double py, double cx, double cy, double tx, double ty) {
  const double dx = tx - cx, dy = ty - cy;
  const double len2 = dx * dx + dy * dy;
  // t is the position of the foot of the perpendicular, with 1 at the target point. Raising it to
  // 0 measures points behind the centre to the centre itself, and it has no upper limit because
  // the ray goes on. From (0, 0) through (2, 0), the point (6, 3) gives t = 3 and distance 3,
  // while (-3, 4) gives t = 0 and distance 5. A target equal to the centre also uses t = 0.
  const double t = len2 > 0 ? std::max(0.0, ((px - cx) * dx + (py - cy) * dy) / len2) : 0;
  return std::hypot(px - (cx + t * dx), py - (cy + t * dy));
}

// For random pairs of rays, a pie and the pie of the swapped rays together
// cover exactly the disc, and overlap only along the two rays; a chord and
// its swapped chord cover the disc as well. Seed printed on failure.
TEST(Pie, SwappedPiesAndChordsTileTheDisc) {
  const unsigned seed = 20261222;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // The range reaches past the box on all sides, so ray points fall inside, on and outside the
  // ellipse.
  std::uniform_int_distribution<int> coord(-10, 50);
  const Box box{3, 2, 44, 31};
  Grid disc(48, 34);
  raster::ellipse(disc.canvas(), thin_pen(), solid(), box);
  for (int round = 0; round < 60; ++round) {
    const Point s{coord(rng), coord(rng)};
    const Point e{coord(rng), coord(rng)};
    // Equal points mean the whole ellipse, so both pies would cover the disc and overlap far from
    // the rays.
    if (s.x == e.x && s.y == e.y) continue;
    SCOPED_TRACE(testing::Message() << "start " << s.x << "," << s.y << " end " << e.x << "," << e.y);
    Grid one(48, 34), other(48, 34), chord_one(48, 34), chord_other(48, 34);
    raster::pie(one.canvas(), thin_pen(), solid(), box, s, e);
    raster::pie(other.canvas(), thin_pen(), solid(), box, e, s);
    raster::chord(chord_one.canvas(), thin_pen(), solid(), box, s, e);
    raster::chord(chord_other.canvas(), thin_pen(), solid(), box, e, s);
    for (int y = 0; y < 34; ++y) {
      for (int x = 0; x < 48; ++x) {
        // ASSERT ends the test at the first wrong pixel, where EXPECT could report all 1632 pixels
        // of a round.
        ASSERT_EQ(inked(one, x, y) || inked(other, x, y), inked(disc, x, y)) << x << "," << y;
        ASSERT_EQ(inked(chord_one, x, y) || inked(chord_other, x, y), inked(disc, x, y)) << x << "," << y;
        if (inked(one, x, y) && inked(other, x, y)) {
          // The box covers columns 3 to 43 and rows 2 to 30, so its centre is (23, 16). Changing
          // the box means changing these numbers.
          const double near = std::min(distance_to_ray(x, y, 23, 16, s.x, s.y), distance_to_ray(x, y, 23, 16, e.x, e.y));
          // Both pies draw their straight sides with the pen, so shared pixels are allowed as long
          // as they lie within 1.5 pixels of a ray.
          ASSERT_LE(near, 1.5) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
