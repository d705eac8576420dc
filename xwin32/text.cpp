// Text drawing: XDrawString and XDrawImageString. Each glyph's grey coverage
// is blended in the GC's foreground at the pen position on the baseline, so
// only pixels a glyph covers change; the background around the strokes is
// left as it was, and the raster operation does not apply to text.
#include <algorithm>
#include <vector>

#include "xwin32/font.h"
#include "xwin32/layer.h"
#include "xwin32/raster/surface.h"
#include "xwin32/utf8.h"

namespace {

// ---- Glyph blending ------------------------------------------------------------

uint32_t blend(uint32_t dst, uint32_t color, unsigned alpha) {
  if (alpha >= 255) return color;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = static_cast<int>((dst >> shift) & 0xFF);
    const int c = static_cast<int>((color >> shift) & 0xFF);
    const int mixed = d + ((c - d) * static_cast<int>(alpha) + (c >= d ? 127 : -127)) / 255;
    out |= static_cast<uint32_t>(mixed) << shift;
  }
  return out;
}

// Blends one glyph whose bitmap starts at (left, top), inside `cell` (the
// text's line, cut to what the canvas shows) and the canvas clip,
// and grows the canvas's record of touched pixels.
void blend_glyph(const raster::Canvas& canvas, const raster::Bounds& cell, const Glyph& glyph, int64_t left,
                 int64_t top, uint32_t color, std::vector<raster::ClipRun>& runs) {
  const int64_t first_row = std::max<int64_t>(top, cell.y0);
  const int64_t end_row = std::min<int64_t>(top + glyph.height, cell.y1);
  const int64_t first_col = std::max<int64_t>(left, cell.x0);
  const int64_t end_col = std::min<int64_t>(left + glyph.width, cell.x1);
  if (first_row >= end_row || first_col >= end_col) return;
  const raster::Surface& s = canvas.surface;
  for (int64_t y = first_row; y < end_row; ++y) {
    const uint8_t* coverage = glyph.coverage.data() + size_t(y - top) * size_t(glyph.width);
    uint32_t* row = s.px + size_t(y) * size_t(s.w);
    raster::clip_row(canvas.clip, static_cast<int>(y), static_cast<int>(first_col), static_cast<int>(end_col), runs);
    for (const raster::ClipRun& run : runs) {
      bool any = false;
      for (int x = run.x0; x < run.x1; ++x) {
        const unsigned alpha = coverage[x - left];
        if (alpha == 0) continue;
        row[x] = blend(row[x], color, alpha);
        any = true;
      }
      if (any && canvas.touched != nullptr) canvas.touched->add(raster::Bounds{run.x0, int(y), run.x1, int(y) + 1});
    }
  }
}

int draw_text(Drawable d, GC gc, int x, int y, const char* string, int length) {
  std::lock_guard lock(g_mu);
  DrawableImpl* target = find_drawable(d);
  if (target == nullptr || target->bits == nullptr) return 0;
  _XGC* context = find_gc(gc);
  if (context == nullptr || string == nullptr || length < 0) return 0;
  if (length == 0) return 1;

  FontFace* face = find_font_face(context->font);
  if (face == nullptr) face = default_font_face();
  if (face == nullptr) return 1;  // no face installed at all: nothing can be drawn
  std::vector<char32_t> text;
  decode_utf8(string, static_cast<size_t>(length), text);

  // The GC's clip and damage recording; its pen, brush and raster operation
  // play no part in text.
  // Glyphs stay inside the line's rows (below); its columns are not known yet.
  const Applied applied = apply_gc(*target, *context, false,
                                   raster::Box{kAnywhere.l, int64_t{y} - font_ascent(*face), kAnywhere.r,
                                               int64_t{y} + font_descent(*face)});
  const raster::Canvas& canvas = applied.canvas;
  // Glyphs are cut to the line cell, as the platform cuts text at the face's
  // ascent and descent: a line never paints into the line above or below it.
  raster::Bounds cell = raster::visible_bounds(canvas);
  cell.y0 = static_cast<int>(std::max<int64_t>(cell.y0, int64_t{y} - font_ascent(*face)));
  cell.y1 = static_cast<int>(std::min<int64_t>(cell.y1, int64_t{y} + font_descent(*face)));
  if (cell.empty()) return 1;

  const uint32_t color = context->foreground & 0xFFFFFF;
  std::vector<raster::ClipRun> runs;
  int64_t pen = x;
  for (char32_t c : text) {
    const Glyph& glyph = font_glyph(*face, c);
    blend_glyph(canvas, cell, glyph, pen + glyph.left, int64_t{y} - glyph.top, color, runs);
    pen += glyph.advance;
  }
  return 1;
}

}  // namespace

extern "C" {

int XDrawString(Display*, Drawable d, GC gc, int x, int y, const char* string, int length) {
  return draw_text(d, gc, x, y, string, length);
}

// The platform draws image text like plain text here: the background around
// the glyphs is not filled.
int XDrawImageString(Display*, Drawable d, GC gc, int x, int y, const char* string, int length) {
  return draw_text(d, gc, x, y, string, length);
}

}  // extern "C"
