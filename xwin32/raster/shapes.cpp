// Pixels, rectangles, lines and polygons.
#include "xwin32/raster/geometry.h"

#include <algorithm>

namespace raster {

// Takes the outline out of the interior before writing either, so a border pixel gets the pen
// colour alone; under xor_pen, writing it twice would mix both colours in. Both sets must be
// normalised before subtract walks them.
void emit_outlined(const Canvas& canvas, const Pen& pen, const Brush& brush, SpanRows& outline, SpanRows& inside) {
  outline.normalize();
  if (brush.solid) {
    inside.normalize();
    inside.subtract(outline);
    inside.emit(canvas, brush.color);
  }
  outline.emit(canvas, pen.color);
}

namespace {

// Cuts the rows to the window before looping, so a very tall box costs no more than the window;
// add() cuts the columns.
void add_box(SpanRows& rows, Box box) {
  const Bounds& win = rows.window();
  const int64_t top = std::max<int64_t>(box.t, win.y0);
  const int64_t bottom = std::min<int64_t>(box.b, win.y1);
  for (int64_t y = top; y < bottom; ++y) rows.add(y, box.l, box.r);
}

}  // namespace

// Passes Rop2::copy itself, so the canvas's own rop has no effect here, nor in fill_rect.
void set_pixel(const Canvas& canvas, uint32_t color, Point at) {
  write_span(canvas, color, Rop2::copy, at.y, at.x, at.x + 1);
}

void fill_rect(const Canvas& canvas, uint32_t color, Box box) {
  const Bounds win = visible_bounds(canvas);
  const int64_t top = std::max<int64_t>(box.t, win.y0);
  const int64_t bottom = std::min<int64_t>(box.b, win.y1);
  for (int64_t y = top; y < bottom; ++y) write_span(canvas, color, Rop2::copy, y, box.l, box.r);
}

// Gathers all segments into one set before writing, so a pixel that two of them share is written
// once, even under xor_pen.
void polyline(const Canvas& canvas, const Pen& pen, const Point* points, size_t n) {
  if (!points || n < 2) return;
  SpanRows rows(visible_bounds(canvas));
  if (pen.cosmetic) {
    for (size_t i = 0; i + 1 < n; ++i) cosmetic_line(points[i], points[i + 1], rows);
  } else {
    std::vector<Vec> path;
    for (size_t i = 0; i < n; ++i) path.push_back(to_vec(points[i]));
    stroke_path(path, false, pen, rows);
  }
  rows.normalize();
  rows.emit(canvas, pen.color);
}

void rectangle(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box) {
  if (box.r <= box.l || box.b <= box.t) return;
  const Bounds win = visible_bounds(canvas);
  SpanRows outline(win);
  SpanRows inside(win);
  if (pen.cosmetic) {
    // Right and bottom are exclusive: {0, 0, 4, 3} gets its border on rows 0 and 2 and columns 0
    // and 3. The corners are added twice and merged by normalize().
    outline.add(box.t, box.l, box.r);
    outline.add(box.b - 1, box.l, box.r);
    add_box(outline, Box{box.l, box.t, box.l + 1, box.b});
    add_box(outline, Box{box.r - 1, box.t, box.r, box.b});
  } else {
    // The stroke is centred on the border pixels: with l = 10 and width 3 its left side spans 8.5
    // to 11.5, which the scan turns into pixels 9 to 11.
    const double l = static_cast<double>(box.l);
    const double t = static_cast<double>(box.t);
    const double r = static_cast<double>(box.r - 1);
    const double b = static_cast<double>(box.b - 1);
    stroke_path({{l, t}, {r, t}, {r, b}, {l, b}}, true, pen, outline);
  }
  if (brush.solid) add_box(inside, Box{box.l, box.t, box.r - 1, box.b - 1});
  emit_outlined(canvas, pen, brush, outline, inside);
}

void polygon(const Canvas& canvas, const Pen& pen, const Brush& brush, const Point* points, size_t n) {
  if (!points || n < 2) return;
  const Bounds win = visible_bounds(canvas);
  SpanRows outline(win);
  SpanRows inside(win);
  std::vector<Vec> path;
  for (size_t i = 0; i < n; ++i) path.push_back(to_vec(points[i]));
  if (pen.cosmetic) {
    for (size_t i = 0; i < n; ++i) cosmetic_line(points[i], points[(i + 1) % n], outline);
  } else {
    stroke_path(path, true, pen, outline);
  }
  // Even-odd leaves an area enclosed twice unfilled, such as the middle of a five-pointed star.
  if (brush.solid) scan_polygons({path}, FillRule::even_odd, inside);
  emit_outlined(canvas, pen, brush, outline, inside);
}

}  // namespace raster
