#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "toolkit/theme.h"

namespace {

struct ExpectedTheme {
  const char* name;
  const char* title;
  const char* description;
  bool dark;
  // background foreground surface accent selection border muted success warning error
  const char* colours;
  const char* palette;
};

// Written out independently of the catalogue, so that a mistyped colour there shows here.
const ExpectedTheme kExpected[] = {
    {"github-dark", "GitHub Dark", "GitHub Primer dark; most-installed VS Code color theme family.", true,
     "#0d1117 #e6edf3 #161b22 #2f81f7 #1f6feb #30363d #8b949e #3fb950 #d29922 #f85149",
     "#2f81f7 #3fb950 #d29922 #f85149 #bc8cff #39c5cf #db6d28 #f778ba"},
    {"one-dark", "One Dark", "Atom One Dark blue-grey dark theme.", true,
     "#282c34 #abb2bf #21252b #61afef #3e4451 #4b5263 #828997 #98c379 #e5c07b #e06c75",
     "#61afef #98c379 #e5c07b #e06c75 #c678dd #56b6c2 #d19a66 #abb2bf"},
    {"dracula", "Dracula", "Dark purple-grey with candy-bright pink, purple, green and cyan.", true,
     "#282a36 #f8f8f2 #343746 #bd93f9 #44475a #44475a #6272a4 #50fa7b #f1fa8c #ff5555",
     "#bd93f9 #50fa7b #f1fa8c #ff5555 #ff79c6 #8be9fd #ffb86c #f8f8f2"},
    {"monokai", "Monokai", "Sublime-era olive-black with hot pink, lime and orange.", true,
     "#272822 #f8f8f2 #3e3d31 #66d9ef #49483e #75715e #a59f85 #a6e22e #e6db74 #f92672",
     "#66d9ef #a6e22e #e6db74 #f92672 #ae81ff #a1efe4 #fd971f #f8f8f2"},
    {"tokyo-night", "Tokyo Night", "Deep blue-black city-night palette with neon blue and violet.", true,
     "#1a1b26 #c0caf5 #24283b #7aa2f7 #292e42 #3b4261 #9aa5ce #9ece6a #e0af68 #f7768e",
     "#7aa2f7 #9ece6a #e0af68 #f7768e #bb9af7 #7dcfff #ff9e64 #73daca"},
    {"catppuccin-mocha", "Catppuccin Mocha", "Soothing pastel dark flavour of Catppuccin.", true,
     "#1e1e2e #cdd6f4 #313244 #cba6f7 #45475a #585b70 #a6adc8 #a6e3a1 #f9e2af #f38ba8",
     "#89b4fa #a6e3a1 #f9e2af #f38ba8 #cba6f7 #94e2d5 #fab387 #f5c2e7"},
    {"nord", "Nord", "Arctic north-bluish polar-night and frost palette.", true,
     "#2e3440 #eceff4 #3b4252 #88c0d0 #434c5e #4c566a #d8dee9 #a3be8c #ebcb8b #bf616a",
     "#88c0d0 #a3be8c #ebcb8b #bf616a #b48ead #8fbcbb #d08770 #81a1c1"},
    {"solarized-dark", "Solarized Dark", "CIELAB-designed low-contrast teal-on-navy classic.", true,
     "#002b36 #93a1a1 #073642 #268bd2 #073642 #586e75 #839496 #859900 #b58900 #dc322f",
     "#268bd2 #859900 #b58900 #dc322f #6c71c4 #2aa198 #cb4b16 #d33682"},
    {"gruvbox-dark", "Gruvbox Dark", "Warm retro-groove browns, cream, mustard and orange.", true,
     "#282828 #ebdbb2 #3c3836 #83a598 #504945 #665c54 #bdae93 #b8bb26 #fabd2f #fb4934",
     "#83a598 #b8bb26 #fabd2f #fb4934 #d3869b #8ec07c #fe8019 #ebdbb2"},
    {"github-light", "GitHub Light", "GitHub Primer light; familiar white and blue-grey.", false,
     "#ffffff #1f2328 #f6f8fa #0969da #ddf4ff #d0d7de #59636e #1a7f37 #9a6700 #cf222e",
     "#0969da #1a7f37 #9a6700 #cf222e #8250df #1b7c83 #bc4c00 #bf3989"},
    {"catppuccin-latte", "Catppuccin Latte", "Pastel light flavour of Catppuccin.", false,
     "#eff1f5 #4c4f69 #e6e9ef #8839ef #ccd0da #bcc0cc #5c5f77 #2f8a20 #df8e1d #d20f39",
     "#1e66f5 #2f8a20 #df8e1d #d20f39 #8839ef #179299 #fe640b #ea76cb"},
    {"solarized-light", "Solarized Light", "Ink-on-cream Solarized counterpart sharing the accent set.", false,
     "#fdf6e3 #586e75 #eee8d5 #268bd2 #eee8d5 #93a1a1 #657b83 #6b7f00 #b58900 #dc322f",
     "#268bd2 #6b7f00 #b58900 #dc322f #6c71c4 #2aa198 #cb4b16 #d33682"},
};

std::string hex_list(const NcColor* colours, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char one[16];
    std::snprintf(one, sizeof one, "%s#%02x%02x%02x", i ? " " : "", colours[i].r, colours[i].g, colours[i].b);
    text += one;
  }
  return text;
}

TEST(ThemeCatalogue, EveryEntryMatchesItsTableInOrder) {
  ASSERT_EQ(std::size(kNcThemes), std::size(kExpected)) << "a theme was added or removed: so is its row here";
  for (size_t i = 0; i < std::size(kNcThemes); ++i) {
    const NcTheme& theme = kNcThemes[i];
    const ExpectedTheme& want = kExpected[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(theme.name, want.name);
    EXPECT_STREQ(theme.title, want.title);
    EXPECT_STREQ(theme.description, want.description);
    EXPECT_EQ(theme.dark, want.dark);
    const NcColor colours[] = {theme.background, theme.foreground, theme.surface, theme.accent, theme.selection,
                               theme.border,     theme.muted,      theme.success, theme.warning, theme.error};
    EXPECT_EQ(hex_list(colours, 10), want.colours);
    EXPECT_EQ(hex_list(theme.palette, 8), want.palette);
  }
}

TEST(ThemeCatalogue, LookupIsExactAndCaseSensitive) {
  for (const NcTheme& theme : kNcThemes) EXPECT_EQ(nc_theme_find(theme.name), &theme) << theme.name;
  for (const char* miss : {"Nord", "NORD", "Solarized-Dark", "solarized dark", "nord ", " nord", "", "solarized",
                           "github-dark-extra", "Nord Theme"}) {
    EXPECT_EQ(nc_theme_find(miss), nullptr) << "'" << miss << "'";
  }
  // A name that stops inside an entry's name, or carries a NUL, is not that entry.
  EXPECT_EQ(nc_theme_find(std::string_view("nord\0x", 6)), nullptr);
  EXPECT_EQ(nc_theme_find(std::string_view("nordic", 4)), nc_theme_find("nord"));
}

TEST(ThemeCatalogue, WideningKeepsEveryByte) {
  EXPECT_EQ(nc_srgb(NcColor{0xff, 0x80, 0x00}), (Srgb{255, 128, 0}));
}

}  // namespace
