/*
 * Paints a push button from its own copy of a style and turns pointer and key events into one
 * activation path. A left press inside sets `pressed` and focus; the release clears `pressed` and,
 * if still inside, calls activate(), which Return and space reach directly. draw() only reads
 * these flags, so a state change shows at the next draw.
 */
#include "toolkit/widgets/button.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // Only this copy changes, not the registered style; pixel and RGB value move together so both
    // name the same fill.
    std::swap(st.bg, st.bg_active);
    st.bg_rgb = st.bg_active_rgb;
  }
  xf::draw_polished_control(display, window, gc, st, x1, y1, x2, y2);
  // Sizes stay in 64 bits; see xf::clamp_int. Outlines need sizes that fit Xlib's unsigned.
  const int64_t w = int64_t{x2} - x1, h = int64_t{y2} - y1;
  auto outline = [&](int64_t inset) {
    // Width 1 with inset 1 gives -1, held at 0; cast to unsigned it would become a huge width.
    const int64_t ow = std::clamp<int64_t>(w - 2 * inset, 0, UINT32_MAX);
    const int64_t oh = std::clamp<int64_t>(h - 2 * inset, 0, UINT32_MAX);
    XSetForeground(display, gc, st.border);
    XDrawRectangle(display, window, gc, xf::clamp_int(x1 + inset), xf::clamp_int(y1 + inset),
                   static_cast<unsigned>(ow), static_cast<unsigned>(oh));
  };
  if (hover) outline(1);
  int32_t pad = nc_widget_text_pad(st);
  if (st.font != nullptr && !text.empty()) {
    std::string caption = xf::fit_text(st, text, xf::clamp_int(w - 2 * pad));
    if (!caption.empty()) {
      XSetFont(display, gc, st.font->fid);
      XSetForeground(display, gc, st.text);
      const int64_t tw = nc_widget_text_width(st, caption);
      const int64_t left = int64_t{x1} + pad, right = int64_t{x2} - pad - tw;
      // Width 100, pad 2 and a 40-pixel caption give (100 - 40) / 2 = 30 from x1, between left 2
      // and right 58, so it stays centred.
      int64_t x = left;
      if (w - tw >= 0) x = std::max(x1 + (w - tw) / 2, left);
      if (right >= left) x = std::min(x, right);
      const int64_t baseline =
          y1 + static_cast<int64_t>(std::floor(static_cast<double>(h + st.font->ascent - st.font->descent) / 2.0));
      XDrawString(display, window, gc, xf::clamp_int(x), xf::clamp_int(baseline), caption.data(),
                  static_cast<int>(caption.size()));
    }
  }
  // A ring inset by 3 needs more than 6 pixels each way; a smaller button shows focus by nothing.
  if (focused && w > 6 && h > 6) outline(3);
  nc_widget_flush(display);
}

bool GtkButton::hit(int32_t x, int32_t y) const { return nc_widget_hit_shape(x1, y1, x2, y2, x, y); }

void GtkButton::activate() {
  // Stored before the callback runs, so on_click can already read the response.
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
  // Cleared before activate(), so on_click sees a released button; a release outside is still
  // taken but activates nothing.
  pressed = false;
  if (visible && hit(x, y)) activate();
  return true;
}

bool GtkButton::on_key(KeySym keysym) {
  if (!focused || !enabled || (keysym != XK_Return && keysym != XK_space)) return false;
  activate();
  return true;
}
