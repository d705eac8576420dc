// Named drawing styles: colours allocated as display pixels and kept as RGB,
// a corner radius, an outline width and a font. Widgets ask the manager for
// their style on every draw and get a copy they may change for their state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/srgb.h"
#include "xwin32/xlib.h"

// A resolved drawing style. A default-constructed one is the empty style.
struct SStyle {
  uint32_t bg = 0;         // fill colour in the normal state
  uint32_t bg_active = 0;  // fill colour while pressed
  uint32_t border = 0;     // outline, hover frame and focus ring
  uint32_t text = 0;       // text colour
  Srgb bg_rgb{};
  Srgb bg_active_rgb{};
  Srgb border_rgb{};
  Srgb text_rgb{};
  bool has_rgb = false;  // the RGB members are the pixels' true colours
  int32_t radius = 0;    // corner radius of the plain shapes; <= 0 is square
  int32_t border_width = 1;
  XFontStruct* font = nullptr;  // owned by the font cache; null only in the empty style
  std::string name;
};

// The registry of named styles, filled once at start-up.
struct SStyle_Manager {
  std::vector<SStyle> styles;  // in registration order
  Display* display = nullptr;  // where colours are allocated and fonts loaded
  Window window = 0;           // kept for the widgets' owner
  int32_t screen = 0;
  GC gc = nullptr;  // kept for the widgets' owner
  int32_t current = 0;  // the style returned for an empty or unknown name

  // Registers a style; tries `font_name`, then "fixed", then "helvetica". When
  // none loads, prints one line naming them all and registers nothing.
  void add_style_ex(std::string name, Srgb bg, Srgb bg_active, Srgb border, Srgb text, int32_t radius,
                    int32_t border_width, std::string font_name);
  // A copy of the first style called `name`, else of the current one (which is
  // reset to 0 when out of range), else the empty style.
  SStyle resolve(const std::string& name);
  // Makes the first style called `name` current; unknown names change nothing.
  void set_current(const std::string& name);
  // Destruction frees the style records; fonts and colours belong to the caches.
};
