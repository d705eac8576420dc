// One fan's row of the live window: what it shows, as a plain record made from the
// fan's history (so that two samples that would draw the same row compare equal and
// the second is not drawn), and the drawing of that record into a slot.
#pragma once

#include <string>

#include "app/watch/history.h"
#include "app/watch/window_graph.h"
#include "app/watch/window_layout.h"
#include "app/watch/window_look.h"

// The time and size a row's graph is drawn for.
struct WatchRowFrame {
  double now_s = 0;         // engine time at the graph's right edge: the latest sample
  double span_s = 900;      // what the graph's width covers
  double interval_s = 2;    // between two samples
  double slow_every_s = 10; // between two samples of a slow chip
  int slot_width = 0;       // the slot the row is drawn in
};

struct WatchRowModel {
  int slot_width = 0;
  std::string name;    // the label, else the id
  std::string id;      // the id after a label, which two chips may share; else empty
  std::string speed;   // the latest RPM, or "--" without one
  std::string badge;   // the state ("ok", "stalled", ...), or "missing"
  WatchBadgeTone tone = WatchBadgeTone::kGood;
  bool slow = false;   // its chip is read less often
  std::string duty;    // "duty 45%", or "no duty"
  std::string temp;    // "48.5 C", or "no temperature"
  std::string speed_stats;  // "min 900  avg 1020  max 1300"
  std::string temp_stats;
  std::string span;    // "-15 min", under the graph's left edge
  GraphScale speed_scale, temp_scale;
  GraphTrace speed_trace, temp_trace;

  bool operator==(const WatchRowModel&) const = default;
};

// True when the two differ in their graphs' lines and nothing else: then the plot alone
// needs drawing again (while a history fills its span, every sample moves the lines).
bool watch_row_lines_alone_differ(const WatchRowModel& a, const WatchRowModel& b);

// What `fan`'s row shows in `frame`.
WatchRowModel watch_row_model(const WatchFan& fan, const WatchRowFrame& frame);

// "90 s", "15 min", "1 h 30 min", "24 h".
std::string watch_span_text(double seconds);

// A label as the window shows it: well-formed UTF-8, control bytes as "?".
std::string watch_shown_text(const std::string& text);

// An empty slot of `slot_width` x kWatchSlotHeight with its corner at (x, y) of `target`:
// the window's background and the card.
void watch_draw_card(WatchLook& look, Drawable target, int x, int y, int slot_width);
// Draws `row` over an empty slot with its corner at (x, y) of `target`: inside the card's
// content area (WatchRowGeometry::content) only.
void watch_draw_row(WatchLook& look, Drawable target, int x, int y, const WatchRowModel& row);
// Draws the plot of `row` alone (its background, grid and lines; not the scales' labels)
// for a slot whose corner is at (x, y) of `target`; the rectangle drawn.
WatchRect watch_draw_lines(WatchLook& look, Drawable target, int x, int y, const WatchRowModel& row);
