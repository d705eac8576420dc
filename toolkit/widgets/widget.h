// The fields every widget starts with, and the measuring and inset rules the
// widgets share. Widgets are plain records: the owner holds them, calls draw,
// and routes events to them; nothing here is virtual.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/widgets/style.h"
#include "xwin32/xlib.h"

struct GtkWidget {
  Display* display = nullptr;
  int32_t screen = 0;
  Window window = 0;
  GC gc = nullptr;
  SStyle_Manager* styles = nullptr;  // not owned
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string type_name;
  std::string text;
  std::string style;  // empty: the manager's current style
  bool visible = true;
  bool enabled = true;
  bool focused = false;

  // A copy of this widget's style, or the empty style without a manager.
  SStyle resolve_style() const;
  // The same, with the text colour replaced by `disabled_rgb` while not enabled.
  SStyle resolve_text_style(const Srgb& disabled_rgb) const;
  // The pixel for an RGB triple on the manager's display and screen.
  unsigned long pixel_for(const Srgb& rgb) const;
};

// Width of `text` in the style's font, or 8 pixels a byte without one.
int32_t nc_widget_text_width(const SStyle& style, const std::string& text);

// Inner text inset of labels and buttons: 2 in the plain design, derived from
// the design radius and the font height in the rounded one.
int32_t nc_widget_text_pad(const SStyle& style);

// Whether a window point lies on a control's shape: the rectangle with its
// edges, minus what lies outside the rounded corners in the rounded design.
bool nc_widget_hit_shape(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y);

// The active theme's colour when a theme is active, else the fixed fallback.
enum class NcThemeColor { Surface, Muted, Accent, Foreground };
Srgb nc_widget_theme_rgb(NcThemeColor which, Srgb fallback);

// A widget's draw ends by sending what it drew (nc_widget_flush). Between
// nc_widget_batch_begin and nc_widget_batch_end on the same thread, those sends
// are left to whoever ends the batch, so that a redraw of the whole window goes
// out as one present instead of one per widget. Batches nest.
void nc_widget_flush(Display* display);
void nc_widget_batch_begin();
void nc_widget_batch_end();
