/*
 * Builds named styles and hands out copies of them. add_style_ex() turns colours into pixels and
 * finds a font, then appends the finished record; resolve() and set_current() share one search by
 * name. `display` and `screen` must be set before the first style is added, as pixels and fonts
 * come from them.
 */
#include "toolkit/widgets/style.h"

#include <cstdio>
#include <utility>

#include "toolkit/draw/caches.h"

namespace {

// Index of the first style called `name`, or -1.
int find_style(const std::vector<SStyle>& styles, const std::string& name) {
  // With duplicate names the earliest registration wins.
  for (size_t i = 0; i < styles.size(); ++i)
    if (styles[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

void SStyle_Manager::add_style_ex(std::string name, Srgb bg, Srgb bg_active, Srgb border, Srgb text, int32_t radius,
                                  int32_t border_width, std::string font_name) {
  SStyle style;
  style.name = std::move(name);
  auto pixel = [this](const Srgb& c) { return xf::alloc_color_cached(display, screen, c.r, c.g, c.b); };
  style.bg = pixel(bg);
  style.bg_active = pixel(bg_active);
  style.border = pixel(border);
  style.text = pixel(text);
  style.has_rgb = true;
  style.bg_rgb = bg;
  style.bg_active_rgb = bg_active;
  style.border_rgb = border;
  style.text_rgb = text;
  style.radius = radius;
  style.border_width = border_width;

  // Each fallback is tried only while no font has been found. The early return below keeps a style
  // without a font out of the list, so text code can rely on one in each style added here.
  if (!font_name.empty()) style.font = xf::load_font_cached(display, font_name);
  if (style.font == nullptr) style.font = xf::load_font_cached(display, "fixed");
  if (style.font == nullptr) style.font = xf::load_font_cached(display, "helvetica");
  if (style.font == nullptr) {
    std::fputs("Failed to load any font (tried: ", stdout);
    if (!font_name.empty()) {
      std::fputs(font_name.c_str(), stdout);
      std::fputs(", ", stdout);
    }
    std::fputs("fixed", stdout);
    std::fputs(", ", stdout);
    std::fputs("helvetica", stdout);
    std::fputs(")\n", stdout);
    return;
  }
  styles.push_back(std::move(style));
}

SStyle SStyle_Manager::resolve(const std::string& name) {
  if (!name.empty()) {
    int found = find_style(styles, name);
    if (found >= 0) return styles[static_cast<size_t>(found)];
  }
  if (styles.empty()) return SStyle{};
  // Repairs the stored index, not just this result: 5 with three styles becomes 0 and stays 0.
  if (current < 0 || static_cast<size_t>(current) >= styles.size()) current = 0;
  return styles[static_cast<size_t>(current)];
}

void SStyle_Manager::set_current(const std::string& name) {
  int found = find_style(styles, name);
  if (found >= 0) current = found;
}
