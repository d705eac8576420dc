// Where the live window puts things: a header line, then one slot per fan, one under
// the other, scrolled when they do not all fit; inside a slot, the fan's card with its
// texts on the left and its graph on the right. Pure arithmetic on the window's size.
#pragma once

#include <cstdint>

struct WatchRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const WatchRect&) const = default;
};

inline constexpr int kWatchHeaderHeight = 40;
inline constexpr int kWatchSlotHeight = 124;    // a card and the gap below it
inline constexpr int kWatchScrollbarWidth = 8;  // at the right edge, only when rows scroll

struct WatchLayout {
  int width = 0, height = 0;  // the window's
  int rows = 0;               // fans shown
  int scroll = 0;             // pixels of rows scrolled out at the top

  // Pixels of rows the window cannot show at once; 0 when all fit.
  int max_scroll() const;
  // The area below the header that rows are shown in.
  WatchRect rows_area() const;
  // Row `i`'s slot in window coordinates (it may lie partly or wholly outside the
  // rows area): the full width but the scrollbar's, kWatchSlotHeight high.
  WatchRect slot(int i) const;
  // Rows with any part inside the rows area: first, and one past the last.
  int first_visible() const;
  int end_visible() const;
  // The scrollbar's track and thumb; empty when nothing scrolls.
  WatchRect scroll_track() const;
  WatchRect scroll_thumb() const;
};

// `scroll` held to what the rows can scroll.
WatchLayout watch_layout(int width, int height, int rows, int scroll);

// Inside a slot of `width` (coordinates relative to the slot's top-left corner).
struct WatchRowGeometry {
  WatchRect card;  // the fan's card
  WatchRect text;  // the column of name, speed, badge, duty and temperature
  WatchRect plot;  // the graph's plotting area, axes' labels outside it; empty when too narrow
  // All that a row draws over its card: far enough inside the card's edge, its rounded
  // corners included, that the card is one colour along each of its lines there.
  WatchRect content;
};
WatchRowGeometry watch_row_geometry(int width);

// The graphs' time span after + (`wider`) or -: the next of a table of round spans, or
// the history window itself, which is the widest; never below a few intervals. The
// same span when there is none further.
double watch_next_span(double span_s, double history_s, double interval_s, bool wider);
