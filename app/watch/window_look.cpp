#include "app/watch/window_look.h"

#include <cmath>
#include <iterator>

#include "toolkit/draw/caches.h"

namespace {

struct StateTone {
  FanState state;
  WatchBadgeTone tone;
};

// How each state reads at a glance: a turning fan is good, one that fails or does not
// turn although driven is bad, one that could not be read is a warning, and one that
// was stopped on purpose, sleeps or is an idle header is nothing to worry about.
constexpr StateTone kStateTones[] = {
    {FanState::kOk, WatchBadgeTone::kGood},        {FanState::kFault, WatchBadgeTone::kBad},
    {FanState::kStopped, WatchBadgeTone::kQuiet},  {FanState::kStalled, WatchBadgeTone::kBad},
    {FanState::kIdle, WatchBadgeTone::kQuiet},
    {FanState::kUnreadable, WatchBadgeTone::kWarn}, {FanState::kAsleep, WatchBadgeTone::kQuiet},
    {FanState::kTimeout, WatchBadgeTone::kWarn},
};
static_assert(std::size(kStateTones) == kFanStateCount, "every state has a tone");

// One sans-serif face in four pixel sizes (a second face would be a second font file
// mapped); the speed is the one thing read from across the room.
constexpr char kNameFont[] = "-*-sans-medium-r-normal--15-*";
constexpr char kSpeedFont[] = "-*-sans-medium-r-normal--28-*";
constexpr char kTextFont[] = "-*-sans-medium-r-normal--12-*";
constexpr char kSmallFont[] = "-*-sans-medium-r-normal--10-*";

Srgb rgb_of(NcColor c) { return nc_srgb(c); }

unsigned long pixel(const WatchLook& look, const Srgb& c) {
  return xf::alloc_color_cached(look.display, look.screen, c.r, c.g, c.b);
}

std::string badge_style_name(WatchBadgeTone tone) {
  return "watch-badge-" + std::to_string(static_cast<int>(tone));
}

}  // namespace

WatchBadgeTone watch_badge_tone(FanState state, bool present) {
  if (!present) return WatchBadgeTone::kQuiet;
  for (const StateTone& entry : kStateTones)
    if (entry.state == state) return entry.tone;
  return WatchBadgeTone::kWarn;
}

Srgb watch_mix(const Srgb& from, const Srgb& to, double part) {
  const auto channel = [part](int32_t a, int32_t b) {
    return static_cast<int32_t>(std::lround(a + (b - a) * part));
  };
  return Srgb{channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b)};
}

WatchColours watch_colours(const NcTheme* theme) {
  WatchColours c;
  if (theme == nullptr) {
    // The toolkit's colours without a theme: a white window and light grey controls.
    c.background = Srgb{255, 255, 255};
    c.card = Srgb{240, 240, 240};
    c.card_border = Srgb{190, 190, 190};
    c.text = Srgb{20, 20, 20};
    c.muted = Srgb{110, 110, 110};
    c.speed_line = Srgb{30, 100, 200};
    c.temp_line = Srgb{210, 100, 20};
    c.tones[static_cast<int>(WatchBadgeTone::kGood)] = Srgb{30, 130, 60};
    c.tones[static_cast<int>(WatchBadgeTone::kBad)] = Srgb{190, 30, 30};
    c.tones[static_cast<int>(WatchBadgeTone::kWarn)] = Srgb{170, 110, 0};
    c.tones[static_cast<int>(WatchBadgeTone::kQuiet)] = Srgb{120, 120, 120};
    c.badge_text = Srgb{255, 255, 255};
  } else {
    c.background = rgb_of(theme->background);
    c.card = rgb_of(theme->surface);
    c.card_border = rgb_of(theme->border);
    c.text = rgb_of(theme->foreground);
    c.muted = rgb_of(theme->muted);
    c.speed_line = rgb_of(theme->accent);
    // Orange where the theme has one, the palette's seventh hue; it stands apart from
    // every theme's accent.
    c.temp_line = rgb_of(theme->palette[6]);
    c.tones[static_cast<int>(WatchBadgeTone::kGood)] = rgb_of(theme->success);
    c.tones[static_cast<int>(WatchBadgeTone::kBad)] = rgb_of(theme->error);
    c.tones[static_cast<int>(WatchBadgeTone::kWarn)] = rgb_of(theme->warning);
    c.tones[static_cast<int>(WatchBadgeTone::kQuiet)] = rgb_of(theme->muted);
    // Badges are bright on dark themes and deep on light ones: the window's own
    // background reads on both.
    c.badge_text = rgb_of(theme->background);
  }
  c.plot = watch_mix(c.card, c.background, 0.5);
  c.grid = watch_mix(c.plot, c.muted, 0.3);
  return c;
}

void watch_look_open(WatchLook& look, Display* display, Window window, int screen, GC gc) {
  look.display = display;
  look.screen = screen;
  look.gc = gc;
  look.colours = watch_colours(nc_theme_active_ref());
  const WatchColours& c = look.colours;
  look.styles.display = display;
  look.styles.window = window;
  look.styles.screen = screen;
  look.styles.gc = gc;
  look.styles.add_style_ex("watch-card", c.card, c.card, c.card_border, c.text, 6, 1, kTextFont);
  for (int tone = 0; tone < static_cast<int>(std::size(c.tones)); ++tone) {
    look.styles.add_style_ex(badge_style_name(static_cast<WatchBadgeTone>(tone)), c.tones[tone], c.tones[tone],
                             c.tones[tone], c.badge_text, 4, 1, kSmallFont);
  }
  look.styles.set_current("watch-card");
  look.name_font = xf::load_font_cached(display, kNameFont);
  look.speed_font = xf::load_font_cached(display, kSpeedFont);
  look.text_font = xf::load_font_cached(display, kTextFont);
  look.small_font = xf::load_font_cached(display, kSmallFont);
  look.background = pixel(look, c.background);
  look.text = pixel(look, c.text);
  look.muted = pixel(look, c.muted);
  look.plot = pixel(look, c.plot);
  look.grid = pixel(look, c.grid);
  look.speed_line = pixel(look, c.speed_line);
  look.temp_line = pixel(look, c.temp_line);
}

SStyle watch_card_style(WatchLook& look) { return look.styles.resolve("watch-card"); }

SStyle watch_badge_style(WatchLook& look, WatchBadgeTone tone) { return look.styles.resolve(badge_style_name(tone)); }

void watch_draw_text(const WatchLook& look, Drawable target, XFontStruct* font, unsigned long pixel, int x, int y,
                     const std::string& text) {
  if (font == nullptr || text.empty()) return;
  XSetFont(look.display, look.gc, font->fid);
  XSetForeground(look.display, look.gc, pixel);
  XDrawString(look.display, target, look.gc, x, y, text.data(), static_cast<int>(text.size()));
}

int watch_text_width(XFontStruct* font, const std::string& text) { return xf::text_width_cached(font, text); }
