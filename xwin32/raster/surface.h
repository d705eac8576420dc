// The rasteriser's view of a pixel buffer, its clip and raster operation, and
// the one span writer through which every pen and brush pixel is written.
#pragma once

#include <pixman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

// A 32-bit buffer: pixel (x, y) is word y * w + x and holds 0x00RRGGBB.
struct Surface {
  uint32_t* px = nullptr;
  int w = 0;
  int h = 0;
};

// The binary raster operations between the drawing colour and the buffer.
// The byte above bit 23 always stays 0, so every result is a valid pixel.
enum class Rop2 : uint8_t {
  black,    // 0
  nop,      // dst
  xor_pen,  // dst ^ color
  not_dst,  // ~dst
  white,    // 0xFFFFFF
  copy,     // color
};

// A half-open integer rectangle [x0, x1) x [y0, y1).
struct Bounds {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  // Grows to cover `other` as well.
  void add(const Bounds& other);
};

// Where a primitive draws: a surface, a clip (null for none; an empty region
// clips everything away) and the raster operation for pen and brush drawing.
// When `touched` is set, every write grows it by the pixels written (before
// the clip's rectangles are applied), so callers learn what changed.
struct Canvas {
  Surface surface;
  const pixman_region32_t* clip = nullptr;
  Rop2 rop = Rop2::copy;
  Bounds* touched = nullptr;
};

// The part of the surface that the clip lets through, as one rectangle.
Bounds visible_bounds(const Canvas& canvas);

// The runs of columns [x0, x1) of row y that the clip lets through, left to
// right. A null clip lets the whole range through.
struct ClipRun {
  int x0;
  int x1;
};
void clip_row(const pixman_region32_t* clip, int y, int x0, int x1, std::vector<ClipRun>& out);

// Sets `n` pixels from `dst` on to `value`, several words per store (a
// word-by-word loop costs four instructions a pixel, and start-up clears the
// whole window twice).
void fill_pixels(uint32_t* dst, size_t n, uint32_t value);

// Writes pixels [x0, x1) of row y with `color` under `rop`, inside the surface
// and the clip only. Any coordinates are safe.
void write_span(const Canvas& canvas, uint32_t color, Rop2 rop, int64_t y, int64_t x0, int64_t x1);

inline void write_span(const Canvas& canvas, uint32_t color, int64_t y, int64_t x0, int64_t x1) {
  write_span(canvas, color, canvas.rop, y, x0, x1);
}

}  // namespace raster
