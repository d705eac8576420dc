#include "toolkit/draw/caches.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>

namespace xf {

int32_t& no_cache() {
  static int32_t value = -1;
  return value;
}

int32_t no_cache_from_env(const char* value) {
  if (value == nullptr) return 0;
  return std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0 ? 1 : 0;
}

bool caches_bypassed() {
  int32_t& state = no_cache();
  // The environment is read only while the switch is -1; later changes to the variable go
  // unnoticed unless the switch is set back to -1.
  if (state == -1) state = no_cache_from_env(std::getenv("NACRE_NO_CACHE"));
  return state == 1;
}

FontCache& font_cache() {
  static FontCache cache;
  return cache;
}

#define XF_COUNTER(name)     \
  int32_t& name() {          \
    static int32_t count = 0; \
    return count;            \
  }
XF_COUNTER(font_cache_hits)
XF_COUNTER(font_cache_misses)
XF_COUNTER(text_cache_hits)
XF_COUNTER(text_cache_misses)
XF_COUNTER(color_cache_hits)
XF_COUNTER(color_cache_misses)
#undef XF_COUNTER

LoadFontFn& font_loader() {
  // Consulted on every miss, so a replacement takes effect at once, but fonts already in the map
  // are still returned without calling it.
  static LoadFontFn fn = nullptr;
  return fn;
}

AllocColorFn& color_allocator() {
  static AllocColorFn fn = nullptr;
  return fn;
}

XFontStruct* load_font_cached(Display* display, const std::string& name) {
  if (name.empty()) return nullptr;
  bool cached = !caches_bypassed();
  FontCache& cache = font_cache();
  std::pair<Display*, std::string> key{display, name};
  if (cached) {
    auto found = cache.find(key);
    if (found != cache.end()) {
      ++font_cache_hits();
      return found->second;
    }
  }
  // Bypassed and failed loads count as misses too, whereas a bypassed width measurement counts
  // nothing.
  ++font_cache_misses();
  LoadFontFn load = font_loader() != nullptr ? font_loader() : XLoadQueryFont;
  XFontStruct* font = load(display, name.c_str());
  if (font == nullptr) return nullptr;
  if (cached) cache[std::move(key)] = font;
  return font;
}

std::unordered_map<std::string, int32_t>& text_width_cache() {
  static std::unordered_map<std::string, int32_t> widths;
  return widths;
}

int32_t text_width_cached(XFontStruct* font, const std::string& text) {
  if (font == nullptr) return static_cast<int32_t>(8 * text.size());
  int length = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(INT32_MAX)));
  if (caches_bypassed()) return XTextWidth(font, text.data(), length);

  std::unordered_map<std::string, int32_t>& widths = text_width_cache();
  // Key: the font id in decimal, a NUL, then the text's bytes.
  std::string key = std::to_string(font->fid);
  // Without the separator, font 1 with text "23" and font 12 with text "3" would share the key
  // "123".
  key.push_back('\0');
  key += text;
  auto found = widths.find(key);
  if (found != widths.end()) {
    ++text_cache_hits();
    return found->second;
  }
  ++text_cache_misses();
  int32_t width = XTextWidth(font, text.data(), length);
  // A hard bound without bookkeeping: start over rather than evict.
  if (widths.size() > 8192) widths.clear();
  // Inserted after the clear so that the new width survives: the map can reach 8193 entries, and
  // the next miss leaves one.
  widths.emplace(std::move(key), width);
  return width;
}

void forget_display_fonts(Display* display) {
  FontCache& fonts = font_cache();
  for (auto it = fonts.begin(); it != fonts.end();) it = it->first.first == display ? fonts.erase(it) : std::next(it);
  text_width_cache().clear();
}

uint32_t alloc_color_cached(Display* display, int screen, int32_t red, int32_t green, int32_t blue) {
  // Masking wraps instead of clamping: 300 becomes 44 and -1 becomes 255.
  uint32_t rgb = (static_cast<uint32_t>(red & 255) << 16) | (static_cast<uint32_t>(green & 255) << 8) |
                 static_cast<uint32_t>(blue & 255);
  using ColourKey = std::tuple<Display*, int, uint32_t>;
  struct ColourLess {
    bool operator()(const ColourKey& a, const ColourKey& b) const {
      // std::less orders unrelated pointers consistently, which the built-in < does not promise.
      if (std::get<0>(a) != std::get<0>(b)) return std::less<Display*>{}(std::get<0>(a), std::get<0>(b));
      return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    }
  };
  static std::map<ColourKey, uint32_t, ColourLess> pixels;
  ColourKey key{display, screen, rgb};
  bool cached = !caches_bypassed();
  if (cached) {
    auto found = pixels.find(key);
    if (found != pixels.end()) {
      ++color_cache_hits();
      return found->second;
    }
  }
  ++color_cache_misses();
  XColor colour{};
  // Channels widen to 16 bits with a zero low byte: 255 becomes 65280.
  colour.red = static_cast<uint16_t>((red & 255) * 256);
  colour.green = static_cast<uint16_t>((green & 255) * 256);
  colour.blue = static_cast<uint16_t>((blue & 255) * 256);
  colour.flags = DoRed | DoGreen | DoBlue;
  AllocColorFn alloc = color_allocator() != nullptr ? color_allocator() : XAllocColor;
  // A zero status returns before the store, so the black fallback is not cached and the next
  // request tries again.
  if (!alloc(display, NCXDefaultColormap(display, screen), &colour))
    return static_cast<uint32_t>(NCXBlackPixel(display, screen));
  if (cached) pixels[key] = colour.pixel;
  return colour.pixel;
}

}  // namespace xf
