// Internal building blocks of the rasteriser: area scan conversion, wide pen
// outlines and one-pixel lines, all producing SpanRows.
#pragma once

#include "xwin32/raster/raster.h"
#include "xwin32/raster/spans.h"

#include <vector>

namespace raster {

struct Vec {
  double x = 0;
  double y = 0;
};
using Poly = std::vector<Vec>;

enum class FillRule : uint8_t { even_odd, nonzero };

// Adds the pixels whose centres lie inside the polygons (each implicitly closed).
void scan_polygons(const std::vector<Poly>& polys, FillRule rule, SpanRows& out);

// Adds the area a geometric pen covers along the path.
void stroke_path(const std::vector<Vec>& path, bool closed, const Pen& pen, SpanRows& out);

// Adds the one-pixel Bresenham line from a up to, not including, b.
void cosmetic_line(Point a, Point b, SpanRows& out);

// Writes the pen's pixels, then the brush's pixels that the pen left free
// (normalising both sets first).
void emit_outlined(const Canvas& canvas, const Pen& pen, const Brush& brush, SpanRows& outline, SpanRows& inside);

inline Vec to_vec(Point p) { return Vec{static_cast<double>(p.x), static_cast<double>(p.y)}; }

}  // namespace raster
