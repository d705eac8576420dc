// Backgrounds and frames of the widgets: a card when the rounded design is
// active and the style carries RGB values, plain Xlib shapes otherwise.
// Every rectangle is given as corners left, top, right, bottom.
#pragma once

#include <cstdint>

#include "toolkit/design.h"
#include "toolkit/widgets/style.h"
#include "xwin32/xlib.h"

namespace xf {

// Edges are summed and subtracted in 64 bits, so rectangles at or across the
// int limits stay defined; a coordinate handed to Xlib is then held to int
// (the layer clips coordinates that far out).
int clamp_int(int64_t v);

// What the last fill drew, so that an outline of the same rectangle can leave
// a card's own border band alone.
struct RoundedFillRect {
  int32_t card_drawn = 0;  // 1 when the last fill drew a card
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
RoundedFillRect& rounded_fill_rect();

// Corner radius for a control of this size: the larger of the design radius
// and `base` (at most 40), scaled for large or small surfaces, and at most
// half the smaller side.
int32_t radius_for(int32_t width, int32_t height, int32_t base);

// The gradient of a card filled with `bg`: lighter at the top, darker at the bottom.
Srgb gradient_top(const Srgb& bg);
Srgb gradient_bottom(const Srgb& bg);

// Ascent plus descent of the style's font, 0 without one.
int32_t font_height(const SStyle& style);

void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const SStyle& style, int left, int top, int right,
                       int bottom);
// Draws the frame in the style's border pixel and width; skipped right after
// a card fill of the same rectangle when the card's band serves as the frame.
void draw_rounded_outline(Display* display, Drawable drawable, GC gc, const SStyle& style, int left, int top,
                          int right, int bottom);
// Background and frame of a push button in one call.
void draw_polished_control(Display* display, Drawable drawable, GC gc, const SStyle& style, int left, int top,
                           int right, int bottom);

}  // namespace xf
