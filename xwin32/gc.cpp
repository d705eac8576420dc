// Graphics contexts: the records and their calls, and apply_gc, which turns
// a GC into the rasteriser's pen, brush, clip and raster operation for one
// primitive.
//
// Sections: GC records; setters; applying a GC.
#include <algorithm>
#include <limits>

#include "xwin32/layer.h"

// ---- GC records ----------------------------------------------------------------

namespace {

// Copies the fields of the honoured value-mask bits; every other bit is ignored.
void change_gc(_XGC& gc, unsigned long valuemask, const XGCValues& values) {
  if (valuemask & GCFunction) gc.function = values.function;
  if (valuemask & GCForeground) gc.foreground = values.foreground;
  if (valuemask & GCBackground) gc.background = values.background;
  if (valuemask & GCLineWidth) gc.line_width = values.line_width;
  if (valuemask & GCLineStyle) gc.line_style = values.line_style;
  if (valuemask & GCCapStyle) gc.cap_style = values.cap_style;
  if (valuemask & GCJoinStyle) gc.join_style = values.join_style;
  if (valuemask & GCFont) gc.font = values.font;
  if (valuemask & GCClipXOrigin) gc.clip_x_origin = values.clip_x_origin;
  if (valuemask & GCClipYOrigin) gc.clip_y_origin = values.clip_y_origin;
  if (valuemask & GCClipMask) {
    gc.clip_mask = values.clip_mask;
    gc.has_clip_rects = false;
  }
  if (valuemask & GCArcMode) gc.arc_mode = values.arc_mode;
}

bool is_live(GC gc) {
  return std::any_of(g_gcs.begin(), g_gcs.end(), [gc](const auto& owned) { return owned.get() == gc; });
}

template <typename Change>
int set_gc(GC gc, Change change) {
  std::lock_guard lock(g_mu);
  if (gc != nullptr && is_live(gc)) change(*gc);
  return 1;
}

}  // namespace

_XGC* find_gc(GC gc) {
  if (gc == nullptr) return g_display != nullptr ? g_display->default_gc : nullptr;
  return is_live(gc) ? gc : nullptr;
}

extern "C" {

GC XCreateGC(Display*, Drawable, unsigned long valuemask, XGCValues* values) {
  std::lock_guard lock(g_mu);
  auto gc = std::make_unique<_XGC>();
  if (values != nullptr && valuemask != 0) change_gc(*gc, valuemask, *values);
  g_gcs.push_back(std::move(gc));
  return g_gcs.back().get();
}

int XChangeGC(Display*, GC gc, unsigned long valuemask, XGCValues* values) {
  std::lock_guard lock(g_mu);
  if (gc == nullptr || values == nullptr || !is_live(gc)) return 0;
  change_gc(*gc, valuemask, *values);
  return 1;
}

int XFreeGC(Display*, GC gc) {
  std::lock_guard lock(g_mu);
  auto it = std::find_if(g_gcs.begin(), g_gcs.end(), [gc](const auto& owned) { return owned.get() == gc; });
  if (gc == nullptr || it == g_gcs.end()) return 0;
  if (g_display != nullptr && g_display->default_gc == gc) g_display->default_gc = nullptr;
  g_gcs.erase(it);
  return 1;
}

// ---- Setters: each returns 1 and does nothing for a null or unknown GC ----------

int XSetForeground(Display*, GC gc, unsigned long pixel) {
  return set_gc(gc, [&](_XGC& g) { g.foreground = uint32_t(pixel); });
}

int XSetBackground(Display*, GC gc, unsigned long pixel) {
  return set_gc(gc, [&](_XGC& g) { g.background = uint32_t(pixel); });
}

int XSetFont(Display*, GC gc, Font font) {
  return set_gc(gc, [&](_XGC& g) { g.font = font; });
}

int XSetFunction(Display*, GC gc, int function) {
  return set_gc(gc, [&](_XGC& g) { g.function = function; });
}

int XSetLineAttributes(Display*, GC gc, unsigned int line_width, int line_style, int cap_style, int join_style) {
  return set_gc(gc, [&](_XGC& g) {
    // Widths beyond int are no thinner than the widest int.
    g.line_width = int(std::min<unsigned>(line_width, unsigned(std::numeric_limits<int>::max())));
    g.line_style = line_style;
    g.cap_style = cap_style;
    g.join_style = join_style;
  });
}

int XSetClipMask(Display*, GC gc, Pixmap pixmap) {
  return set_gc(gc, [&](_XGC& g) {
    g.clip_mask = pixmap;
    g.has_clip_rects = false;
  });
}

int XSetClipOrigin(Display*, GC gc, int x, int y) {
  return set_gc(gc, [&](_XGC& g) {
    g.clip_x_origin = x;
    g.clip_y_origin = y;
  });
}

int XSetClipRectangles(Display*, GC gc, int x, int y, XRectangle* rectangles, int n, int) {
  return set_gc(gc, [&](_XGC& g) {
    g.clip_mask = 0;
    g.clip_x_origin = x;
    g.clip_y_origin = y;
    // A negative count or a missing array gives an empty list: nothing is drawn.
    if (rectangles != nullptr && n > 0) {
      g.clip_rects.assign(rectangles, rectangles + n);
    } else {
      g.clip_rects.clear();
    }
    g.has_clip_rects = true;
  });
}

}  // extern "C"

// ---- Applying a GC ----------------------------------------------------------------

namespace {

// Region coordinates are 32-bit; the sums of origins and offsets are clamped
// to a range whose widths still fit.
constexpr int64_t kRegionLimit = int64_t(1) << 30;

int32_t region_coord(int64_t v) { return int32_t(std::clamp(v, -kRegionLimit, kRegionLimit)); }

void push_box(std::vector<pixman_box32_t>& boxes, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const pixman_box32_t box{region_coord(x0), region_coord(y0), region_coord(x1), region_coord(y1)};
  if (box.x1 < box.x2 && box.y1 < box.y2) boxes.push_back(box);
}

// The boxes of the clip: the non-zero runs of each mask row, or the clip
// rectangles, shifted by the clip origin. False when the GC does not clip
// (no mask, an unknown mask, or a mask without pixels, and no rectangles).
bool clip_boxes(const _XGC& gc, std::vector<pixman_box32_t>& boxes) {
  const int64_t ox = gc.clip_x_origin;
  const int64_t oy = gc.clip_y_origin;
  if (gc.clip_mask != 0) {
    DrawableImpl* mask = find_drawable(gc.clip_mask);
    if (mask == nullptr || mask->bits == nullptr) return false;
    settle_fill(*mask);
    for (int y = 0; y < mask->height; ++y) {
      const uint32_t* row = mask->bits + size_t(y) * size_t(mask->width);
      for (int x = 0; x < mask->width;) {
        if (row[x] == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < mask->width && row[x] != 0) ++x;
        push_box(boxes, start + ox, y + oy, x + ox, y + oy + 1);
      }
    }
    return true;
  }
  if (!gc.has_clip_rects) return false;
  for (const XRectangle& r : gc.clip_rects) {
    push_box(boxes, r.x + ox, r.y + oy, r.x + ox + r.width, r.y + oy + r.height);
  }
  return true;
}

raster::Rop2 rop_of(int function) {
  switch (function) {
    case GXclear: return raster::Rop2::black;
    case GXnoop: return raster::Rop2::nop;
    case GXxor: return raster::Rop2::xor_pen;
    case GXinvert: return raster::Rop2::not_dst;
    case GXset: return raster::Rop2::white;
    default: return raster::Rop2::copy;
  }
}

raster::Pen pen_of(const _XGC& gc) {
  raster::Pen pen;
  pen.color = gc.foreground & 0xFFFFFF;
  pen.dashed = gc.line_style == LineOnOffDash || gc.line_style == LineDoubleDash;
  pen.cap = gc.cap_style == CapRound ? raster::Cap::round
            : gc.cap_style == CapProjecting ? raster::Cap::square
                                            : raster::Cap::flat;
  pen.join = gc.join_style == JoinRound ? raster::Join::round
             : gc.join_style == JoinBevel ? raster::Join::bevel
                                          : raster::Join::miter;
  pen.width = std::max(gc.line_width, 1);
  // Only the plain one-pixel style is the thin cosmetic pen; anything else is
  // stroked as an area, even at width 1.
  pen.cosmetic = !pen.dashed && pen.cap == raster::Cap::flat && pen.join == raster::Join::miter && gc.line_width <= 1;
  return pen;
}

// The target's pixels once they may be written (before_write may move them).
uint32_t* writable_bits(DrawableImpl& target, const raster::Box& reach) {
  before_write(target, reach);
  return target.bits;
}

}  // namespace

Applied::Applied(DrawableImpl& target, const _XGC& gc, bool hollow, const raster::Box& reach)
    : pen(pen_of(gc)),
      brush{!hollow, gc.foreground & 0xFFFFFF},
      font(gc.font),
      drawable(&target),
      canvas{raster::Surface{writable_bits(target, reach), target.width, target.height}, nullptr, rop_of(gc.function),
             &touched} {
  std::vector<pixman_box32_t> boxes;
  if (clip_boxes(gc, boxes)) {
    pixman_region32_init_rects(&region, boxes.data(), int(boxes.size()));
    has_region = true;
    canvas.clip = &region;
  }
}

Applied::~Applied() {
  if (has_region) pixman_region32_fini(&region);
  if (drawable != nullptr && !touched.empty()) mark_damage(*drawable, touched.x0, touched.y0, touched.x1, touched.y1);
}
