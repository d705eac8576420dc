// The drawing primitives: points, lines, rectangles, arcs, polygons and area
// copies. Each resolves its drawable and GC, applies the GC for exactly this
// one primitive, and draws with the rasteriser into the back buffer.
//
// Coordinates are widened to 64 bits before any sum (x + width + 1 of an int
// and an unsigned, or a run of relative points), so no input overflows.
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "xwin32/layer.h"

namespace {

using raster::Box;
using raster::Point;

// A full turn in X's 1/64 degree units.
constexpr int64_t kFullTurn = 360 * 64;

// The drawable and GC of a primitive, or null members when it draws nothing.
struct Target {
  DrawableImpl* record = nullptr;
  _XGC* gc = nullptr;
  explicit operator bool() const { return record != nullptr && gc != nullptr; }
};

Target resolve(Drawable d, GC gc) {
  DrawableImpl* record = find_drawable(d);
  if (record == nullptr || record->bits == nullptr) return {};
  return Target{record, find_gc(gc)};
}

// The caller's points as absolute coordinates; with CoordModePrevious each
// point after the first is relative to the one before it.
std::vector<Point> absolute_points(const XPoint* points, int n, int mode) {
  std::vector<Point> out;
  if (points == nullptr || n <= 0) return out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    Point p{points[i].x, points[i].y};
    if (mode == CoordModePrevious && i > 0) {
      p.x += out.back().x;
      p.y += out.back().y;
    }
    out.push_back(p);
  }
  return out;
}

// The box of outlines and arcs: both edge columns x and x + width and both
// edge rows y and y + height are covered.
Box outline_box(int x, int y, unsigned width, unsigned height) {
  return Box{x, y, int64_t(x) + width + 1, int64_t(y) + height + 1};
}

// The start and end points on the ellipse for angle1 and angle2 (1/64
// degree, counter-clockwise from 3 o'clock); equal points would mean a full
// turn to the rasteriser, so a short arc moves its end one pixel on.
void arc_points(int x, int y, unsigned width, unsigned height, int angle1, int angle2, Point& start, Point& end) {
  const double cx = x + width * 0.5;
  const double cy = y + height * 0.5;
  const double rx = width * 0.5;
  const double ry = height * 0.5;
  const double a1 = angle1 / 64.0 * std::numbers::pi / 180.0;
  // The sum wraps as 32-bit integers do.
  const int32_t sum = int32_t(uint32_t(angle1) + uint32_t(angle2));
  const double a2 = sum / 64.0 * std::numbers::pi / 180.0;
  start = Point{std::lround(cx + std::cos(a1) * rx), std::lround(cy - std::sin(a1) * ry)};
  end = Point{std::lround(cx + std::cos(a2) * rx), std::lround(cy - std::sin(a2) * ry)};
  if (end.x == start.x && end.y == start.y && angle2 != 0) end.x += 1;
}

bool full_turn(int angle2) { return std::llabs(int64_t(angle2)) >= kFullTurn; }

int draw_point(Drawable d, GC gc, Point at) {
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const Applied a = apply_gc(*t.record, *t.gc, false);
  raster::set_pixel(a.canvas, a.pen.color, at);
  return 1;
}

int draw_rectangle(Drawable d, GC gc, int64_t x, int64_t y, int64_t width, int64_t height) {
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const Box box{x, y, x + width + 1, y + height + 1};
  const Applied a = apply_gc(*t.record, *t.gc, true, widened(box, pen_reach(*t.gc)));
  raster::rectangle(a.canvas, a.pen, a.brush, box);
  return 1;
}

int fill_rectangle(Drawable d, GC gc, int64_t x, int64_t y, int64_t width, int64_t height) {
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const Box box{x, y, x + width, y + height};
  const Applied a = apply_gc(*t.record, *t.gc, false, box);
  raster::fill_rect(a.canvas, a.brush.color, box);
  return 1;
}

// XDrawArc (an outline) and XFillArc (a pie or chord by the GC's arc mode).
int arc_primitive(Drawable d, GC gc, int x, int y, unsigned width, unsigned height, int angle1, int angle2, bool fill) {
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const Box box = outline_box(x, y, width, height);
  const Applied a = apply_gc(*t.record, *t.gc, !fill, widened(box, pen_reach(*t.gc)));
  if (full_turn(angle2)) {
    raster::ellipse(a.canvas, a.pen, a.brush, box);
    return 1;
  }
  Point start, end;
  arc_points(x, y, width, height, angle1, angle2, start, end);
  // The rasteriser runs counter-clockwise; a clockwise arc is the same
  // pixels from its end point.
  if (angle2 < 0) std::swap(start, end);
  if (!fill) {
    raster::arc(a.canvas, a.pen, box, start, end);
  } else if (t.gc->arc_mode != ArcChord) {
    raster::pie(a.canvas, a.pen, a.brush, box, start, end);
  } else {
    raster::chord(a.canvas, a.pen, a.brush, box, start, end);
  }
  return 1;
}

}  // namespace

extern "C" {

int XDrawPoint(Display*, Drawable d, GC gc, int x, int y) { return draw_point(d, gc, Point{x, y}); }

int XDrawPoints(Display*, Drawable d, GC gc, XPoint* points, int n, int mode) {
  for (const Point& p : absolute_points(points, n, mode)) draw_point(d, gc, p);
  return 1;
}

int XDrawLine(Display*, Drawable d, GC gc, int x1, int y1, int x2, int y2) {
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const Applied a = apply_gc(*t.record, *t.gc, false);
  const Point ends[2] = {{x1, y1}, {x2, y2}};
  raster::polyline(a.canvas, a.pen, ends, 2);
  // Lines leave out their end point; X draws it.
  raster::set_pixel(a.canvas, a.pen.color, ends[1]);
  return 1;
}

int XDrawLines(Display*, Drawable d, GC gc, XPoint* points, int n, int mode) {
  if (points == nullptr || n <= 1) return 0;
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const std::vector<Point> path = absolute_points(points, n, mode);
  const Applied a = apply_gc(*t.record, *t.gc, false);
  raster::polyline(a.canvas, a.pen, path.data(), path.size());
  raster::set_pixel(a.canvas, a.pen.color, path.back());
  return 1;
}

int XDrawRectangle(Display*, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height) {
  return draw_rectangle(d, gc, x, y, width, height);
}

int XDrawRectangles(Display*, Drawable d, GC gc, XRectangle* rectangles, int n) {
  for (int i = 0; rectangles != nullptr && i < n; ++i) {
    const XRectangle& r = rectangles[i];
    draw_rectangle(d, gc, r.x, r.y, r.width, r.height);
  }
  return 1;
}

int XFillRectangle(Display*, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height) {
  return fill_rectangle(d, gc, x, y, width, height);
}

int XFillRectangles(Display*, Drawable d, GC gc, XRectangle* rectangles, int n) {
  for (int i = 0; rectangles != nullptr && i < n; ++i) {
    const XRectangle& r = rectangles[i];
    fill_rectangle(d, gc, r.x, r.y, r.width, r.height);
  }
  return 1;
}

int XDrawArc(Display*, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height, int angle1,
             int angle2) {
  return arc_primitive(d, gc, x, y, width, height, angle1, angle2, false);
}

int XFillArc(Display*, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height, int angle1,
             int angle2) {
  return arc_primitive(d, gc, x, y, width, height, angle1, angle2, true);
}

int XFillPolygon(Display*, Drawable d, GC gc, XPoint* points, int n, int, int mode) {
  if (points == nullptr || n <= 2) return 0;
  std::lock_guard lock(g_mu);
  const Target t = resolve(d, gc);
  if (!t) return 0;
  const std::vector<Point> path = absolute_points(points, n, mode);
  const Applied a = apply_gc(*t.record, *t.gc, false);
  raster::polygon(a.canvas, a.pen, a.brush, path.data(), path.size());
  return 1;
}

int XCopyArea(Display*, Drawable src, Drawable dest, GC gc, int src_x, int src_y, unsigned int width,
              unsigned int height, int dest_x, int dest_y) {
  std::lock_guard lock(g_mu);
  DrawableImpl* from = find_drawable(src);
  const Target t = resolve(dest, gc);
  if (from == nullptr || from->bits == nullptr || !t) return 0;
  settle_fill(*from);
  settle_fill(*t.record);
  // The saved scene's capture: the pixmap shares the window's pixels until
  // either changes, so a window's picture is held once.
  if (take_snapshot(*from, *t.record, src, src_x, src_y, width, height, dest_x, dest_y,
                    t.gc->clip_mask != 0 || t.gc->has_clip_rects))
    return 1;
  // A window given back the pixels it already holds (the saved scene restored
  // after an exposure, which the exposure itself already presented) is left
  // alone: no write, so no wait for the window system, and no damage to send again.
  if (t.record->is_window && !raster::copy_changes(raster::Surface{t.record->bits, t.record->width, t.record->height},
                                                   Point{dest_x, dest_y},
                                                   raster::Surface{from->bits, from->width, from->height},
                                                   Point{src_x, src_y}, width, height))
    return 1;
  Applied a = apply_gc(*t.record, *t.gc, false,
                       Box{dest_x, dest_y, int64_t{dest_x} + width, int64_t{dest_y} + height});
  a.touched.add(raster::copy_area(a.canvas.surface, a.canvas.clip, Point{dest_x, dest_y},
                                  raster::Surface{from->bits, from->width, from->height}, Point{src_x, src_y}, width,
                                  height));
  return 1;
}

}  // extern "C"
