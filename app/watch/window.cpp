// The live window of the watch: a header line and one row per fan, redrawn from the
// engine's history after every sample. Only rows whose drawing changed are drawn again
// and presented, each on its own, so that a sample that moves one fan sends that row.
//
// Threads: the engine surveys on its own thread and its listener only wakes this one
// (XSendEvent of a ClientMessage, which wakes XNextEvent); everything drawn is drawn
// here, from a copy of what the history held.
//
// Sections: constants; the window's state; the header; rows; refreshing; keys and
// scrolling; start-up, the event loop and the end.
#include "app/watch/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/formats/values.h"
#include "app/watch/window_layout.h"
#include "app/watch/window_look.h"
#include "app/watch/window_row.h"
#include "toolkit/draw/caches.h"
#include "toolkit/draw/card.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/options.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/screenshot.h"
#include "xwin32/xlib.h"

namespace {

// ---- Constants ---------------------------------------------------------------------

constexpr char kTitle[] = "ventolo - watch";
constexpr int kDefaultWidth = 760;
constexpr int kDefaultHeight = 560;
constexpr int kDefaultPosition = 20;
constexpr int kMinWidth = 420;
constexpr int kMinHeight = kWatchHeaderHeight + kWatchSlotHeight;
constexpr long kEventMask = KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask;
// The screenshot is taken once this many samples are on screen: enough for every graph
// to show a line.
constexpr uint64_t kScreenshotSample = 3;
constexpr int kScrollStep = 40;  // pixels per arrow key or wheel notch


// ---- The window's state ------------------------------------------------------------

// What the engine's listener shares with the event thread.
struct WatchWake {
  Display* display = nullptr;
  Window window = 0;
  Atom sampled = 0;
  std::atomic<bool> pending{false};  // a wake is on its way and not yet handled
};

struct WatchWindow {
  WatchEngine* engine = nullptr;
  Display* display = nullptr;
  Window window = 0;
  int screen = 0;
  GC gc = nullptr;
  Atom wm_delete = 0;
  std::shared_ptr<WatchWake> wake;
  WatchLook look;
  WatchLayout layout;
  // The card's colour along each line of a slot, inside its content area: what a row's
  // texts are cleared to before they are drawn again, without drawing the card again.
  std::vector<unsigned long> card_lines;
  int card_lines_width = 0;  // the slot width they were read for

  double interval_s = 2, history_s = 900, slow_every_s = 10;
  double span_s = 900;
  bool paused = false;
  uint64_t samples = 0;  // samples the history held at the last refresh
  std::vector<std::string> ids;          // the rows' fans, in order
  std::vector<WatchRowModel> shown;      // what each row shows on screen now
  std::vector<bool> shown_valid;         // false: that row is not on screen as `shown` says
  std::string shown_header;
  std::vector<std::string> alerts;  // the guard's alerts that last (WatchHistory::alerts)
  bool screenshot_taken = false;
};

std::string seconds_text(double seconds) {
  return seconds < 120 ? format_decimal(seconds, 2) + " s" : watch_span_text(seconds);
}

// ---- The header --------------------------------------------------------------------

std::string header_text(const WatchWindow& w) {
  if (w.samples == 0) return "Reading the fans...";
  // An alert takes the header while it lasts: the first, and how many more.
  if (!w.alerts.empty()) {
    return w.alerts.front() + (w.alerts.size() > 1 ? " (+" + format_integer(static_cast<int64_t>(w.alerts.size() - 1)) + " more)" : "");
  }
  const size_t fans = w.ids.size();
  return (fans == 1 ? std::string("1 fan") : format_integer(static_cast<int64_t>(fans)) + " fans") + ", every " +
         seconds_text(w.interval_s) + ", graphs over " + watch_span_text(w.span_s);
}

// The header's text and the keys on the right, or that the watch is paused.
void draw_header(WatchWindow& w) {
  WatchLook& look = w.look;
  XSetForeground(w.display, w.gc, look.background);
  XFillRectangle(w.display, w.window, w.gc, 0, 0, static_cast<unsigned>(std::max(w.layout.width, 1)),
                 kWatchHeaderHeight);
  XFontStruct* font = look.text_font;
  const int baseline = (kWatchHeaderHeight + (font != nullptr ? font->ascent - font->descent : 8)) / 2;
  if (!w.alerts.empty() && w.samples > 0) {
    // The banner: the alert in the colours of a failed fan's badge.
    const SStyle banner = watch_badge_style(look, w.alerts.front().starts_with("critical") ? WatchBadgeTone::kBad : WatchBadgeTone::kWarn);
    const int top = baseline - (font != nullptr ? font->ascent : 10) - 4;
    const int bottom = baseline + (font != nullptr ? font->descent : 2) + 4;
    const int right = 14 + watch_text_width(look.name_font, header_text(w)) + 8;
    xf::fill_rounded_rect(w.display, w.window, w.gc, banner, 6, top, right, bottom);
    xf::draw_rounded_outline(w.display, w.window, w.gc, banner, 6, top, right, bottom);
    watch_draw_text(look, w.window, look.name_font, banner.text, 14, baseline, header_text(w));
  } else {
    watch_draw_text(look, w.window, look.name_font, look.text, 14, baseline, header_text(w));
  }
  const std::string right = w.paused ? "Paused: space resumes" : "space pause   + - time span   q quit";
  const int right_x = w.layout.width - 14 - watch_text_width(font, right);
  if (w.paused) {
    const SStyle badge = watch_badge_style(look, WatchBadgeTone::kWarn);
    const int top = baseline - (font != nullptr ? font->ascent : 10) - 4;
    const int bottom = baseline + (font != nullptr ? font->descent : 2) + 4;
    xf::fill_rounded_rect(w.display, w.window, w.gc, badge, right_x - 8, top, w.layout.width - 6, bottom);
    xf::draw_rounded_outline(w.display, w.window, w.gc, badge, right_x - 8, top, w.layout.width - 6, bottom);
    watch_draw_text(look, w.window, font, badge.text, right_x, baseline, right);
  } else {
    watch_draw_text(look, w.window, font, look.muted, right_x, baseline, right);
  }
  w.shown_header = header_text(w) + (w.paused ? "\npaused" : "");
}

// ---- Rows --------------------------------------------------------------------------

// The card's colours along its lines for the rows' width now: drawn once, off screen,
// and read back down the middle of its content area.
bool ready_card_lines(WatchWindow& w) {
  const int width = w.layout.slot(0).width;
  if (width <= 0) return false;
  if (w.card_lines_width == width) return true;
  const Pixmap scratch = XCreatePixmap(w.display, w.window, static_cast<unsigned>(width), kWatchSlotHeight,
                                       static_cast<unsigned>(NCXDefaultDepth(w.display, w.screen)));
  if (scratch == 0) return false;
  watch_draw_card(w.look, scratch, 0, 0, width);
  const WatchRect content = watch_row_geometry(width).content;
  XImage* column = XGetImage(w.display, scratch, content.x + content.width / 2, 0, 1, kWatchSlotHeight, AllPlanes,
                             ZPixmap);
  XFreePixmap(w.display, scratch);
  if (column == nullptr) return false;
  w.card_lines.assign(kWatchSlotHeight, w.look.background);
  for (int y = 0; y < kWatchSlotHeight; ++y) w.card_lines[static_cast<size_t>(y)] = XGetPixel(column, 0, y);
  XDestroyImage(column);
  // The card's rendering is half a megabyte that nothing needs again until the width
  // changes; kept in the card cache, it would stay until a card of that size, which is never.
  xf::card_cache().clear();
  w.card_lines_width = width;
  return true;
}

// Whether row `i`'s plot lies wholly in the rows area, where it can be drawn in place.
bool inside_rows_area(const WatchWindow& w, int i) {
  const WatchRect slot = w.layout.slot(i), area = w.layout.rows_area();
  const WatchRect plot = watch_row_geometry(slot.width).plot;
  return slot.y + plot.y >= area.y && slot.y + plot.bottom() <= area.bottom();
}

// Draws row `i` in its slot of the window, inside the rows area: the whole slot, card
// and all, or (`over`) only its content area, cleared to the card's colours first.
void draw_row(WatchWindow& w, int i, bool over) {
  const WatchRect slot = w.layout.slot(i), area = w.layout.rows_area();
  const int top = std::max(slot.y, area.y), bottom = std::min(slot.bottom(), area.bottom());
  if (bottom <= top || slot.width <= 0) return;
  if (over && !ready_card_lines(w)) over = false;
  XRectangle clip;
  clip.x = static_cast<short>(slot.x);
  clip.y = static_cast<short>(top);
  clip.width = static_cast<unsigned short>(slot.width);
  clip.height = static_cast<unsigned short>(bottom - top);
  XSetClipRectangles(w.display, w.gc, 0, 0, &clip, 1, Unsorted);
  if (over) {
    const WatchRect content = watch_row_geometry(slot.width).content;
    for (int y = content.y; y < content.bottom(); ++y) {
      XSetForeground(w.display, w.gc, w.card_lines[static_cast<size_t>(y)]);
      XFillRectangle(w.display, w.window, w.gc, slot.x + content.x, slot.y + y, static_cast<unsigned>(content.width), 1);
    }
  } else {
    watch_draw_card(w.look, w.window, slot.x, slot.y, slot.width);
  }
  watch_draw_row(w.look, w.window, slot.x, slot.y, w.shown[static_cast<size_t>(i)]);
  XSetClipMask(w.display, w.gc, None);
  w.shown_valid[static_cast<size_t>(i)] = true;
}

// What lies outside every row: below the last one, and the scrollbar.
void draw_surroundings(WatchWindow& w) {
  const WatchRect area = w.layout.rows_area();
  const int rows_end = w.layout.slot(w.layout.rows).y;
  XSetForeground(w.display, w.gc, w.look.background);
  if (rows_end < area.bottom()) {
    const int top = std::max(rows_end, area.y);
    XFillRectangle(w.display, w.window, w.gc, 0, top, static_cast<unsigned>(std::max(area.width, 1)),
                   static_cast<unsigned>(area.bottom() - top));
  }
  const int bar_x = w.layout.slot(0).right();
  if (area.width > bar_x)
    XFillRectangle(w.display, w.window, w.gc, bar_x, area.y, static_cast<unsigned>(area.width - bar_x),
                   static_cast<unsigned>(std::max(area.height, 1)));
  if (w.samples == 0) {
    watch_draw_text(w.look, w.window, w.look.text_font, w.look.muted, 14, area.y + 30,
                    "The first survey is running; every fan it finds gets a row here.");
  } else if (w.ids.empty()) {
    watch_draw_text(w.look, w.window, w.look.text_font, w.look.muted, 14, area.y + 30,
                    "No fan was found. Fans that appear later get a row here.");
  }
  const WatchRect track = w.layout.scroll_track();
  if (!track.empty()) {
    const WatchRect thumb = w.layout.scroll_thumb();
    XSetForeground(w.display, w.gc, w.look.plot);
    XFillRectangle(w.display, w.window, w.gc, track.x, track.y, static_cast<unsigned>(track.width),
                   static_cast<unsigned>(track.height));
    XSetForeground(w.display, w.gc, w.look.muted);
    XFillRectangle(w.display, w.window, w.gc, thumb.x, thumb.y, static_cast<unsigned>(thumb.width),
                   static_cast<unsigned>(thumb.height));
  }
}

// ---- Refreshing --------------------------------------------------------------------

// The rows' models from the history, for the window's size and span. Under the engine's
// lock, so only copies leave.
void read_rows(WatchWindow& w, std::vector<std::string>& ids, std::vector<WatchRowModel>& models,
               uint64_t& samples) {
  const int slot_width = w.layout.slot(0).width;
  watch_read(*w.engine, [&](const WatchHistory& history) {
    samples = history.samples;
    w.alerts = history.alerts;
    WatchRowFrame frame;
    frame.span_s = w.span_s;
    frame.interval_s = w.interval_s;
    frame.slow_every_s = w.slow_every_s;
    frame.slot_width = slot_width;
    // The graphs' right edge is the latest sample of any fan, the same for every row.
    for (const WatchFan& fan : history.fans)
      if (!fan.ring.empty()) frame.now_s = std::max(frame.now_s, fan.ring.newest().time_s);
    ids.reserve(history.fans.size());
    models.reserve(history.fans.size());
    for (const WatchFan& fan : history.fans) {
      ids.push_back(fan.id);
      models.push_back(watch_row_model(fan, frame));
    }
  });
}

// Draws everything: after a resize, a scroll, a new span, or when the rows changed.
void draw_everything(WatchWindow& w) {
  draw_header(w);
  std::fill(w.shown_valid.begin(), w.shown_valid.end(), false);
  for (int i = w.layout.first_visible(); i < w.layout.end_visible(); ++i) draw_row(w, i, false);
  draw_surroundings(w);
  XFlush(w.display);
}

// Reads the history and shows what changed: every row when the fans or the layout
// changed, else only the rows whose drawing differs, each presented on its own. The
// header only when its text did.
void refresh(WatchWindow& w, bool everything) {
  std::vector<std::string> ids;
  std::vector<WatchRowModel> models;
  uint64_t samples = 0;
  read_rows(w, ids, models, samples);
  const bool header_was_empty = w.samples == 0;
  w.samples = samples;
  if (ids != w.ids || header_was_empty) everything = true;
  w.ids = std::move(ids);
  w.layout = watch_layout(w.layout.width, w.layout.height, static_cast<int>(w.ids.size()), w.layout.scroll);
  if (everything) {
    w.shown = std::move(models);
    w.shown_valid.assign(w.shown.size(), false);
    draw_everything(w);
    return;
  }
  if (header_text(w) + (w.paused ? "\npaused" : "") != w.shown_header) {
    draw_header(w);
    XFlush(w.display);
  }
  for (int i = w.layout.first_visible(); i < w.layout.end_visible(); ++i) {
    const size_t at = static_cast<size_t>(i);
    if (w.shown_valid[at] && models[at] == w.shown[at]) continue;
    const bool shown = w.shown_valid[at];
    const bool lines_alone = shown && watch_row_lines_alone_differ(models[at], w.shown[at]);
    w.shown[at] = std::move(models[at]);
    if (lines_alone && inside_rows_area(w, i)) {
      // The texts on screen stay; the plot is drawn over in place.
      const WatchRect slot = w.layout.slot(i);
      watch_draw_lines(w.look, w.window, slot.x, slot.y, w.shown[at]);
    } else {
      draw_row(w, i, shown);
    }
    // A present of its own: the damage sent is this row, not the box around all that changed.
    XFlush(w.display);
  }
  // Rows out of view keep what they had; they are drawn when they scroll in.
}

// ---- Keys and scrolling --------------------------------------------------------------

void scroll_to(WatchWindow& w, int scroll) {
  const WatchLayout moved = watch_layout(w.layout.width, w.layout.height, w.layout.rows, scroll);
  if (moved.scroll == w.layout.scroll) return;
  w.layout = moved;
  refresh(w, true);
}

void set_span(WatchWindow& w, double span) {
  if (span == w.span_s) return;
  w.span_s = span;
  refresh(w, true);
}

void toggle_pause(WatchWindow& w) {
  w.paused = !w.paused;
  watch_pause(*w.engine, w.paused);
  draw_header(w);
  XFlush(w.display);
}

// True when the key closes the window.
bool on_key(WatchWindow& w, XKeyEvent& event) {
  char text[32] = {};
  KeySym keysym = 0;
  const int length = XLookupString(&event, text, 31, &keysym, nullptr);
  text[length > 0 && length < 32 ? length : 0] = '\0';
  const std::string typed = text;
  if (keysym == XK_Escape || typed == "q" || typed == "Q") return true;
  if (keysym == XK_space) {
    toggle_pause(w);
  } else if (typed == "+" || typed == "=" || keysym == 0xFFAB /* KP_Add */) {
    set_span(w, watch_next_span(w.span_s, w.history_s, w.interval_s, true));
  } else if (typed == "-" || keysym == 0xFFAD /* KP_Subtract */) {
    set_span(w, watch_next_span(w.span_s, w.history_s, w.interval_s, false));
  } else if (keysym == XK_Down || keysym == XK_Up) {
    scroll_to(w, w.layout.scroll + (keysym == XK_Down ? kScrollStep : -kScrollStep));
  } else if (keysym == XK_Page_Down || keysym == XK_Page_Up) {
    const int page = std::max(kScrollStep, w.layout.rows_area().height - kScrollStep);
    scroll_to(w, w.layout.scroll + (keysym == XK_Page_Down ? page : -page));
  } else if (keysym == XK_Home || keysym == XK_End) {
    scroll_to(w, keysym == XK_Home ? 0 : w.layout.max_scroll());
  }
  return false;
}

void on_button(WatchWindow& w, const XButtonEvent& event) {
  if (event.button == Button4) scroll_to(w, w.layout.scroll - kScrollStep);
  if (event.button == Button5) scroll_to(w, w.layout.scroll + kScrollStep);
}

// ---- Start-up, the event loop and the end ------------------------------------------------

bool open_window(WatchWindow& w) {
  w.display = XOpenDisplay(nullptr);
  if (w.display == nullptr) {
    nc_say("ventolo: cannot open display");
    return false;
  }
  w.screen = NCXDefaultScreen(w.display);
  const WatchColours colours = watch_colours(nc_theme_active_ref());
  const unsigned long background =
      xf::alloc_color_cached(w.display, w.screen, colours.background.r, colours.background.g, colours.background.b);
  int x = kDefaultPosition, y = kDefaultPosition;
  int width = g_opts.width != 0 ? g_opts.width : kDefaultWidth;
  int height = g_opts.height != 0 ? g_opts.height : kDefaultHeight;
  if (g_opts.fullscreen) {
    x = y = 0;
    width = NCXDisplayWidth(w.display, w.screen) - 2;  // the one-pixel border stays in view
    height = NCXDisplayHeight(w.display, w.screen) - 2;
  }
  w.window = XCreateSimpleWindow(w.display, NCXRootWindow(w.display, w.screen), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 1, NCXBlackPixel(w.display, w.screen), background);
  if (w.window == 0) {
    nc_say("ventolo: cannot create the window");
    XCloseDisplay(w.display);
    return false;
  }
  XStoreName(w.display, w.window, kTitle);
  XSelectInput(w.display, w.window, kEventMask);
  XSizeHints hints{};
  hints.flags = PMinSize;
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  XSetWMNormalHints(w.display, w.window, &hints);
  w.wm_delete = XInternAtom(w.display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(w.display, w.window, &w.wm_delete, 1);
  w.gc = NCXDefaultGC(w.display, w.screen);
  watch_look_open(w.look, w.display, w.window, w.screen, w.gc);
  w.layout = watch_layout(width, height, 0, 0);
  XMapWindow(w.display, w.window);
  return true;
}

// After the third sample: the picture, then the end, as the other window's screenshot ends.
bool take_screenshot(WatchWindow& w) {
  std::string error;
  const bool ok = nc_screenshot_window(w.display, w.window, 0, 0, g_opts.screenshot_path, error);
  nc_note_run(ok ? NcRunEvent::kScreenshotWritten : NcRunEvent::kScreenshotRefused);
  if (!ok) nc_say("error: " + error);
  else if (g_opts.verbosity >= 0) nc_say("screenshot written to " + g_opts.screenshot_path);
  w.screenshot_taken = true;
  return true;
}

// Runs until the window closes; false when the start failed (said and noted).
bool run_window(WatchWindow& w) {
  const WatchSettings& settings = watch_settings(*w.engine);
  w.interval_s = settings.interval_s;
  w.history_s = settings.history_s;
  w.slow_every_s = settings.slow_every_s;
  w.span_s = settings.history_s;
  if (!open_window(w)) return false;

  w.wake = std::make_shared<WatchWake>();
  w.wake->display = w.display;
  w.wake->window = w.window;
  w.wake->sampled = XInternAtom(w.display, "VENTOLO_WATCH_SAMPLE", False);
  // On the engine's thread: only a wake, and none while one is still on its way, so
  // that a slow redraw never piles up events.
  watch_listen(*w.engine, [wake = w.wake](const WatchSample&, const WatchHistory&) {
    if (wake->pending.exchange(true)) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = wake->window;
    event.xclient.message_type = wake->sampled;
    event.xclient.format = 32;
    XSendEvent(wake->display, wake->window, False, NoEventMask, &event);
  });
  draw_everything(w);
  std::string reason;
  if (!watch_start(*w.engine, reason)) {
    nc_say("ventolo: cannot start the watch: " + reason);
    xf::forget_display_fonts(w.display);
    XCloseDisplay(w.display);
    return false;
  }

  const bool screenshot = !g_opts.screenshot_path.empty();
  for (;;) {
    XEvent event;
    XNextEvent(w.display, &event);
    switch (event.type) {
      case KeyPress:
        if (on_key(w, event.xkey)) return true;
        break;
      case ButtonPress:
        on_button(w, event.xbutton);
        break;
      case ConfigureNotify:
        if (event.xconfigure.width != w.layout.width || event.xconfigure.height != w.layout.height) {
          w.layout = watch_layout(event.xconfigure.width, event.xconfigure.height, w.layout.rows, w.layout.scroll);
          refresh(w, true);
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type == w.wake->sampled) {
          w.wake->pending.store(false);
          refresh(w, false);
          if (screenshot && !w.screenshot_taken && w.samples >= kScreenshotSample && take_screenshot(w)) return true;
        } else if (static_cast<Atom>(event.xclient.data.l[0]) == w.wm_delete) {
          return true;
        }
        break;
      default:
        break;  // an expose is answered by the layer from the back buffer
    }
  }
}

}  // namespace

void watch_window_run(WatchEngine& engine) {
  // One per process: the engine's listener holds the wake, nothing else outlives this.
  static WatchWindow window;
  window = WatchWindow{};
  window.engine = &engine;
  if (!run_window(window)) {
    nc_note_run(NcRunEvent::kStartFailed);
    return;
  }
  // No listener runs after this, so nothing sends to the display closed below.
  watch_stop(engine);
  if (!window.screenshot_taken) nc_note_run(NcRunEvent::kClosed);
  xf::forget_display_fonts(window.display);
  XCloseDisplay(window.display);
}
