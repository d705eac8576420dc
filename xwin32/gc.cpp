// Graphics-context records: creation and release. XOpenDisplay needs the
// display's default GC from here.
#include <algorithm>

#include "xwin32/layer.h"

extern "C" {

GC XCreateGC(Display*, Drawable, unsigned long valuemask, XGCValues* values) {
  std::lock_guard lock(g_mu);
  auto gc = std::make_unique<_XGC>();
  if (values != nullptr) {
    if (valuemask & GCFunction) gc->function = values->function;
    if (valuemask & GCForeground) gc->foreground = values->foreground;
    if (valuemask & GCBackground) gc->background = values->background;
    if (valuemask & GCLineWidth) gc->line_width = values->line_width;
    if (valuemask & GCLineStyle) gc->line_style = values->line_style;
    if (valuemask & GCCapStyle) gc->cap_style = values->cap_style;
    if (valuemask & GCJoinStyle) gc->join_style = values->join_style;
    if (valuemask & GCArcMode) gc->arc_mode = values->arc_mode;
    if (valuemask & GCFont) gc->font = values->font;
    if (valuemask & GCClipXOrigin) gc->clip_x_origin = values->clip_x_origin;
    if (valuemask & GCClipYOrigin) gc->clip_y_origin = values->clip_y_origin;
    if (valuemask & GCClipMask) {
      gc->clip_mask = values->clip_mask;
      gc->has_clip_rects = false;
    }
  }
  g_gcs.push_back(std::move(gc));
  return g_gcs.back().get();
}

int XFreeGC(Display*, GC gc) {
  std::lock_guard lock(g_mu);
  auto it = std::find_if(g_gcs.begin(), g_gcs.end(), [gc](const auto& owned) { return owned.get() == gc; });
  if (gc == nullptr || it == g_gcs.end()) return 0;
  if (g_display != nullptr && g_display->default_gc == gc) g_display->default_gc = nullptr;
  g_gcs.erase(it);
  return 1;
}

}  // extern "C"
