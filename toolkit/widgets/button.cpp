#include "toolkit/widgets/button.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "toolkit/draw/fit_text.h"
#include "toolkit/draw/shapes.h"

GtkButton::GtkButton() {
  type_name = "GtkButton";
  text = "Button";
}

void GtkButton::draw() {
  if (!visible) return;
  SStyle st = resolve_text_style(disabled_rgb);
  if (pressed) {
    std::swap(st.bg, st.bg_active);
    st.bg_rgb = st.bg_active_rgb;
  }
  xf::draw_polished_control(display, window, gc, st, x1, y1, x2, y2);
  int32_t w = x2 - x1, h = y2 - y1;
  if (hover) {
    XSetForeground(display, gc, st.border);
    XDrawRectangle(display, window, gc, x1 + 1, y1 + 1, static_cast<unsigned>(w > 2 ? w - 2 : 0),
                   static_cast<unsigned>(h > 2 ? h - 2 : 0));
  }
  int32_t pad = nc_widget_text_pad(st);
  if (st.font != nullptr && !text.empty()) {
    std::string caption = xf::fit_text(st, text, w - 2 * pad);
    if (!caption.empty()) {
      XSetFont(display, gc, st.font->fid);
      XSetForeground(display, gc, st.text);
      int32_t tw = nc_widget_text_width(st, caption);
      int32_t x = x1 + pad;
      if (w - tw >= 0) x = std::max(x1 + (w - tw) / 2, x1 + pad);
      if (x2 - pad - tw >= x1 + pad) x = std::min(x, x2 - pad - tw);
      int32_t baseline =
          y1 + static_cast<int32_t>(std::floor((h + st.font->ascent - st.font->descent) / 2.0));
      XDrawString(display, window, gc, x, baseline, caption.data(), static_cast<int>(caption.size()));
    }
  }
  // A ring inset by 3 needs more than 6 pixels each way; a smaller button shows focus by nothing.
  if (focused && w > 6 && h > 6) {
    XSetForeground(display, gc, st.border);
    XDrawRectangle(display, window, gc, x1 + 3, y1 + 3, static_cast<unsigned>(w - 6), static_cast<unsigned>(h - 6));
  }
  XFlush(display);
}

bool GtkButton::hit(int32_t x, int32_t y) const { return nc_widget_hit_shape(x1, y1, x2, y2, x, y); }

void GtkButton::activate() {
  if (response_id != 0) {
    responded = true;
    response = response_id;
  }
  if (on_click) on_click();
}

bool GtkButton::on_button_press(int32_t x, int32_t y, unsigned button) {
  if (!visible || !hit(x, y) || !enabled || button != 1) return false;
  focused = true;
  pressed = true;
  return true;
}

bool GtkButton::on_button_release(int32_t x, int32_t y, unsigned button) {
  if (!pressed || button != 1) return false;
  pressed = false;
  if (visible && hit(x, y)) activate();
  return true;
}

bool GtkButton::on_key(KeySym keysym) {
  if (!focused || !enabled || (keysym != XK_Return && keysym != XK_space)) return false;
  activate();
  return true;
}
