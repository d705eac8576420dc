// A push button: a polished body, a centred caption fitted to its width, a
// focus ring, and activation on a release inside it or on Return and space.
#pragma once

#include <functional>

#include "toolkit/widgets/widget.h"

struct GtkButton : GtkWidget {
  bool pressed = false;
  bool hover = false;
  int32_t response_id = 0;
  Srgb disabled_rgb{140, 140, 140};
  std::function<void()> on_click;
  bool responded = false;
  int32_t response = 0;

  GtkButton();
  void draw();
  bool hit(int32_t x, int32_t y) const;
  void activate();

  // Input rules; each returns whether the button took the event.
  bool on_button_press(int32_t x, int32_t y, unsigned button);
  bool on_button_release(int32_t x, int32_t y, unsigned button);
  bool on_key(KeySym keysym);
};
