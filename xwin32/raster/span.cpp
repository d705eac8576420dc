// The span writer: clip a run of pixels against the surface and the clip
// region, then apply the raster operation word by word.
#include "xwin32/raster/surface.h"

#include <algorithm>
#include <cstring>

namespace raster {

namespace {

constexpr uint32_t kPixelMask = 0xFFFFFF;

void apply_rop(uint32_t* dst, int n, uint32_t color, Rop2 rop) {
  color &= kPixelMask;
  switch (rop) {
    case Rop2::black: fill_pixels(dst, size_t(n), 0u); break;
    case Rop2::nop: break;
    case Rop2::xor_pen:
      for (int i = 0; i < n; ++i) dst[i] ^= color;
      break;
    case Rop2::not_dst:
      for (int i = 0; i < n; ++i) dst[i] = ~dst[i] & kPixelMask;
      break;
    case Rop2::white: fill_pixels(dst, size_t(n), kPixelMask); break;
    case Rop2::copy: fill_pixels(dst, size_t(n), color); break;
  }
}

// The first rectangle of a y-x banded region whose band reaches below y.
const pixman_box32_t* first_band_below(const pixman_box32_t* begin, const pixman_box32_t* end, int y) {
  return std::partition_point(begin, end, [y](const pixman_box32_t& b) { return b.y2 <= y; });
}

}  // namespace

void fill_pixels(uint32_t* dst, size_t n, uint32_t value) {
  // Eight pixels per step through a fixed-size copy, which the compiler turns
  // into two vector stores; the rest one by one.
  const uint64_t pair = uint64_t{value} << 32 | value;
  const uint64_t block[4] = {pair, pair, pair, pair};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(dst + i, block, sizeof block);
  for (; i < n; ++i) dst[i] = value;
}

void Bounds::add(const Bounds& other) {
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  x0 = std::min(x0, other.x0);
  y0 = std::min(y0, other.y0);
  x1 = std::max(x1, other.x1);
  y1 = std::max(y1, other.y1);
}

Bounds visible_bounds(const Canvas& canvas) {
  Bounds b{0, 0, std::max(canvas.surface.w, 0), std::max(canvas.surface.h, 0)};
  if (!canvas.surface.px) return Bounds{};
  if (canvas.clip) {
    const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(canvas.clip));
    if (!pixman_region32_not_empty(const_cast<pixman_region32_t*>(canvas.clip))) return Bounds{};
    b.x0 = std::max(b.x0, e->x1);
    b.y0 = std::max(b.y0, e->y1);
    b.x1 = std::min(b.x1, e->x2);
    b.y1 = std::min(b.y1, e->y2);
  }
  return b;
}

void write_span(const Canvas& canvas, uint32_t color, Rop2 rop, int64_t y, int64_t x0, int64_t x1) {
  const Surface& s = canvas.surface;
  if (!s.px || y < 0 || y >= s.h) return;
  // Clamped on both sides while still 64-bit: an end past 32 bits cut to an int would wrap.
  const int left = static_cast<int>(std::clamp<int64_t>(x0, 0, s.w));
  const int right = static_cast<int>(std::clamp<int64_t>(x1, 0, s.w));
  if (left >= right) return;
  uint32_t* row = s.px + static_cast<int64_t>(y) * s.w;
  if (canvas.touched) canvas.touched->add(Bounds{left, static_cast<int>(y), right, static_cast<int>(y) + 1});
  if (!canvas.clip) {
    apply_rop(row + left, right - left, color, rop);
    return;
  }
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(canvas.clip), &n);
  const int row_y = static_cast<int>(y);
  for (const pixman_box32_t* b = first_band_below(boxes, boxes + n, row_y); b != boxes + n && b->y1 <= row_y; ++b) {
    const int cl = std::max(left, b->x1);
    const int cr = std::min(right, b->x2);
    if (cl < cr) apply_rop(row + cl, cr - cl, color, rop);
  }
}

void clip_row(const pixman_region32_t* clip, int y, int x0, int x1, std::vector<ClipRun>& out) {
  out.clear();
  if (x0 >= x1) return;
  if (!clip) {
    out.push_back(ClipRun{x0, x1});
    return;
  }
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(clip), &n);
  for (const pixman_box32_t* b = first_band_below(boxes, boxes + n, y); b != boxes + n && b->y1 <= y; ++b) {
    const int l = std::max(x0, b->x1);
    const int r = std::min(x1, b->x2);
    if (l < r) out.push_back(ClipRun{l, r});
  }
}

}  // namespace raster
