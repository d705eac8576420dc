/*
 * Paints control backgrounds and frames, trying draw_card first where the style allows it and
 * going on to plain shapes when it returns false. fill_rounded_rect records its result in one
 * shared memo, and draw_rounded_outline reads that memo to decide whether a frame is still needed,
 * so the fill has to come directly before the outline of the same rectangle. draw_polished_control
 * gets by with a single card or runs that pair in order.
 */
#include "toolkit/draw/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "toolkit/draw/card.h"

namespace xf {

RoundedFillRect& rounded_fill_rect() {
  static RoundedFillRect memo;
  return memo;
}

namespace {

constexpr int32_t kMaxRadius = 40;
constexpr int kQuarter = 90 * 64;  // arc angles are in 1/64 degree

// Halves go away from zero: 6.5 becomes 7 and -6.5 becomes -7.
int32_t round_away(double v) { return static_cast<int32_t>(std::round(v)); }


void set_memo(int32_t card_drawn, int left, int top, int right, int bottom) {
  rounded_fill_rect() = RoundedFillRect{card_drawn, left, top, right, bottom};
}

// The gradients are computed from bg_rgb, so a style with only pixel values has to take the plain
// path.
bool use_card(const SStyle& style) { return rounded_design_active() && style.has_rgb; }

// Four quarter arcs of size 2r x 2r in the corners, one per corner, starting
// at the angle that points into that corner.
void corner_arcs(Display* display, Drawable drawable, GC gc, int left, int top, int right, int bottom, int r,
                 bool fill) {
  auto arc = fill ? XFillArc : XDrawArc;
  const int64_t d = 2 * int64_t{r};
  const unsigned size = static_cast<unsigned>(d);
  // The far boxes start 2r before the far edge so that their arcs touch it: right 100 with r 8
  // gives 84.
  const int far_x = clamp_int(right - d), far_y = clamp_int(bottom - d);
  arc(display, drawable, gc, left, top, size, size, 90 * 64, kQuarter);
  arc(display, drawable, gc, far_x, top, size, size, 0, kQuarter);
  arc(display, drawable, gc, far_x, far_y, size, size, 270 * 64, kQuarter);
  arc(display, drawable, gc, left, far_y, size, size, 180 * 64, kQuarter);
}

}  // namespace

int clamp_int(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// With a design radius of 8, a base of 13 and a factor of 0.5, 6.5 rounds to 7, and a control 10
// high cuts that to 5. A negative side makes the half negative, which the last step raises to 0.
int32_t radius_for(int32_t width, int32_t height, int32_t base) {
  const Design& design = design_ref();
  int32_t r0 = std::min(std::max(design.radius, base), kMaxRadius);
  // Height 89 and width 299 still count as small; passing either limit is enough for the large
  // factor.
  double factor = height > 89 || width > 299 ? design.radius_scale_large : design.radius_scale_small;
  int32_t r = round_away(r0 * factor);
  r = std::min(r, std::min(width, height) / 2);
  return std::max(r, 0);
}

// Moves each channel towards 255 by the highlight fraction: at 0.2, 100 becomes 131 and 255 stays
// put.
Srgb gradient_top(const Srgb& bg) {
  double k = design_ref().highlight;
  auto up = [k](int32_t c) { return round_away(c + (255.0 - c) * k); };
  return Srgb{up(bg.r), up(bg.g), up(bg.b)};
}

// Takes the shade fraction off each channel: at 0.2, 100 becomes 80 and 0 stays put.
Srgb gradient_bottom(const Srgb& bg) {
  double k = design_ref().shade;
  auto down = [k](int32_t c) { return round_away(c - c * k); };
  return Srgb{down(bg.r), down(bg.g), down(bg.b)};
}

int32_t font_height(const SStyle& style) { return style.font != nullptr ? style.font->ascent + style.font->descent : 0; }

void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const SStyle& style, int left, int top, int right,
                       int bottom) {
  const int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
  if (use_card(style)) {
    int32_t radius = radius_for(clamp_int(width), clamp_int(height), font_height(style));
    if (draw_card(display, drawable, gc, left, top, right, bottom, radius, gradient_top(style.bg_rgb),
                  gradient_bottom(style.bg_rgb), style.border_rgb, 0.5)) {
      set_memo(1, left, top, right, bottom);
      return;
    }
  }
  // Recorded on the plain path too; otherwise an older card entry for the same rectangle could
  // suppress the outline this fill needs.
  set_memo(0, left, top, right, bottom);
  XSetForeground(display, gc, style.bg);
  // An inverted rectangle has nothing to fill; as unsigned sizes it would
  // cover the whole drawable.
  if (width <= 0 || height <= 0) return;
  const int64_t r = style.radius;
  // Twice the radius must stay below the shorter side, or the bands would have no size left. For
  // 100x40 with r 8 the bands are 84x40 and 100x24, and the arcs fill the four corners they leave
  // open.
  if (r > 0 && 2 * r < std::min(width, height)) {
    XFillRectangle(display, drawable, gc, clamp_int(left + r), top, static_cast<unsigned>(width - 2 * r),
                   static_cast<unsigned>(height));
    XFillRectangle(display, drawable, gc, left, clamp_int(top + r), static_cast<unsigned>(width),
                   static_cast<unsigned>(height - 2 * r));
    corner_arcs(display, drawable, gc, left, top, right, bottom, style.radius, true);
  } else {
    XFillRectangle(display, drawable, gc, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
}

void draw_rounded_outline(Display* display, Drawable drawable, GC gc, const SStyle& style, int left, int top,
                          int right, int bottom) {
  RoundedFillRect& memo = rounded_fill_rect();
  bool over_card = memo.card_drawn == 1 && memo.x1 == left && memo.y1 == top && memo.x2 == right && memo.y2 == bottom;
  // One fill excuses at most one outline: the memo is cleared on each call, even when the
  // rectangle differs.
  memo.card_drawn = 0;
  // The card's border band already frames it; only a wider outline adds to it.
  if (over_card && style.border_width < 2) return;

  XSetForeground(display, gc, style.border);
  XGCValues values{};
  // The mask limits the change to the line width, so the zeroed fields of values are ignored. The
  // GC keeps this width after the call.
  values.line_width = style.border_width;
  XChangeGC(display, gc, GCLineWidth, &values);
  const int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
  const int64_t r = style.radius;
  if (r <= 0) {
    // XDrawRectangle covers one pixel more than the given size in each direction, so a size of 0
    // still draws, unlike in the fill. A negative size would turn huge as unsigned.
    if (width >= 0 && height >= 0)
      XDrawRectangle(display, drawable, gc, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return;
  }
  // The straight edges stop r short of the corners, where the arcs take over: left 10, right 110
  // and r 8 give a line from 18 to 102.
  const int inner_left = clamp_int(left + r), inner_right = clamp_int(right - r);
  const int inner_top = clamp_int(top + r), inner_bottom = clamp_int(bottom - r);
  XDrawLine(display, drawable, gc, inner_left, top, inner_right, top);
  XDrawLine(display, drawable, gc, right, inner_top, right, inner_bottom);
  XDrawLine(display, drawable, gc, left, inner_top, left, inner_bottom);
  XDrawLine(display, drawable, gc, inner_left, bottom, inner_right, bottom);
  corner_arcs(display, drawable, gc, left, top, right, bottom, style.radius, false);
}

void draw_polished_control(Display* display, Drawable drawable, GC gc, const SStyle& style, int left, int top,
                           int right, int bottom) {
  if (use_card(style)) {
    const Design& design = design_ref();
    // Buttons keep the small factor whatever their size.
    int32_t r0 = round_away(std::min(std::max(design.radius, font_height(style)), kMaxRadius) *
                            design.radius_scale_small);
    int32_t half = clamp_int(std::min(int64_t{right} - left, int64_t{bottom} - top) / 2);
    int32_t radius = std::max(half >= r0 ? r0 : half, 0);
    if (draw_card(display, drawable, gc, left, top, right, bottom, radius, gradient_top(style.bg_rgb),
                  gradient_bottom(style.bg_rgb), style.border_rgb, 1.0))
      return;
  }
  // Reached when no card was drawn above. The fill must run first because the outline depends on
  // the memo it sets.
  fill_rounded_rect(display, drawable, gc, style, left, top, right, bottom);
  draw_rounded_outline(display, drawable, gc, style, left, top, right, bottom);
}

}  // namespace xf
