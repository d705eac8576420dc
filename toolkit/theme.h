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

constexpr NcColor nc_rgb(uint32_t hex) {
  return NcColor{static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8), static_cast<uint8_t>(hex)};
}

// The catalogue, in the order the theme list shows it. It is here rather than in
// theme.cpp so that its size is known wherever it is used (std::size(kNcThemes)):
// a theme is added by adding its row, and nothing else counts them by hand.
// Each entry: names, dark flag; then background, foreground, surface, accent,
// selection, border, muted, success, warning, error; then the eight palette hues.
inline constexpr NcTheme kNcThemes[] = {
    {"github-dark", "GitHub Dark", "GitHub Primer dark; most-installed VS Code color theme family.", true,
     nc_rgb(0x0d1117), nc_rgb(0xe6edf3), nc_rgb(0x161b22), nc_rgb(0x2f81f7), nc_rgb(0x1f6feb),
     nc_rgb(0x30363d), nc_rgb(0x8b949e), nc_rgb(0x3fb950), nc_rgb(0xd29922), nc_rgb(0xf85149),
     {nc_rgb(0x2f81f7), nc_rgb(0x3fb950), nc_rgb(0xd29922), nc_rgb(0xf85149),
      nc_rgb(0xbc8cff), nc_rgb(0x39c5cf), nc_rgb(0xdb6d28), nc_rgb(0xf778ba)}},
    {"one-dark", "One Dark", "Atom One Dark blue-grey dark theme.", true,
     nc_rgb(0x282c34), nc_rgb(0xabb2bf), nc_rgb(0x21252b), nc_rgb(0x61afef), nc_rgb(0x3e4451),
     nc_rgb(0x4b5263), nc_rgb(0x828997), nc_rgb(0x98c379), nc_rgb(0xe5c07b), nc_rgb(0xe06c75),
     {nc_rgb(0x61afef), nc_rgb(0x98c379), nc_rgb(0xe5c07b), nc_rgb(0xe06c75),
      nc_rgb(0xc678dd), nc_rgb(0x56b6c2), nc_rgb(0xd19a66), nc_rgb(0xabb2bf)}},
    {"dracula", "Dracula", "Dark purple-grey with candy-bright pink, purple, green and cyan.", true,
     nc_rgb(0x282a36), nc_rgb(0xf8f8f2), nc_rgb(0x343746), nc_rgb(0xbd93f9), nc_rgb(0x44475a),
     nc_rgb(0x44475a), nc_rgb(0x6272a4), nc_rgb(0x50fa7b), nc_rgb(0xf1fa8c), nc_rgb(0xff5555),
     {nc_rgb(0xbd93f9), nc_rgb(0x50fa7b), nc_rgb(0xf1fa8c), nc_rgb(0xff5555),
      nc_rgb(0xff79c6), nc_rgb(0x8be9fd), nc_rgb(0xffb86c), nc_rgb(0xf8f8f2)}},
    {"monokai", "Monokai", "Sublime-era olive-black with hot pink, lime and orange.", true,
     nc_rgb(0x272822), nc_rgb(0xf8f8f2), nc_rgb(0x3e3d31), nc_rgb(0x66d9ef), nc_rgb(0x49483e),
     nc_rgb(0x75715e), nc_rgb(0xa59f85), nc_rgb(0xa6e22e), nc_rgb(0xe6db74), nc_rgb(0xf92672),
     {nc_rgb(0x66d9ef), nc_rgb(0xa6e22e), nc_rgb(0xe6db74), nc_rgb(0xf92672),
      nc_rgb(0xae81ff), nc_rgb(0xa1efe4), nc_rgb(0xfd971f), nc_rgb(0xf8f8f2)}},
    {"tokyo-night", "Tokyo Night", "Deep blue-black city-night palette with neon blue and violet.", true,
     nc_rgb(0x1a1b26), nc_rgb(0xc0caf5), nc_rgb(0x24283b), nc_rgb(0x7aa2f7), nc_rgb(0x292e42),
     nc_rgb(0x3b4261), nc_rgb(0x9aa5ce), nc_rgb(0x9ece6a), nc_rgb(0xe0af68), nc_rgb(0xf7768e),
     {nc_rgb(0x7aa2f7), nc_rgb(0x9ece6a), nc_rgb(0xe0af68), nc_rgb(0xf7768e),
      nc_rgb(0xbb9af7), nc_rgb(0x7dcfff), nc_rgb(0xff9e64), nc_rgb(0x73daca)}},
    {"catppuccin-mocha", "Catppuccin Mocha", "Soothing pastel dark flavour of Catppuccin.", true,
     nc_rgb(0x1e1e2e), nc_rgb(0xcdd6f4), nc_rgb(0x313244), nc_rgb(0xcba6f7), nc_rgb(0x45475a),
     nc_rgb(0x585b70), nc_rgb(0xa6adc8), nc_rgb(0xa6e3a1), nc_rgb(0xf9e2af), nc_rgb(0xf38ba8),
     {nc_rgb(0x89b4fa), nc_rgb(0xa6e3a1), nc_rgb(0xf9e2af), nc_rgb(0xf38ba8),
      nc_rgb(0xcba6f7), nc_rgb(0x94e2d5), nc_rgb(0xfab387), nc_rgb(0xf5c2e7)}},
    {"nord", "Nord", "Arctic north-bluish polar-night and frost palette.", true,
     nc_rgb(0x2e3440), nc_rgb(0xeceff4), nc_rgb(0x3b4252), nc_rgb(0x88c0d0), nc_rgb(0x434c5e),
     nc_rgb(0x4c566a), nc_rgb(0xd8dee9), nc_rgb(0xa3be8c), nc_rgb(0xebcb8b), nc_rgb(0xbf616a),
     {nc_rgb(0x88c0d0), nc_rgb(0xa3be8c), nc_rgb(0xebcb8b), nc_rgb(0xbf616a),
      nc_rgb(0xb48ead), nc_rgb(0x8fbcbb), nc_rgb(0xd08770), nc_rgb(0x81a1c1)}},
    {"solarized-dark", "Solarized Dark", "CIELAB-designed low-contrast teal-on-navy classic.", true,
     nc_rgb(0x002b36), nc_rgb(0x93a1a1), nc_rgb(0x073642), nc_rgb(0x268bd2), nc_rgb(0x073642),
     nc_rgb(0x586e75), nc_rgb(0x839496), nc_rgb(0x859900), nc_rgb(0xb58900), nc_rgb(0xdc322f),
     {nc_rgb(0x268bd2), nc_rgb(0x859900), nc_rgb(0xb58900), nc_rgb(0xdc322f),
      nc_rgb(0x6c71c4), nc_rgb(0x2aa198), nc_rgb(0xcb4b16), nc_rgb(0xd33682)}},
    {"gruvbox-dark", "Gruvbox Dark", "Warm retro-groove browns, cream, mustard and orange.", true,
     nc_rgb(0x282828), nc_rgb(0xebdbb2), nc_rgb(0x3c3836), nc_rgb(0x83a598), nc_rgb(0x504945),
     nc_rgb(0x665c54), nc_rgb(0xbdae93), nc_rgb(0xb8bb26), nc_rgb(0xfabd2f), nc_rgb(0xfb4934),
     {nc_rgb(0x83a598), nc_rgb(0xb8bb26), nc_rgb(0xfabd2f), nc_rgb(0xfb4934),
      nc_rgb(0xd3869b), nc_rgb(0x8ec07c), nc_rgb(0xfe8019), nc_rgb(0xebdbb2)}},
    {"github-light", "GitHub Light", "GitHub Primer light; familiar white and blue-grey.", false,
     nc_rgb(0xffffff), nc_rgb(0x1f2328), nc_rgb(0xf6f8fa), nc_rgb(0x0969da), nc_rgb(0xddf4ff),
     nc_rgb(0xd0d7de), nc_rgb(0x59636e), nc_rgb(0x1a7f37), nc_rgb(0x9a6700), nc_rgb(0xcf222e),
     {nc_rgb(0x0969da), nc_rgb(0x1a7f37), nc_rgb(0x9a6700), nc_rgb(0xcf222e),
      nc_rgb(0x8250df), nc_rgb(0x1b7c83), nc_rgb(0xbc4c00), nc_rgb(0xbf3989)}},
    {"catppuccin-latte", "Catppuccin Latte", "Pastel light flavour of Catppuccin.", false,
     nc_rgb(0xeff1f5), nc_rgb(0x4c4f69), nc_rgb(0xe6e9ef), nc_rgb(0x8839ef), nc_rgb(0xccd0da),
     nc_rgb(0xbcc0cc), nc_rgb(0x5c5f77), nc_rgb(0x2f8a20), nc_rgb(0xdf8e1d), nc_rgb(0xd20f39),
     {nc_rgb(0x1e66f5), nc_rgb(0x2f8a20), nc_rgb(0xdf8e1d), nc_rgb(0xd20f39),
      nc_rgb(0x8839ef), nc_rgb(0x179299), nc_rgb(0xfe640b), nc_rgb(0xea76cb)}},
    {"solarized-light", "Solarized Light", "Ink-on-cream Solarized counterpart sharing the accent set.", false,
     nc_rgb(0xfdf6e3), nc_rgb(0x586e75), nc_rgb(0xeee8d5), nc_rgb(0x268bd2), nc_rgb(0xeee8d5),
     nc_rgb(0x93a1a1), nc_rgb(0x657b83), nc_rgb(0x6b7f00), nc_rgb(0xb58900), nc_rgb(0xdc322f),
     {nc_rgb(0x268bd2), nc_rgb(0x6b7f00), nc_rgb(0xb58900), nc_rgb(0xdc322f),
      nc_rgb(0x6c71c4), nc_rgb(0x2aa198), nc_rgb(0xcb4b16), nc_rgb(0xd33682)}},
};

// The entry whose name equals `name` exactly (case-sensitive), or null.
const NcTheme* nc_theme_find(std::string_view name);

// The process-wide active theme, null until the option parser accepts one.
const NcTheme*& nc_theme_active_ref();

// main's copy of the parser's choice; names the same entry as the active theme.
extern const NcTheme* g_theme;

// A theme colour widened to the drawing code's colour type.
inline Srgb nc_srgb(NcColor c) { return Srgb{c.r, c.g, c.b}; }
