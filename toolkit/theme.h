// The catalogue of colour themes and the process-wide active theme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolkit/srgb.h"

// A theme colour: red, green, blue bytes.
struct NcColor {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const NcColor&, const NcColor&) = default;
};

struct NcTheme {
  const char* name;         // lookup key, lower case with hyphens
  const char* title;        // display name
  const char* description;  // one sentence for the theme list
  bool dark;
  NcColor background;
  NcColor foreground;
  NcColor surface;
  NcColor accent;
  NcColor selection;
  NcColor border;
  NcColor muted;
  NcColor success;
  NcColor warning;
  NcColor error;
  // Accent hues; in most themes blue, green, yellow, red, purple, cyan, orange
  // and one colour particular to the theme.
  NcColor palette[8];
};

inline constexpr size_t kNcThemeCount = 12;
extern const NcTheme kNcThemes[kNcThemeCount];

// The entry whose name equals `name` exactly (case-sensitive), or null.
const NcTheme* nc_theme_find(std::string_view name);

// The process-wide active theme, null until the option parser accepts one.
const NcTheme*& nc_theme_active_ref();

// main's copy of the parser's choice; names the same entry as the active theme.
extern const NcTheme* g_theme;

// A theme colour widened to the drawing code's colour type.
inline Srgb nc_srgb(NcColor c) { return Srgb{c.r, c.g, c.b}; }
