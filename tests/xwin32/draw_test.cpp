// The drawing primitives on a pixmap's back buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <vector>

#include "draw_fixture.h"
#include "support/case_names.h"

namespace {

class Draw : public DrawTest {
 protected:
  bool black(int x, int y) { return at(x, y) == 0; }

  // Which pixels are black, for comparing two drawings.
  std::vector<bool> mask() {
    std::vector<bool> out;
    for (int i = 0; i < kW * kH; ++i) out.push_back(record(pix).bits[i] == 0);
    return out;
  }
};

TEST_F(Draw, DefaultGcLineIncludesItsEndPoint) {
  EXPECT_EQ(XDrawLine(d, pix, nullptr, 0, 0, 10, 0), 1);
  for (int x = 0; x < kW; ++x) EXPECT_EQ(black(x, 0), x <= 10) << x;
  EXPECT_EQ(inked(), 11);
}

TEST_F(Draw, RectangleOutlineIsInclusiveAndFillExclusive) {
  EXPECT_EQ(XDrawRectangle(d, pix, gc, 10, 10, 5, 3), 1);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool in = x >= 10 && x <= 15 && y >= 10 && y <= 13;
      EXPECT_EQ(black(x, y), in && (x == 10 || x == 15 || y == 10 || y == 13)) << x << "," << y;
    }
  }
  clear(kWhite);
  EXPECT_EQ(XFillRectangle(d, pix, gc, 10, 10, 5, 3), 1);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) EXPECT_EQ(black(x, y), x >= 10 && x <= 14 && y >= 10 && y <= 12) << x << "," << y;
  }
}

TEST_F(Draw, LineWidthThreeHasFlatEndsAndZeroIsOnePixel) {
  XGCValues v{};
  v.line_width = 3;
  XChangeGC(d, gc, GCLineWidth, &v);
  XDrawLine(d, pix, gc, 2, 5, 8, 5);
  // Rows 4 to 6 from x 2 up to the end x 8, and the end point itself.
  EXPECT_EQ(picture().substr(3 * (kW + 1), 5 * (kW + 1)), art({"........................",
                                                               "..######................",
                                                               "..#######...............",
                                                               "..######................",
                                                               "........................"}))
      << picture();
  clear(kWhite);
  v.line_width = 0;
  XChangeGC(d, gc, GCLineWidth, &v);
  XDrawLine(d, pix, gc, 2, 5, 8, 5);
  EXPECT_EQ(inked(), 7);
}

TEST_F(Draw, FullTurnsFillOrOutlineTheWholeEllipse) {
  XFillArc(d, pix, gc, 2, 2, 10, 8, 0, 23040);
  const std::vector<bool> filled = mask();
  for (int angle2 : {-23040, 23041, INT_MIN, INT_MAX}) {
    clear(kWhite);
    XFillArc(d, pix, gc, 2, 2, 10, 8, 1000, angle2);
    EXPECT_EQ(mask(), filled) << angle2;
  }
  EXPECT_TRUE(black(2, 6) && black(12, 6) && black(7, 2) && black(7, 10));
  EXPECT_FALSE(black(2, 2) || black(12, 10));
  clear(kWhite);
  XDrawArc(d, pix, gc, 2, 2, 10, 8, 0, 23040);
  EXPECT_TRUE(black(2, 6) && black(12, 6));
  EXPECT_FALSE(black(7, 6)) << "an outline only";
}

TEST_F(Draw, PieAndChordQuarters) {
  XFillArc(d, pix, gc, 0, 0, 10, 10, 0, 23040);
  const std::vector<bool> disc = mask();
  clear(kWhite);
  XFillArc(d, pix, gc, 0, 0, 10, 10, 0, 5760);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      EXPECT_EQ(black(x, y), disc[size_t(y * kW + x)] && x >= 5 && y <= 5) << "pie " << x << "," << y;
    }
  }
  clear(kWhite);
  XGCValues v{};
  v.arc_mode = ArcChord;
  XChangeGC(d, gc, GCArcMode, &v);
  XFillArc(d, pix, gc, 0, 0, 10, 10, 0, 5760);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The chord runs from (right, centre) = (10, 5) to (centre, top) = (5, 0).
      EXPECT_EQ(black(x, y), disc[size_t(y * kW + x)] && x - y >= 5) << "chord " << x << "," << y;
    }
  }
}

struct ArcPair {
  int a1, a2;  // drawn one way
  int b1, b2;  // and the other
};

void PrintTo(const ArcPair& p, std::ostream* os) { *os << p.a1 << "," << p.a2 << " = " << p.b1 << "," << p.b2; }

class ArcEquivalence : public Draw, public testing::WithParamInterface<ArcPair> {};

TEST_P(ArcEquivalence, ClockwiseArcsAreTheSamePixels) {
  for (bool fill : {false, true}) {
    clear(kWhite);
    (fill ? XFillArc : XDrawArc)(d, pix, gc, 1, 1, 12, 12, GetParam().a1, GetParam().a2);
    const std::vector<bool> one = mask();
    clear(kWhite);
    (fill ? XFillArc : XDrawArc)(d, pix, gc, 1, 1, 12, 12, GetParam().b1, GetParam().b2);
    EXPECT_EQ(one, mask()) << (fill ? "fill" : "draw");
    EXPECT_GT(inked(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, ArcEquivalence,
                         testing::Values(ArcPair{0, -5760, -5760, 5760}, ArcPair{5760, -11520, -5760, 11520},
                                         ArcPair{1000, -3000, -2000, 3000},
                                         ArcPair{90 * 64, 90 * 64, 180 * 64, -90 * 64}),
                         [](const auto& info) {
                           const ArcPair& c = info.param;
                           return vt_test::fields_name(
                               {{"start", c.a1}, {"extent", c.a2}, {"or_start", c.b1}, {"extent", c.b2}});
                         });

TEST_F(Draw, ShortArcStaysShort) {
  // 10/64 of a degree: both ends round to the same pixel.
  EXPECT_EQ(XDrawArc(d, pix, gc, 0, 0, 12, 12, 0, 10), 1);
  EXPECT_GE(inked(), 1);
  EXPECT_LE(inked(), 3);
  clear(kWhite);
  XDrawArc(d, pix, gc, 0, 0, 12, 12, 0, 0);
  EXPECT_GT(inked(), 30) << "angle2 0 keeps equal ends: the whole outline";
}

// Every primitive, drawn with the GC under test.
const std::vector<std::pair<const char*, std::function<int(Display*, Drawable, GC)>>> kPrimitives = {
    {"point", [](Display* d, Drawable p, GC g) { return XDrawPoint(d, p, g, 3, 3); }},
    {"line", [](Display* d, Drawable p, GC g) { return XDrawLine(d, p, g, 1, 1, 9, 7); }},
    {"lines",
     [](Display* d, Drawable p, GC g) {
       XPoint pts[3] = {{1, 1}, {9, 1}, {9, 9}};
       return XDrawLines(d, p, g, pts, 3, CoordModeOrigin);
     }},
    {"rectangle", [](Display* d, Drawable p, GC g) { return XDrawRectangle(d, p, g, 1, 1, 8, 6); }},
    {"fill rectangle", [](Display* d, Drawable p, GC g) { return XFillRectangle(d, p, g, 1, 1, 8, 6); }},
    {"arc", [](Display* d, Drawable p, GC g) { return XDrawArc(d, p, g, 1, 1, 8, 8, 0, 11520); }},
    {"fill arc", [](Display* d, Drawable p, GC g) { return XFillArc(d, p, g, 1, 1, 8, 8, 0, 11520); }},
    {"polygon",
     [](Display* d, Drawable p, GC g) {
       XPoint pts[3] = {{1, 1}, {9, 1}, {5, 9}};
       return XFillPolygon(d, p, g, pts, 3, Convex, CoordModeOrigin);
     }},
    {"copy", [](Display* d, Drawable p, GC g) { return XCopyArea(d, p, p, g, 12, 0, 8, 8, 0, 0); }},
};

TEST_F(Draw, EmptyClipListDrawsNothingUntilTheMaskIsCleared) {
  XFillRectangle(d, pix, gc, 12, 0, 8, 8);  // a black source for the copy
  const std::string before = picture();
  XSetClipRectangles(d, gc, 0, 0, nullptr, 0, Unsorted);
  for (const auto& [name, draw] : kPrimitives) {
    EXPECT_EQ(draw(d, pix, gc), 1) << name;
    EXPECT_EQ(picture(), before) << name;
  }
  XSetClipMask(d, gc, 0);
  for (const auto& [name, draw] : kPrimitives) {
    clear(kWhite);
    XFillRectangle(d, pix, gc, 12, 0, 8, 8);
    draw(d, pix, gc);
    EXPECT_NE(picture(), before) << name;
  }
}

TEST_F(Draw, ClipRectanglesWithOriginLimitEveryPrimitive) {
  XRectangle r{0, 0, 3, 3};
  for (const auto& [name, draw] : kPrimitives) {
    XSetClipRectangles(d, gc, 0, 0, nullptr, 0, Unsorted);
    clear(kWhite);
    XSetClipMask(d, gc, 0);
    XFillRectangle(d, pix, gc, 12, 0, 8, 8);
    XSetClipRectangles(d, gc, 2, 2, &r, 1, Unsorted);
    draw(d, pix, gc);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 12; ++x) {
        const bool outside = x < 2 || x > 4 || y < 2 || y > 4;
        EXPECT_FALSE(outside && black(x, y)) << name << " " << x << "," << y;
      }
    }
  }
}

TEST_F(Draw, XorOutlineTwiceRestoresButFillsPaintPlainly) {
  clear(kRed);
  XSetForeground(d, gc, 0xFFFF00);
  XSetFunction(d, gc, GXxor);
  XDrawRectangle(d, pix, gc, 2, 2, 9, 6);
  EXPECT_EQ(at(2, 2), 0x00FF00u) << "red xor yellow";
  XDrawRectangle(d, pix, gc, 2, 2, 9, 6);
  for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(record(pix).bits[i], kRed) << i;
  XFillRectangle(d, pix, gc, 2, 2, 9, 6);
  EXPECT_EQ(at(5, 5), 0xFFFF00u);
  XFillRectangle(d, pix, gc, 2, 2, 9, 6);
  EXPECT_EQ(at(5, 5), 0xFFFF00u) << "a fill ignores the function";
}

TEST_F(Draw, XorLineEndPointIsPaintedPlainly) {
  // The line itself follows the function; the end point is set as a plain pixel.
  clear(kRed);
  XSetForeground(d, gc, 0xFFFF00);
  XSetFunction(d, gc, GXxor);
  XDrawLine(d, pix, gc, 1, 1, 6, 1);
  EXPECT_EQ(at(1, 1), 0x00FF00u);
  EXPECT_EQ(at(5, 1), 0x00FF00u);
  EXPECT_EQ(at(6, 1), 0xFFFF00u);
  XDrawLine(d, pix, gc, 1, 1, 6, 1);
  EXPECT_EQ(at(5, 1), kRed);
  EXPECT_EQ(at(6, 1), 0xFFFF00u);
}

TEST_F(Draw, InvertAppliesToPenAndBrushShapes) {
  XSetFunction(d, gc, GXinvert);
  XFillArc(d, pix, gc, 0, 0, 10, 10, 0, 23040);
  EXPECT_EQ(at(5, 5), 0u);
  EXPECT_EQ(at(0, 5), 0u);
  XFillArc(d, pix, gc, 0, 0, 10, 10, 0, 23040);
  EXPECT_EQ(inked(), 0) << "each pixel inverted once per call";
}

TEST_F(Draw, TooFewPointsDrawNothing) {
  XPoint pts[2] = {{1, 1}, {5, 5}};
  EXPECT_EQ(XDrawLines(d, pix, gc, pts, 1, CoordModeOrigin), 0);
  EXPECT_EQ(XFillPolygon(d, pix, gc, pts, 2, Complex, CoordModeOrigin), 0);
  EXPECT_EQ(XDrawLines(d, pix, gc, nullptr, 5, CoordModeOrigin), 0);
  EXPECT_EQ(inked(), 0);
}

TEST_F(Draw, RelativePointsFollowThePreviousPoint) {
  XPoint steps[3] = {{2, 2}, {3, 0}, {0, 2}};
  XDrawPoints(d, pix, gc, steps, 3, CoordModePrevious);
  EXPECT_TRUE(black(2, 2) && black(5, 2) && black(5, 4));
  EXPECT_EQ(inked(), 3);
  clear(kWhite);
  XDrawLines(d, pix, gc, steps, 3, CoordModePrevious);
  EXPECT_EQ(inked(), 6);
  EXPECT_TRUE(black(5, 4)) << "the last point is drawn";
  clear(kWhite);
  XPoint tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  XFillPolygon(d, pix, gc, tri, 3, Convex, CoordModePrevious);
  EXPECT_TRUE(black(10, 0) && black(10, 10) && black(8, 5));
  EXPECT_FALSE(black(2, 5));
}

TEST_F(Draw, EvenOddPolygonLeavesTheCrossingEmpty) {
  XPoint star[5] = {{8, 0}, {13, 15}, {0, 5}, {16, 5}, {3, 15}};
  XFillPolygon(d, pix, gc, star, 5, Complex, CoordModeOrigin);
  EXPECT_FALSE(black(8, 8));
  EXPECT_TRUE(black(8, 2) && black(2, 5));
}

TEST_F(Draw, ReturnValuesForMissingDrawables) {
  const Pixmap freed = XCreatePixmap(d, 1, 4, 4, 32);
  XFreePixmap(d, freed);
  for (Drawable bad : {Drawable(0), Drawable(999), freed}) {
    for (const auto& [name, draw] : kPrimitives) EXPECT_EQ(draw(d, bad, gc), 0) << name << " " << bad;
    XPoint pts[2] = {{1, 1}, {2, 2}};
    XRectangle rects[1] = {{1, 1, 2, 2}};
    EXPECT_EQ(XDrawPoints(d, bad, gc, pts, 2, CoordModeOrigin), 1);
    EXPECT_EQ(XDrawRectangles(d, bad, gc, rects, 1), 1);
    EXPECT_EQ(XFillRectangles(d, bad, gc, rects, 1), 1);
    EXPECT_EQ(XFillRectangles(d, bad, gc, rects, 0), 1);
    EXPECT_EQ(XCopyArea(d, bad, pix, gc, 0, 0, 2, 2, 0, 0), 0);
  }
}

TEST_F(Draw, ArraysDrawEachElement) {
  XRectangle rects[2] = {{1, 1, 2, 2}, {10, 5, 3, 1}};
  XFillRectangles(d, pix, gc, rects, 2);
  EXPECT_EQ(inked(), 4 + 3);
  clear(kWhite);
  XDrawRectangles(d, pix, gc, rects, 2);
  EXPECT_EQ(inked(), 8 + 8);
}

TEST_F(Draw, CopyAreaHandlesOverlapAndQueuesNoEvents) {
  for (int x = 0; x < 6; ++x) XDrawPoint(d, pix, gc, x * 2, 0);  // #.#.#.#.#.#.
  XCopyArea(d, pix, pix, gc, 0, 0, 12, 1, 1, 0);
  EXPECT_EQ(picture().substr(0, 14), "##.#.#.#.#.#..") << "pixel 0 is not overwritten";
  // Downwards in one column: rows must be copied bottom first.
  for (int y = 2; y < 8; y += 2) XDrawPoint(d, pix, gc, 0, y);
  XCopyArea(d, pix, pix, gc, 0, 0, 1, 8, 0, 1);
  for (int y = 0; y < 9; ++y) EXPECT_EQ(black(0, y), y == 0 || y % 2 == 1) << y;
  EXPECT_TRUE(queued().empty());
  const Pixmap other = XCreatePixmap(d, 1, 4, 4, 32);  // black
  EXPECT_EQ(XCopyArea(d, other, pix, gc, -2, -2, 8, 8, 16, 8), 1);
  for (int y = 0; y < kH; ++y) {
    for (int x = 16; x < kW; ++x) EXPECT_EQ(black(x, y), x >= 18 && x < 22 && y >= 10 && y < 14) << x << "," << y;
  }
}

TEST_F(Draw, DrawingIntoAWindowMarksItsDamage) {
  const Window w = XCreateSimpleWindow(d, 1, 0, 0, 30, 20, 0, 0, kWhite);
  record(w).damage = DamageRect{};
  XDrawLine(d, w, gc, 3, 4, 7, 4);
  const DamageRect& dmg = record(w).damage;
  EXPECT_LE(dmg.x0, 3);
  EXPECT_LE(dmg.y0, 4);
  EXPECT_GE(dmg.x1, 8);
  EXPECT_GE(dmg.y1, 5);
  EXPECT_LE(dmg.x1 - dmg.x0, 30);
  // Pixels the window already holds are no change: nothing to present again.
  record(w).damage = DamageRect{};
  XCopyArea(d, pix, w, gc, 0, 0, 5, 5, 20, 10);
  EXPECT_TRUE(record(w).damage.empty());
  record(pix).bits[2 * kW + 2] = 0x123456;
  XCopyArea(d, pix, w, gc, 0, 0, 5, 5, 20, 10);
  EXPECT_EQ(record(w).damage.x0, 20);
  EXPECT_EQ(record(w).damage.y1, 15);
  EXPECT_EQ(record(w).bits[12 * 30 + 22], 0x123456u);
}

// A whole window copied onto a pixmap of its size (the saved scene) holds the
// window's picture as it was, whichever of the two is written afterwards, and
// outlives the window.
TEST_F(Draw, AWholeWindowCopyKeepsThePictureOfItsMoment) {
  const Window w = XCreateSimpleWindow(d, 1, 0, 0, kW, kH, 0, 0, 0x204060);
  XSetForeground(d, gc, 0xAA0000);
  XFillRectangle(d, w, gc, 2, 2, 5, 5);
  auto pixels = [&](Drawable from) {
    XImage* image = XGetImage(d, from, 0, 0, kW, kH, AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.push_back(uint32_t(XGetPixel(image, x, y)));
    XDestroyImage(image);
    return out;
  };
  const std::vector<uint32_t> moment = pixels(w);
  ASSERT_EQ(XCopyArea(d, w, pix, gc, 0, 0, kW, kH, 0, 0), 1);
  EXPECT_EQ(pixels(pix), moment);

  XSetForeground(d, gc, 0x00BB00);
  XFillRectangle(d, w, gc, 0, 0, kW, kH);
  EXPECT_EQ(pixels(pix), moment) << "drawing on the window after the copy";

  ASSERT_EQ(XCopyArea(d, w, pix, gc, 0, 0, kW, kH, 0, 0), 1);
  const std::vector<uint32_t> green = pixels(w);
  XDrawLine(d, pix, gc, 0, 0, kW, kH);
  XSetForeground(d, gc, 0x0000CC);
  XDrawPoint(d, pix, gc, 3, 3);
  EXPECT_EQ(pixels(w), green) << "drawing on the pixmap after the copy";
  EXPECT_EQ(pixels(pix)[3 * kW + 3], 0x0000CCu);

  ASSERT_EQ(XCopyArea(d, w, pix, gc, 0, 0, kW, kH, 0, 0), 1);
  XImage* red = XGetImage(d, pix, 2, 2, 1, 1, AllPlanes, ZPixmap);
  XPutImage(d, w, gc, red, 0, 0, 5, 5, 1, 1);
  XDestroyImage(red);
  EXPECT_EQ(pixels(pix), green) << "an image put into the window";
  ASSERT_EQ(XCopyArea(d, w, pix, gc, 0, 0, kW, kH, 0, 0), 1);
  const std::vector<uint32_t> last = pixels(w);
  XDestroyWindow(d, w);
  EXPECT_EQ(pixels(pix), last) << "the window is gone, its picture stays";
}

// Pages of [bits, bits + bytes) the system holds in memory for the process.
size_t resident_pages(const uint32_t* bits, size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> state((bytes + page - 1) / page);
  if (mincore(const_cast<uint32_t*>(bits), bytes, state.data()) != 0) return SIZE_MAX;
  size_t held = 0;
  for (unsigned char s : state) held += s & 1;
  return held;
}

// The saved scene of an idle window costs no memory of its own: while a
// pixmap shares a window's pixels, the buffer it keeps is given back to the
// system, and the first write into the window takes the copy into that same
// buffer rather than a new one.
TEST_F(Draw, AWholeWindowCopyHoldsNoMemoryUntilEitherIsWritten) {
  constexpr int kSide = 256;  // large enough for a buffer mapped on its own
  constexpr size_t kBytes = size_t(kSide) * kSide * 4;
  const size_t pages = kBytes / size_t(sysconf(_SC_PAGESIZE));
  const Window w = XCreateSimpleWindow(d, 1, 0, 0, kSide, kSide, 0, 0, 0x204060);
  XClearWindow(d, w);
  const Pixmap copy = XCreatePixmap(d, 1, kSide, kSide, 32);
  XSetForeground(d, gc, 0xAA0000);
  XFillRectangle(d, copy, gc, 0, 0, kSide, kSide);
  const uint32_t* own = record(copy).bits;
  ASSERT_EQ(resident_pages(own, kBytes), pages);

  ASSERT_EQ(XCopyArea(d, w, copy, gc, 0, 0, kSide, kSide, 0, 0), 1);
  EXPECT_EQ(resident_pages(own, kBytes), 0u) << "the copy's own buffer, while it shares the window's";

  XSetForeground(d, gc, 0x00BB00);
  XFillRectangle(d, w, gc, 0, 0, kSide, kSide);
  EXPECT_EQ(record(copy).bits, own);
  EXPECT_EQ(resident_pages(own, kBytes), pages);
  EXPECT_EQ(record(copy).bits[kSide * kSide - 1], 0x204060u);
  EXPECT_EQ(record(w).bits[0], 0x00BB00u);
}

TEST_F(Draw, ExtremeArgumentsStayInsideTheBuffer) {
  XPoint far[4] = {{INT16_MAX, INT16_MAX}, {INT16_MIN, INT16_MIN}, {INT16_MAX, INT16_MIN}, {INT16_MIN, INT16_MAX}};
  XRectangle big[2] = {{INT16_MIN, INT16_MIN, UINT16_MAX, UINT16_MAX}, {INT16_MAX, INT16_MAX, UINT16_MAX, UINT16_MAX}};
  for (int width : {0, 1, 3, INT_MAX}) {
    for (int style : {LineSolid, LineOnOffDash}) {
      XSetLineAttributes(d, gc, unsigned(width), style, CapRound, JoinRound);
      for (int mode : {CoordModeOrigin, CoordModePrevious}) {
        EXPECT_EQ(XDrawLines(d, pix, gc, far, 4, mode), 1);
        EXPECT_EQ(XFillPolygon(d, pix, gc, far, 4, Complex, mode), 1);
        XDrawPoints(d, pix, gc, far, 4, mode);
      }
      XDrawRectangles(d, pix, gc, big, 2);
      XFillRectangles(d, pix, gc, big, 2);
      EXPECT_EQ(XDrawLine(d, pix, gc, INT_MIN, INT_MIN, INT_MAX, INT_MAX), 1);
      EXPECT_EQ(XDrawRectangle(d, pix, gc, INT_MIN, INT_MIN, UINT_MAX, UINT_MAX), 1);
      EXPECT_EQ(XFillRectangle(d, pix, gc, INT_MAX, INT_MAX, UINT_MAX, UINT_MAX), 1);
      EXPECT_EQ(XDrawArc(d, pix, gc, INT_MIN, INT_MIN, UINT_MAX, UINT_MAX, INT_MAX, INT_MAX), 1);
      EXPECT_EQ(XFillArc(d, pix, gc, INT_MAX, INT_MIN, UINT_MAX, UINT_MAX, INT_MIN, 5760), 1);
      EXPECT_EQ(XFillArc(d, pix, gc, -5, -5, UINT_MAX, 30, 0, -5760), 1);
      EXPECT_EQ(XCopyArea(d, pix, pix, gc, INT_MIN, INT_MAX, UINT_MAX, UINT_MAX, INT_MAX, INT_MIN), 1);
      EXPECT_EQ(XCopyArea(d, pix, pix, gc, -3, -3, UINT_MAX, UINT_MAX, 2, 2), 1);
    }
  }
}

}  // namespace
