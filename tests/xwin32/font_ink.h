// What drawn text looks like: how much ink it puts down and which way its
// strokes lean. The font tests judge weight and slant by these pixels, never
// by which face files a machine has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwin32/layer.h"
#include "xwin32/xlib.h"

struct Ink {
  double coverage = 0;  // the ink in whole pixels: the sum of every pixel's coverage
  // How far right the upper half of the ink lies over the lower half, per
  // pixel of height between them: 0 for upright strokes, about 0.2 for
  // oblique ones.
  double lean = 0;
};

// `text` drawn with `font` in white on a black pixmap just large enough for
// it, baseline at 2 + ascent. The display must be open.
struct Drawn {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

inline Drawn draw_white_on_black(Display* display, XFontStruct* font, const std::string& text) {
  Drawn drawn;
  if (font == nullptr) return drawn;
  const int length = static_cast<int>(text.size());
  drawn.width = XTextWidth(font, text.data(), length) + font->ascent + 8;  // room for a lean
  drawn.height = font->ascent + font->descent + 4;
  const Pixmap pixmap =
      XCreatePixmap(display, 1, static_cast<unsigned>(drawn.width), static_cast<unsigned>(drawn.height), 32);
  XGCValues values{};
  values.foreground = 0xFFFFFF;
  GC gc = XCreateGC(display, pixmap, GCForeground, &values);
  XSetFont(display, gc, font->fid);
  XDrawString(display, pixmap, gc, 4, 2 + font->ascent, text.data(), length);
  {
    std::lock_guard lock(g_mu);
    if (const DrawableImpl* r = find_drawable(pixmap))
      drawn.pixels.assign(r->bits, r->bits + size_t(drawn.width) * size_t(drawn.height));
  }
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  return drawn;
}

// Measures what `text` drawn with `font` looks like.
inline Ink ink_of(Display* display, XFontStruct* font, const std::string& text) {
  const Drawn drawn = draw_white_on_black(display, font, text);
  // Coverage-weighted centres: of all the ink, then of the rows above and
  // below the centre row.
  double sum = 0, sum_y = 0;
  double upper = 0, upper_x = 0, upper_y = 0, lower = 0, lower_x = 0, lower_y = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const double centre = sum > 0 ? sum_y / sum : 0;
    for (int y = 0; y < drawn.height; ++y) {
      for (int x = 0; x < drawn.width; ++x) {
        const double c = (drawn.pixels[size_t(y) * size_t(drawn.width) + size_t(x)] & 0xFF) / 255.0;
        if (c == 0) continue;
        if (pass == 0) {
          sum += c;
          sum_y += c * y;
        } else if (y < centre) {
          upper += c, upper_x += c * x, upper_y += c * y;
        } else {
          lower += c, lower_x += c * x, lower_y += c * y;
        }
      }
    }
  }
  Ink ink;
  ink.coverage = sum;
  if (upper > 0 && lower > 0) {
    const double rise = lower_y / lower - upper_y / upper;
    if (rise > 0) ink.lean = (upper_x / upper - lower_x / lower) / rise;
  }
  return ink;
}
