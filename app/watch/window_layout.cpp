#include "app/watch/window_layout.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kCardMargin = 12;      // around each card, where its shadow falls
constexpr int kTextWidth = 232;      // the text column
constexpr int kAxisLeft = 44;        // room for the speed axis's labels
constexpr int kAxisRight = 40;       // room for the temperature axis's labels
constexpr int kPlotTop = 14;         // below the card's top edge
constexpr int kPlotBottomRoom = 22;  // for the time labels under the plot
constexpr int kMinPlotWidth = 60;
// The content area's distance from the card's sides (half of it from the top and the
// bottom): beyond a rounded corner of the largest radius the design gives a card this size
// and its one-pixel border band, with room to spare.
constexpr int kContentInset = 12;

// The round spans + and - step through, in seconds.
constexpr double kSpans[] = {10, 30, 60, 5 * 60, 15 * 60, 30 * 60, 3600, 3 * 3600, 6 * 3600, 12 * 3600, 24 * 3600};
// A graph shows at least this many intervals.
constexpr double kMinSpanIntervals = 4;

int content_height(int rows) { return rows * kWatchSlotHeight; }

}  // namespace

WatchLayout watch_layout(int width, int height, int rows, int scroll) {
  WatchLayout layout;
  layout.width = std::max(width, 0);
  layout.height = std::max(height, 0);
  layout.rows = std::max(rows, 0);
  layout.scroll = std::clamp(scroll, 0, layout.max_scroll());
  return layout;
}

int WatchLayout::max_scroll() const { return std::max(0, content_height(rows) - rows_area().height); }

WatchRect WatchLayout::rows_area() const {
  return WatchRect{0, kWatchHeaderHeight, width, std::max(0, height - kWatchHeaderHeight)};
}

WatchRect WatchLayout::slot(int i) const {
  return WatchRect{0, kWatchHeaderHeight + i * kWatchSlotHeight - scroll, std::max(0, width - kWatchScrollbarWidth),
                   kWatchSlotHeight};
}

int WatchLayout::first_visible() const { return std::min(rows, scroll / kWatchSlotHeight); }

int WatchLayout::end_visible() const {
  const int bottom = scroll + rows_area().height;
  return std::min(rows, (bottom + kWatchSlotHeight - 1) / kWatchSlotHeight);
}

WatchRect WatchLayout::scroll_track() const {
  if (max_scroll() == 0) return WatchRect{};
  const WatchRect area = rows_area();
  return WatchRect{width - kWatchScrollbarWidth + 2, area.y + 4, kWatchScrollbarWidth - 4, area.height - 8};
}

WatchRect WatchLayout::scroll_thumb() const {
  const WatchRect track = scroll_track();
  if (track.empty()) return track;
  const int content = content_height(rows);
  const int thumb = std::max(16, static_cast<int>(int64_t{track.height} * rows_area().height / content));
  const int travel = std::max(0, track.height - thumb);
  const int offset = static_cast<int>(int64_t{travel} * scroll / std::max(1, max_scroll()));
  return WatchRect{track.x, track.y + offset, track.width, std::min(thumb, track.height)};
}

WatchRowGeometry watch_row_geometry(int width) {
  WatchRowGeometry g;
  g.card = WatchRect{kCardMargin, kCardMargin / 2, std::max(0, width - 2 * kCardMargin),
                     kWatchSlotHeight - kCardMargin};
  const int text_width = std::min(kTextWidth, std::max(0, g.card.width - 24));
  g.text = WatchRect{g.card.x + 14, g.card.y + 8, text_width, g.card.height - 16};
  const int plot_x = g.text.right() + kAxisLeft;
  const int plot_right = g.card.right() - kAxisRight;
  const WatchRect plot{plot_x, g.card.y + kPlotTop, plot_right - plot_x,
                       g.card.height - kPlotTop - kPlotBottomRoom};
  if (plot.width >= kMinPlotWidth) g.plot = plot;
  g.content = WatchRect{g.card.x + kContentInset, g.card.y + kContentInset / 2, std::max(0, g.card.width - 2 * kContentInset),
                        std::max(0, g.card.height - kContentInset)};
  return g;
}

double watch_next_span(double span_s, double history_s, double interval_s, bool wider) {
  const double narrowest = std::min(history_s, kMinSpanIntervals * interval_s);
  std::vector<double> spans;
  for (double span : kSpans)
    if (span >= narrowest && span < history_s) spans.push_back(span);
  spans.push_back(history_s);
  // A hair of tolerance: a span read back from a setting may differ in its last bit.
  constexpr double kSame = 1e-9;
  if (wider) {
    for (double span : spans)
      if (span > span_s + kSame) return span;
    return span_s;
  }
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (*it < span_s - kSame) return *it;
  return span_s;
}
