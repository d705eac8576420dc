// A set of pixels as sorted, disjoint horizontal runs, limited to a window of
// rows and columns. Shapes add runs in any order and with any coordinates;
// the set keeps only what falls inside its window, so a shape many times
// larger than the surface costs no more than the surface.
#pragma once

#include "xwin32/raster/surface.h"

#include <cstdint>
#include <span>
#include <vector>

namespace raster {

struct Run {
  int y;
  int x0;
  int x1;  // exclusive
};

class SpanRows {
 public:
  explicit SpanRows(Bounds window);

  const Bounds& window() const { return window_; }

  // Adds pixels [x0, x1) of row y. Call normalize() before reading runs.
  void add(int64_t y, int64_t x0, int64_t x1);
  void add_pixel(int64_t x, int64_t y) { add(y, x, x + 1); }
  // Sorts by row and column and merges touching runs.
  void normalize();
  // Removes every pixel of `other` (both normalised).
  void subtract(const SpanRows& other);

  // The normalised runs, row by row, left to right.
  std::span<const Run> runs() const { return runs_; }
  // Writes every pixel once through the span writer.
  void emit(const Canvas& canvas, uint32_t color) const;

 private:
  void sort_by_row();

  Bounds window_;
  std::vector<Run> runs_;
};

}  // namespace raster
