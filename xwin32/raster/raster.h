// The primitives of the software rasteriser. Each one turns its shape into
// spans and writes them through the span writer, so the clip and the raster
// operation are applied in one place. Coordinates are 64-bit so that callers
// can pass sums such as x + width + 1 of any 32-bit inputs without overflow;
// shapes far outside the surface cost no more than ones inside it. Callers
// keep coordinates and sizes below 2^60 in magnitude (the layer's stay below
// 2^48), which leaves room for the rasteriser's own sums.
//
// Pixel (x, y) is the unit square centred on the point (x, y). Areas (fills,
// wide pens) cover a pixel when its centre lies inside, with centres on a left
// or top edge inside and on a right or bottom edge outside.
#pragma once

#include "xwin32/raster/surface.h"

#include <cstddef>
#include <cstdint>

namespace raster {

struct Point {
  int64_t x = 0;
  int64_t y = 0;
};

// A box with exclusive right and bottom, as the platform's rectangles have.
struct Box {
  int64_t l = 0;
  int64_t t = 0;
  int64_t r = 0;
  int64_t b = 0;
};

enum class Cap : uint8_t { flat, square, round };
enum class Join : uint8_t { miter, bevel, round };

// A cosmetic pen draws one-pixel lines by Bresenham's rule (exact halves
// round back towards the start point) and ignores the other fields; a
// geometric pen strokes an area `width` pixels wide, centred on the path.
// Miters longer than 10 half-widths become bevels. A dashed pen draws dashes
// 6 widths long with gaps of 2 widths, starting with a dash at the first
// point and keeping its phase around corners; each dash gets the pen's caps.
struct Pen {
  uint32_t color = 0;
  bool cosmetic = true;
  int width = 1;
  bool dashed = false;
  Cap cap = Cap::flat;
  Join join = Join::miter;
};

// The interior fill of closed shapes; a hollow brush fills nothing.
struct Brush {
  bool solid = false;
  uint32_t color = 0;
};

// Both ignore the raster operation: they always store the colour.
void set_pixel(const Canvas& canvas, uint32_t color, Point at);
void fill_rect(const Canvas& canvas, uint32_t color, Box box);

// Lines through n points. A cosmetic pen leaves out the last point, as the
// platform's lines do; a geometric pen ends at it with the pen's caps.
void polyline(const Canvas& canvas, const Pen& pen, const Point* points, size_t n);

// Closed shapes: the pen strokes the outline, the brush fills the inside.
// Every pixel is written once, by the pen where the two overlap.
// rectangle: outline through columns l and r - 1 and rows t and b - 1.
void rectangle(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box);
// polygon: the inside by the even-odd rule; the pen closes the outline.
void polygon(const Canvas& canvas, const Pen& pen, const Brush& brush, const Point* points, size_t n);

// Ellipses inscribed in the box: the outline touches columns l and r - 1 and
// rows t and b - 1. Arcs run counter-clockwise (on the screen) from the ray
// through `start` to the ray through `end`; equal rays make a whole turn.
void ellipse(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box);
void arc(const Canvas& canvas, const Pen& pen, Box box, Point start, Point end);
// pie: the arc closed by two radii; chord: the arc closed by its chord.
void pie(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box, Point start, Point end);
void chord(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box, Point start, Point end);

// Copies a w x h block from src at `from` to dst at `to`, inside dst's clip.
// The two surfaces may be the same buffer and the blocks may overlap.
// Destination pixels whose source lies outside src are left unchanged.
// Returns the destination rectangle that may have changed.
Bounds copy_area(Surface dst, const pixman_region32_t* clip, Point to, Surface src, Point from, int64_t w, int64_t h);
// Whether copy_area without a clip would change any pixel of dst: false when
// the block already holds what the source would put there.
bool copy_changes(Surface dst, Point to, Surface src, Point from, int64_t w, int64_t h);

}  // namespace raster
