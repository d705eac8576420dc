/*
 * Holds what the widgets share: style lookup, colours, text measures, hit testing and flushing.
 * Styles are copies, so the disabled text colour can be put in without touching the manager.
 * Padding and hit testing both follow the active design, which keeps layout and clickable area in
 * step with rounded shapes.
 */
#include "toolkit/widgets/widget.h"

#include <algorithm>
#include <cmath>

#include "toolkit/design.h"
#include "toolkit/draw/caches.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/theme.h"

SStyle GtkWidget::resolve_style() const { return styles != nullptr ? styles->resolve(style) : SStyle{}; }

SStyle GtkWidget::resolve_text_style(const Srgb& disabled_rgb) const {
  SStyle st = resolve_style();
  if (!enabled) {
    st.text = static_cast<uint32_t>(pixel_for(disabled_rgb));
    st.text_rgb = disabled_rgb;
    st.has_rgb = true;
  }
  return st;
}

unsigned long GtkWidget::pixel_for(const Srgb& rgb) const {
  // The manager's display comes first, so these pixels come from the same place as those in its
  // styles.
  Display* d = styles != nullptr ? styles->display : display;
  int32_t s = styles != nullptr ? styles->screen : screen;
  return xf::alloc_color_cached(d, s, rgb.r, rgb.g, rgb.b);
}

int32_t nc_widget_text_width(const SStyle& style, const std::string& text) {
  if (style.font != nullptr) return xf::text_width_cached(style.font, text);
  // Without a font each byte counts as 8 pixels, so "abc" is 24.
  return static_cast<int32_t>(text.size()) * 8;
}

int32_t nc_widget_text_pad(const SStyle& style) {
  if (!rounded_design_active()) return 2;
  const auto& design = xf::design_ref();
  double font_h = style.font != nullptr ? style.font->ascent + style.font->descent : 0;
  // Radius 12, font height 16 and factor 0.5 give 16 * 0.5 = 8; the base stops at 40 and the pad
  // never drops below 2.
  double base = std::min(std::max(static_cast<double>(design.radius), font_h), 40.0);
  return std::max<int32_t>(2, static_cast<int32_t>(std::lround(base * design.pad_factor)));
}

bool nc_widget_hit_shape(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y) {
  // All four edges belong to the shape.
  if (x < x1 || x > x2 || y < y1 || y > y2) return false;
  if (!rounded_design_active()) return true;
  int64_t r = xf::radius_for(xf::clamp_int(int64_t{x2} - x1), xf::clamp_int(int64_t{y2} - y1), 0);
  if (r <= 0) return true;
  // Nearest point of the inner rectangle; the corners are quarter circles of radius r around it.
  int64_t cx = std::clamp<int64_t>(x, x1 + r, std::max<int64_t>(x1 + r, x2 - r));
  int64_t cy = std::clamp<int64_t>(y, y1 + r, std::max<int64_t>(y1 + r, y2 - r));
  // In a 0 to 100 square with r = 20, point (2, 2) is 18 from the centre (20, 20) each way: 648 >
  // 400, a miss. Away from the corners at least one distance is 0.
  int64_t dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

Srgb nc_widget_theme_rgb(NcThemeColor which, Srgb fallback) {
  const NcTheme* theme = nc_theme_active_ref();
  if (theme == nullptr) return fallback;
  const auto& c = which == NcThemeColor::Surface ? theme->surface
                  : which == NcThemeColor::Muted ? theme->muted
                  : which == NcThemeColor::Accent ? theme->accent
                                                  : theme->foreground;
  return nc_srgb(c);
}

namespace {

// Per thread: a sampler thread drawing on the same display is not held up by
// the event loop's batch.
thread_local int g_batch_depth = 0;

}  // namespace

// Inside a batch the requests stay queued, so several widgets can share one flush.
void nc_widget_flush(Display* display) {
  if (g_batch_depth == 0) XFlush(display);
}

void nc_widget_batch_begin() { ++g_batch_depth; }

// Only lowers the depth; the flush comes with the next nc_widget_flush() at depth 0. An extra end
// is ignored, so the depth can't go negative.
void nc_widget_batch_end() {
  if (g_batch_depth > 0) --g_batch_depth;
}
