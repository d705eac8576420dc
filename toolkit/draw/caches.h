// Caches between the widgets and the Xlib layer: fonts loaded once per
// display and name, text widths measured once per font and text, colours
// allocated once per display, screen and RGB value. NACRE_NO_CACHE=1 (or
// "on") bypasses all three for the rest of the process.
//
// Only the thread that runs the window mode uses these; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "xwin32/xlib.h"

namespace xf {

// The cache switch: -1 not yet decided, 0 caches in use, 1 caches bypassed.
int32_t& no_cache();
// What NACRE_NO_CACHE's value means for the switch: 1 for exactly "1" or
// "on", 0 for anything else and for an unset variable (null).
int32_t no_cache_from_env(const char* value);
// True when the caches are bypassed, deciding the switch from the environment
// on first use.
bool caches_bypassed();

struct FontCacheLess {
  bool operator()(const std::pair<Display*, std::string>& a, const std::pair<Display*, std::string>& b) const {
    if (a.first != b.first) return std::less<Display*>{}(a.first, b.first);
    return a.second < b.second;
  }
};
using FontCache = std::map<std::pair<Display*, std::string>, XFontStruct*, FontCacheLess>;

// Owns every font it holds; they are never freed.
FontCache& font_cache();

// The font for `name` on `display`, loaded on first request; null when the
// name is empty or the font cannot be loaded (failures are not remembered).
XFontStruct* load_font_cached(Display* display, const std::string& name);
// Forgets the fonts of `display`, which XCloseDisplay frees, and every width measured
// (a later display may give their ids to other fonts). For a program that closes its
// display and may open another; the cache would otherwise hand out freed fonts.
void forget_display_fonts(Display* display);
// Width of `text` in pixels; 8 per byte without a font.
int32_t text_width_cached(XFontStruct* font, const std::string& text);
// The widths measured so far, keyed by the font id in decimal, a NUL and the
// text; emptied on the first miss after it has grown past 8192 entries.
std::unordered_map<std::string, int32_t>& text_width_cache();
// The pixel for an RGB value (only the low 8 bits of each channel count);
// the screen's black pixel when allocation fails.
uint32_t alloc_color_cached(Display* display, int screen, int32_t red, int32_t green, int32_t blue);

int32_t& font_cache_hits();
int32_t& font_cache_misses();
int32_t& text_cache_hits();
int32_t& text_cache_misses();
int32_t& color_cache_hits();
int32_t& color_cache_misses();

// The calls the caches make into the layer, replaceable so that tests can
// make loading and allocation fail. Null means the Xlib call itself.
using LoadFontFn = XFontStruct* (*)(Display*, const char*);
using AllocColorFn = Status (*)(Display*, Colormap, XColor*);
LoadFontFn& font_loader();
AllocColorFn& color_allocator();

}  // namespace xf
