// One-pixel lines. Every pixel is computed from its step number rather than
// by accumulating an error term, so the visible steps can be visited alone:
// a line from far outside the surface costs only its visible length.
#include "xwin32/raster/geometry.h"

#include <algorithm>

namespace raster {

namespace {

using Wide = __int128;

// Walks the minor offsets of a line: at step i the offset is
// floor((2 * i * minor + major - 1) / (2 * major)), which rounds exact halves
// back towards the start point. The first step is computed in wide
// arithmetic, the following ones by the usual error term.
class MinorWalk {
 public:
  MinorWalk(int64_t first_step, int64_t minor, int64_t major) : step2_(2 * minor), period_(2 * major) {
    const Wide num = Wide(2) * first_step * minor + major - 1;
    offset_ = static_cast<int64_t>(num / period_);
    error_ = static_cast<int64_t>(num % period_);
  }
  int64_t offset() const { return offset_; }
  void next() {
    error_ += step2_;
    if (error_ >= period_) {
      error_ -= period_;
      ++offset_;
    }
  }

 private:
  int64_t step2_;
  int64_t period_;
  int64_t offset_;
  int64_t error_;
};

// The steps [first, last) whose major coordinate start + step * dir lies in [lo, hi).
void visible_steps(int64_t start, int dir, int64_t lo, int64_t hi, int64_t steps, int64_t& first, int64_t& last) {
  if (dir > 0) {
    first = lo - start;
    last = hi - start;
  } else {
    first = start - (hi - 1);
    last = start - lo + 1;
  }
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, steps);
}

}  // namespace

void cosmetic_line(Point a, Point b, SpanRows& out) {
  const Bounds& win = out.window();
  if (win.empty()) return;
  const Wide dx = Wide(b.x) - a.x;
  const Wide dy = Wide(b.y) - a.y;
  const int sx = dx < 0 ? -1 : 1;
  const int sy = dy < 0 ? -1 : 1;
  const int64_t adx = static_cast<int64_t>(dx < 0 ? -dx : dx);
  const int64_t ady = static_cast<int64_t>(dy < 0 ? -dy : dy);
  if (adx == 0 && ady == 0) return;
  int64_t first = 0;
  int64_t last = 0;
  if (adx >= ady) {
    visible_steps(a.x, sx, win.x0, win.x1, adx, first, last);
    int64_t run_y = 0;
    int64_t run_x0 = 0;
    int64_t run_x1 = 0;
    bool open = false;
    MinorWalk walk(first, ady, adx);
    for (int64_t i = first; i < last; ++i, walk.next()) {
      const int64_t x = a.x + sx * i;
      const int64_t y = a.y + sy * walk.offset();
      if (open && y == run_y && (x == run_x1 || x == run_x0 - 1)) {
        run_x0 = std::min(run_x0, x);
        run_x1 = std::max(run_x1, x + 1);
        continue;
      }
      if (open) out.add(run_y, run_x0, run_x1);
      run_y = y;
      run_x0 = x;
      run_x1 = x + 1;
      open = true;
    }
    if (open) out.add(run_y, run_x0, run_x1);
  } else {
    visible_steps(a.y, sy, win.y0, win.y1, ady, first, last);
    MinorWalk walk(first, adx, ady);
    for (int64_t i = first; i < last; ++i, walk.next()) out.add_pixel(a.x + sx * walk.offset(), a.y + sy * i);
  }
}

}  // namespace raster
