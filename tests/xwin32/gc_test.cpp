// GC records, their calls, and what apply_gc puts in force.
#include <climits>

#include "draw_fixture.h"
#include "support/case_names.h"

namespace {

class GcTest : public DrawTest {};

TEST_F(GcTest, CreateGivesTheLayersDefaults) {
  const _XGC& g = *XCreateGC(d, pix, 0, nullptr);
  EXPECT_EQ(g.foreground, 0u);
  EXPECT_EQ(g.background, 0xFFFFFFu);
  EXPECT_EQ(g.line_width, 1) << "not Xlib's 0";
  EXPECT_EQ(g.line_style, LineSolid);
  EXPECT_EQ(g.cap_style, CapButt);
  EXPECT_EQ(g.join_style, JoinMiter);
  EXPECT_EQ(g.function, GXcopy);
  EXPECT_EQ(g.arc_mode, ArcPieSlice);
  EXPECT_EQ(g.font, 0u);
  EXPECT_EQ(g.clip_mask, 0u);
  EXPECT_TRUE(g.clip_rects.empty());
  EXPECT_FALSE(g.has_clip_rects);
}

XGCValues all_changed() {
  XGCValues v{};
  v.function = GXxor;
  v.foreground = 0x112233;
  v.background = 0x445566;
  v.line_width = 4;
  v.line_style = LineOnOffDash;
  v.cap_style = CapRound;
  v.join_style = JoinBevel;
  v.fill_style = 3;
  v.arc_mode = ArcChord;
  v.font = 7;
  v.clip_x_origin = 5;
  v.clip_y_origin = 6;
  v.clip_mask = 9;
  v.dashes = 3;
  return v;
}

TEST_F(GcTest, CreateAndChangeCopyExactlyTheHonouredFields) {
  XGCValues v = all_changed();
  _XGC& g = *XCreateGC(d, pix, ~0UL, &v);
  EXPECT_EQ(g.function, GXxor);
  EXPECT_EQ(g.foreground, 0x112233u);
  EXPECT_EQ(g.background, 0x445566u);
  EXPECT_EQ(g.line_width, 4);
  EXPECT_EQ(g.line_style, LineOnOffDash);
  EXPECT_EQ(g.cap_style, CapRound);
  EXPECT_EQ(g.join_style, JoinBevel);
  EXPECT_EQ(g.arc_mode, ArcChord);
  EXPECT_EQ(g.font, 7u);
  EXPECT_EQ(g.clip_x_origin, 5);
  EXPECT_EQ(g.clip_y_origin, 6);
  EXPECT_EQ(g.clip_mask, 9u);

  // Only ignored bits: nothing changes.
  XGCValues other{};
  const unsigned long ignored = GCPlaneMask | GCFillStyle | GCFillRule | GCTile | GCStipple | GCTileStipXOrigin |
                                GCTileStipYOrigin | GCSubwindowMode | GCGraphicsExposures | GCDashOffset | GCDashList;
  EXPECT_EQ(XChangeGC(d, &g, ignored, &other), 1);
  EXPECT_EQ(g.function, GXxor);
  EXPECT_EQ(g.foreground, 0x112233u);
  EXPECT_EQ(g.clip_mask, 9u);

  // A clip mask replaces clip rectangles.
  XRectangle r{0, 0, 1, 1};
  XSetClipRectangles(d, &g, 0, 0, &r, 1, Unsorted);
  EXPECT_TRUE(g.has_clip_rects);
  other.clip_mask = 0;
  EXPECT_EQ(XChangeGC(d, &g, GCClipMask | GCLineWidth, &other), 1);
  EXPECT_FALSE(g.has_clip_rects);
  EXPECT_EQ(g.line_width, 0);

  EXPECT_EQ(XChangeGC(d, nullptr, GCForeground, &other), 0);
  EXPECT_EQ(XChangeGC(d, &g, GCForeground, nullptr), 0);
}

TEST_F(GcTest, FreeRemovesOnlyThatGcAndClearsTheDefault) {
  GC a = XCreateGC(d, pix, 0, nullptr);
  GC b = XCreateGC(d, pix, 0, nullptr);
  EXPECT_EQ(XFreeGC(d, a), 1);
  EXPECT_EQ(XFreeGC(d, a), 0) << "already freed";
  EXPECT_EQ(XFreeGC(d, nullptr), 0);
  ASSERT_EQ(g_gcs.size(), 3u);
  EXPECT_EQ(g_gcs[0].get(), NCXDefaultGC(d, 0));
  EXPECT_EQ(g_gcs[1].get(), gc);
  EXPECT_EQ(g_gcs[2].get(), b);

  EXPECT_EQ(XDrawPoint(d, pix, nullptr, 1, 1), 1);
  EXPECT_EQ(XFreeGC(d, NCXDefaultGC(d, 0)), 1);
  EXPECT_EQ(NCXDefaultGC(d, 0), nullptr);
  clear(kWhite);
  EXPECT_EQ(XDrawPoint(d, pix, nullptr, 1, 1), 0);
  EXPECT_EQ(XDrawLine(d, pix, nullptr, 0, 0, 10, 0), 0);
  EXPECT_EQ(XFillRectangle(d, pix, nullptr, 0, 0, 5, 5), 0);
  EXPECT_EQ(XCopyArea(d, pix, pix, nullptr, 0, 0, 5, 5, 1, 1), 0);
  EXPECT_EQ(inked(), 0);
  // A freed GC is not read either.
  EXPECT_EQ(XDrawPoint(d, pix, a, 1, 1), 0);
}

TEST_F(GcTest, SettersStoreTheirFieldsAndIgnoreNull) {
  EXPECT_EQ(XSetForeground(d, gc, 0xFF123456), 1);
  EXPECT_EQ(XSetBackground(d, gc, 0x654321), 1);
  EXPECT_EQ(XSetFont(d, gc, 3), 1);
  EXPECT_EQ(XSetFunction(d, gc, GXinvert), 1);
  EXPECT_EQ(XSetLineAttributes(d, gc, 5, LineDoubleDash, CapProjecting, JoinRound), 1);
  EXPECT_EQ(XSetClipOrigin(d, gc, -3, 4), 1);
  EXPECT_EQ(gc->foreground, 0xFF123456u);
  EXPECT_EQ(gc->background, 0x654321u);
  EXPECT_EQ(gc->font, 3u);
  EXPECT_EQ(gc->function, GXinvert);
  EXPECT_EQ(gc->line_width, 5);
  EXPECT_EQ(gc->line_style, LineDoubleDash);
  EXPECT_EQ(gc->cap_style, CapProjecting);
  EXPECT_EQ(gc->join_style, JoinRound);
  EXPECT_EQ(gc->clip_x_origin, -3);
  EXPECT_EQ(gc->clip_y_origin, 4);
  for (int r : {XSetForeground(d, nullptr, 1), XSetBackground(d, nullptr, 1), XSetFont(d, nullptr, 1),
                XSetFunction(d, nullptr, 1), XSetLineAttributes(d, nullptr, 1, 0, 0, 0), XSetClipMask(d, nullptr, 0),
                XSetClipOrigin(d, nullptr, 0, 0), XSetClipRectangles(d, nullptr, 0, 0, nullptr, 0, 0)}) {
    EXPECT_EQ(r, 1);
  }
}

TEST_F(GcTest, ClipRectanglesAreCopied) {
  XSetClipMask(d, gc, 5);
  XRectangle rects[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  EXPECT_EQ(XSetClipRectangles(d, gc, 10, 20, rects, 2, YXBanded), 1);
  rects[0].x = 99;
  ASSERT_EQ(gc->clip_rects.size(), 2u);
  EXPECT_EQ(gc->clip_rects[0].x, 1);
  EXPECT_EQ(gc->clip_rects[1].height, 8);
  EXPECT_EQ(gc->clip_mask, 0u);
  EXPECT_EQ(gc->clip_x_origin, 10);
  EXPECT_EQ(gc->clip_y_origin, 20);
  EXPECT_TRUE(gc->has_clip_rects);
  EXPECT_EQ(XSetClipMask(d, gc, 0), 1);
  EXPECT_FALSE(gc->has_clip_rects);
}

struct PenCase {
  int width, style, cap, join;
  bool cosmetic;
  int pen_width;
  bool dashed;
  raster::Cap want_cap;
  raster::Join want_join;
};

void PrintTo(const PenCase& c, std::ostream* os) {
  *os << "width " << c.width << " style " << c.style << " cap " << c.cap << " join " << c.join;
}

class PenTest : public DrawTest, public testing::WithParamInterface<PenCase> {};

TEST_P(PenTest, MapsLineAttributes) {
  const PenCase& c = GetParam();
  XSetLineAttributes(d, gc, unsigned(c.width), c.style, c.cap, c.join);
  const Applied a = apply_gc(record(pix), *gc, true);
  EXPECT_EQ(a.pen.cosmetic, c.cosmetic);
  EXPECT_EQ(a.pen.width, c.pen_width);
  EXPECT_EQ(a.pen.dashed, c.dashed);
  EXPECT_EQ(a.pen.cap, c.want_cap);
  EXPECT_EQ(a.pen.join, c.want_join);
  EXPECT_FALSE(a.brush.solid);
}

using raster::Cap;
using raster::Join;
INSTANTIATE_TEST_SUITE_P(
    Styles, PenTest,
    testing::Values(PenCase{0, LineSolid, CapButt, JoinMiter, true, 1, false, Cap::flat, Join::miter},
                    PenCase{1, LineSolid, CapNotLast, JoinMiter, true, 1, false, Cap::flat, Join::miter},
                    PenCase{2, LineSolid, CapButt, JoinMiter, false, 2, false, Cap::flat, Join::miter},
                    PenCase{1, LineOnOffDash, CapButt, JoinMiter, false, 1, true, Cap::flat, Join::miter},
                    PenCase{1, LineDoubleDash, CapButt, JoinMiter, false, 1, true, Cap::flat, Join::miter},
                    PenCase{1, LineSolid, CapRound, JoinMiter, false, 1, false, Cap::round, Join::miter},
                    PenCase{3, LineSolid, CapProjecting, JoinBevel, false, 3, false, Cap::square, Join::bevel},
                    PenCase{0, LineSolid, CapButt, JoinRound, false, 1, false, Cap::flat, Join::round},
                    PenCase{7, 9, 9, 9, false, 7, false, Cap::flat, Join::miter}),
    [](const auto& info) {
      const PenCase& c = info.param;
      return vt_test::fields_name({{"width", c.width}, {"style", c.style}, {"cap", c.cap}, {"join", c.join}});
    });

TEST_F(GcTest, FunctionsMapToRasterOperations) {
  const std::pair<int, raster::Rop2> table[] = {
      {GXclear, raster::Rop2::black},  {GXnoop, raster::Rop2::nop},   {GXxor, raster::Rop2::xor_pen},
      {GXinvert, raster::Rop2::not_dst}, {GXset, raster::Rop2::white}, {GXcopy, raster::Rop2::copy},
      {GXand, raster::Rop2::copy},     {GXor, raster::Rop2::copy},    {-1, raster::Rop2::copy}};
  for (const auto& [function, rop] : table) {
    XSetFunction(d, gc, function);
    EXPECT_EQ(apply_gc(record(pix), *gc, false).canvas.rop, rop) << function;
  }
}

TEST_F(GcTest, ColoursDropTheTopByte) {
  XSetForeground(d, gc, 0xFF00FF00);
  const Applied a = apply_gc(record(pix), *gc, false);
  EXPECT_EQ(a.pen.color, 0x00FF00u);
  EXPECT_TRUE(a.brush.solid);
  EXPECT_EQ(a.brush.color, 0x00FF00u);
}

TEST_F(GcTest, ClipMaskBecomesRowRunsAtTheClipOrigin) {
  // Rows (least significant bit first): 0b1011, 0b0110, 0b0000.
  const char bits[3] = {0x0D, 0x06, 0x00};
  const Pixmap mask = XCreateBitmapFromData(d, 1, bits, 4, 3);
  XSetClipMask(d, gc, mask);
  XSetClipOrigin(d, gc, 2, 1);
  {
    Applied a = apply_gc(record(pix), *gc, false);
    ASSERT_TRUE(a.has_region);
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&a.region, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ((std::vector<int>{boxes[0].x1, boxes[0].y1, boxes[0].x2, boxes[0].y2}), (std::vector<int>{2, 1, 3, 2}));
    EXPECT_EQ((std::vector<int>{boxes[1].x1, boxes[1].y1, boxes[1].x2, boxes[1].y2}), (std::vector<int>{4, 1, 6, 2}));
    EXPECT_EQ((std::vector<int>{boxes[2].x1, boxes[2].y1, boxes[2].x2, boxes[2].y2}), (std::vector<int>{3, 2, 5, 3}));
  }
  XFillRectangle(d, pix, gc, 0, 0, kW, kH);
  EXPECT_EQ(picture().substr(0, 3 * (kW + 1)), art({"........................",
                                                    "..#.##..................",
                                                    "...##..................."}));
  // An unknown or freed mask does not clip.
  XFreePixmap(d, mask);
  clear(kWhite);
  XFillRectangle(d, pix, gc, 0, 0, kW, kH);
  EXPECT_EQ(inked(), kW * kH);
  XSetClipMask(d, gc, 999);
  EXPECT_FALSE(apply_gc(record(pix), *gc, false).has_region);
}

TEST_F(GcTest, ClipRectanglesAtExtremeOriginsStayBounded) {
  XRectangle rects[2] = {{INT16_MAX, INT16_MAX, UINT16_MAX, UINT16_MAX}, {INT16_MIN, INT16_MIN, UINT16_MAX, UINT16_MAX}};
  XSetClipRectangles(d, gc, INT_MAX, INT_MIN, rects, 2, Unsorted);
  EXPECT_EQ(XFillRectangle(d, pix, gc, 0, 0, kW, kH), 1);
  EXPECT_EQ(inked(), 0);
  XSetClipRectangles(d, gc, INT_MIN + 1, INT_MIN + 1, rects, 2, Unsorted);
  EXPECT_EQ(XFillRectangle(d, pix, gc, 0, 0, kW, kH), 1);
  EXPECT_EQ(inked(), 0);
}

}  // namespace
