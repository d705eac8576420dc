// Block copies between surfaces, including within one surface.
#include "xwin32/raster/raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace raster {


namespace {

// The destination block of a copy, cut to the destination and to where the
// source exists; empty when x0 >= x1 or y0 >= y1.
struct Block {
  int64_t x0, y0, x1, y1;
};

Block copy_block(Surface dst, Point to, Surface src, Point from, int64_t w, int64_t h) {
  return Block{std::max<int64_t>({to.x, 0, to.x - from.x}), std::max<int64_t>({to.y, 0, to.y - from.y}),
               std::min<int64_t>({to.x + w, dst.w, to.x - from.x + src.w}),
               std::min<int64_t>({to.y + h, dst.h, to.y - from.y + src.h})};
}

}  // namespace

bool copy_changes(Surface dst, Point to, Surface src, Point from, int64_t w, int64_t h) {
  if (!dst.px || !src.px || w <= 0 || h <= 0) return false;
  const Block b = copy_block(dst, to, src, from, w, h);
  for (int64_t y = b.y0; y < b.y1 && b.x0 < b.x1; ++y) {
    const uint32_t* to_px = dst.px + (y * dst.w + b.x0);
    const uint32_t* from_px = src.px + ((y + from.y - to.y) * src.w + from.x - to.x + b.x0);
    if (std::memcmp(to_px, from_px, static_cast<size_t>(b.x1 - b.x0) * sizeof(uint32_t)) != 0) return true;
  }
  return false;
}

Bounds copy_area(Surface dst, const pixman_region32_t* clip, Point to, Surface src, Point from, int64_t w, int64_t h) {
  if (!dst.px || !src.px || w <= 0 || h <= 0) return Bounds{};
  // The destination block, cut to the destination, to where the source
  // exists, and to the clip's extents.
  auto [x0, y0, x1, y1] = copy_block(dst, to, src, from, w, h);
  if (clip) {
    if (!pixman_region32_not_empty(const_cast<pixman_region32_t*>(clip))) return Bounds{};
    const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(clip));
    x0 = std::max<int64_t>(x0, e->x1);
    y0 = std::max<int64_t>(y0, e->y1);
    x1 = std::min<int64_t>(x1, e->x2);
    y1 = std::min<int64_t>(y1, e->y2);
  }
  if (x0 >= x1 || y0 >= y1) return Bounds{};
  const int64_t shift_x = from.x - to.x;
  const int64_t shift_y = from.y - to.y;
  // Within one buffer, copy rows and pieces in the order that reads every
  // source pixel before it is overwritten.
  const bool same = dst.px == src.px;
  const bool bottom_up = same && shift_y < 0;
  const bool right_to_left = same && shift_y == 0 && shift_x < 0;
  std::vector<ClipRun> pieces;
  for (int64_t i = 0; i < y1 - y0; ++i) {
    const int64_t y = bottom_up ? y1 - 1 - i : y0 + i;
    clip_row(clip, static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), pieces);
    if (right_to_left) std::reverse(pieces.begin(), pieces.end());
    for (const ClipRun& p : pieces) {
      uint32_t* to_px = dst.px + (y * dst.w + p.x0);
      const uint32_t* from_px = src.px + ((y + shift_y) * src.w + shift_x + p.x0);
      std::memmove(to_px, from_px, static_cast<size_t>(p.x1 - p.x0) * sizeof(uint32_t));
    }
  }
  return Bounds{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
}

}  // namespace raster
