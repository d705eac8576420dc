// Text drawing: XDrawString and XDrawImageString. Each glyph's grey coverage
// is blended in the GC's foreground at the pen position on the baseline, so
// only pixels a glyph covers change; the background around the strokes is
// left as it was, and the raster operation does not apply to text.
#include <pixman.h>

#include <algorithm>
#include <vector>

#include "xwin32/font.h"
#include "xwin32/layer.h"
#include "xwin32/raster/surface.h"
#include "xwin32/utf8.h"

namespace {

// ---- The GC's clip -------------------------------------------------------------

int32_t clamp_coord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A region in drawable pixels, freed on scope exit.
struct Region {
  pixman_region32_t region;
  Region() { pixman_region32_init(&region); }
  ~Region() { pixman_region32_fini(&region); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  void set(const std::vector<pixman_box32_t>& boxes) {
    pixman_region32_fini(&region);
    pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
  }
};

// The GC's clip in drawable pixels: the non-zero pixels of the clip mask, or
// the clip rectangles, both moved by the clip origin. False when the GC does
// not clip (no mask and no rectangles, or a mask without pixels); an empty
// rectangle list is a clip that lets nothing through.
bool gc_clip(const _XGC& gc, Region& out) {
  std::vector<pixman_box32_t> boxes;
  if (gc.clip_mask != 0) {
    const DrawableImpl* mask = find_drawable(gc.clip_mask);
    if (mask == nullptr || mask->bits == nullptr) return false;
    for (int y = 0; y < mask->height; ++y) {
      const uint32_t* row = mask->bits + size_t(y) * size_t(mask->width);
      for (int x = 0; x < mask->width;) {
        if (row[x] == 0) {
          ++x;
          continue;
        }
        const int run_start = x;
        while (x < mask->width && row[x] != 0) ++x;
        boxes.push_back({clamp_coord(int64_t{run_start} + gc.clip_x_origin), clamp_coord(int64_t{y} + gc.clip_y_origin),
                         clamp_coord(int64_t{x} + gc.clip_x_origin), clamp_coord(int64_t{y} + 1 + gc.clip_y_origin)});
      }
    }
  } else if (gc.has_clip_rects) {
    for (const XRectangle& r : gc.clip_rects) {
      const int64_t x0 = int64_t{r.x} + gc.clip_x_origin;
      const int64_t y0 = int64_t{r.y} + gc.clip_y_origin;
      boxes.push_back({clamp_coord(x0), clamp_coord(y0), clamp_coord(x0 + r.width), clamp_coord(y0 + r.height)});
    }
  } else {
    return false;
  }
  std::erase_if(boxes, [](const pixman_box32_t& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; });
  out.set(boxes);
  return true;
}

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

// The pixels changed so far, for the damage record.
struct Touched {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  void add(int y, int run_x0, int run_x1) {
    x0 = std::min(x0, run_x0);
    x1 = std::max(x1, run_x1);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y + 1);
  }
};

// Blends one glyph whose bitmap starts at (left, top), inside `rows` (the
// text's line cell, clipped to what the canvas shows) and the canvas clip.
void blend_glyph(const raster::Canvas& canvas, const raster::Bounds& rows, const Glyph& glyph, int64_t left,
                 int64_t top, uint32_t color, std::vector<raster::ClipRun>& runs, Touched& touched) {
  const int64_t first_row = std::max<int64_t>(top, rows.y0);
  const int64_t end_row = std::min<int64_t>(top + glyph.height, rows.y1);
  const int64_t first_col = std::max<int64_t>(left, rows.x0);
  const int64_t end_col = std::min<int64_t>(left + glyph.width, rows.x1);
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
      if (any) touched.add(static_cast<int>(y), run.x0, run.x1);
    }
  }
}

int draw_text(Drawable d, GC gc, int x, int y, const char* string, int length) {
  std::lock_guard lock(g_mu);
  DrawableImpl* target = find_drawable(d);
  if (target == nullptr || target->bits == nullptr) return 0;
  if (gc == nullptr) gc = g_display != nullptr ? g_display->default_gc : nullptr;
  if (gc == nullptr || string == nullptr || length < 0) return 0;
  if (length == 0) return 1;

  FontFace* face = find_font_face(gc->font);
  if (face == nullptr) face = default_font_face();
  if (face == nullptr) return 1;  // no face installed at all: nothing can be drawn
  std::vector<char32_t> text;
  decode_utf8(string, static_cast<size_t>(length), text);

  Region clip;
  const bool clipped = gc_clip(*gc, clip);
  const raster::Canvas canvas{{target->bits, target->width, target->height}, clipped ? &clip.region : nullptr,
                              raster::Rop2::copy};
  // Glyphs are cut to the line cell, as the platform cuts text at the face's
  // ascent and descent: a line never paints into the line above or below it.
  raster::Bounds rows = raster::visible_bounds(canvas);
  rows.y0 = static_cast<int>(std::max<int64_t>(rows.y0, int64_t{y} - font_ascent(*face)));
  rows.y1 = static_cast<int>(std::min<int64_t>(rows.y1, int64_t{y} + font_descent(*face)));
  if (rows.empty()) return 1;

  const uint32_t color = gc->foreground & 0xFFFFFF;
  std::vector<raster::ClipRun> runs;
  Touched touched;
  int64_t pen = x;
  for (char32_t c : text) {
    const Glyph& glyph = font_glyph(*face, c);
    blend_glyph(canvas, rows, glyph, pen + glyph.left, int64_t{y} - glyph.top, color, runs, touched);
    pen += glyph.advance;
  }
  if (touched.x0 < touched.x1) mark_damage(*target, touched.x0, touched.y0, touched.x1, touched.y1);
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
