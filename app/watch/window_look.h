// The live window's colours and fonts: taken from the active theme (or the toolkit's
// fixed colours without one), allocated once through the toolkit's caches, and the
// styles its cards and badges are drawn with.
#pragma once

#include <cstdint>
#include <string>

#include "app/record.h"
#include "toolkit/srgb.h"
#include "toolkit/theme.h"
#include "toolkit/widgets/style.h"
#include "xwin32/xlib.h"

// What a state's badge is coloured as.
enum class WatchBadgeTone : uint8_t { kGood, kBad, kWarn, kQuiet };

// The tone of a fan's badge: its state, or quiet for a fan missing from the survey.
WatchBadgeTone watch_badge_tone(FanState state, bool present);

struct WatchColours {
  Srgb background;  // behind the cards
  Srgb card;        // a fan's card
  Srgb card_border;
  Srgb text;
  Srgb muted;       // secondary text, axes
  Srgb plot;        // behind the graph
  Srgb grid;
  Srgb speed_line;  // the RPM series
  Srgb temp_line;   // the temperature series
  Srgb tones[4];    // badge fills, by WatchBadgeTone
  Srgb badge_text;
};

// The colours for `theme`, or the fixed ones without a theme.
WatchColours watch_colours(const NcTheme* theme);

// A colour part way from `from` to `to` (0 is `from`, 1 is `to`).
Srgb watch_mix(const Srgb& from, const Srgb& to, double part);

// Everything drawing needs, made once when the window opens and never freed (the fonts
// and pixels belong to the toolkit's caches).
struct WatchLook {
  Display* display = nullptr;
  int screen = 0;
  GC gc = nullptr;
  WatchColours colours;
  SStyle_Manager styles;  // "watch-card" and one "watch-badge-N" per tone
  XFontStruct* name_font = nullptr;   // a fan's name
  XFontStruct* speed_font = nullptr;  // its RPM, large
  XFontStruct* text_font = nullptr;   // details and the header
  XFontStruct* small_font = nullptr;  // axes' labels
  unsigned long background = 0, text = 0, muted = 0, plot = 0, grid = 0, speed_line = 0, temp_line = 0;
};

// Fills `look` for `window` on `display` with the active theme's colours.
void watch_look_open(WatchLook& look, Display* display, Window window, int screen, GC gc);

// The style of the card, or of a badge of `tone`.
SStyle watch_card_style(WatchLook& look);
SStyle watch_badge_style(WatchLook& look, WatchBadgeTone tone);

// Draws `text` with its baseline at (x, y) in `font` and `pixel`; nothing without a font.
void watch_draw_text(const WatchLook& look, Drawable target, XFontStruct* font, unsigned long pixel, int x, int y,
                     const std::string& text);
// Width of `text` in `font` (8 pixels a byte without one), through the width cache.
int watch_text_width(XFontStruct* font, const std::string& text);
