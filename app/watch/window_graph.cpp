#include "app/watch/window_graph.h"

#include <algorithm>
#include <cmath>

namespace {

// The plot row of `value`: the frame's high value on row 0, its low one on the last.
double row_of(const GraphFrame& frame, double value) {
  const double range = frame.high - frame.low;
  const double unit = range > 0 ? (value - frame.low) / range : 0.5;
  return (frame.height - 1) * (1.0 - std::clamp(unit, 0.0, 1.0));
}

double column_of(const GraphFrame& frame, double time_s) {
  const double span = frame.to_s - frame.from_s;
  return span > 0 ? (time_s - frame.from_s) / span * frame.width : 0;
}

// Widens column `x` of `trace` to hold the row nearest `row`.
void cover(GraphTrace& trace, int x, double row, int height) {
  if (x < 0 || x >= static_cast<int>(trace.top.size())) return;
  const auto y = static_cast<int16_t>(std::clamp<long>(std::lround(row), 0, height - 1));
  size_t at = static_cast<size_t>(x);
  if (trace.top[at] < 0) {
    trace.top[at] = y;
    trace.bottom[at] = y;
    return;
  }
  trace.top[at] = std::min(trace.top[at], y);
  trace.bottom[at] = std::max(trace.bottom[at], y);
}

// The line from (x0, y0) to (x1, y1), x0 <= x1, column by column: each column it
// crosses holds the rows where the line enters and leaves it.
void cover_line(GraphTrace& trace, double x0, double y0, double x1, double y1, int height) {
  const int width = static_cast<int>(trace.top.size());
  const int first = std::max(0, static_cast<int>(std::floor(x0)));
  // A line that ends on the right edge still shows in the last column.
  const int last = std::min(width - 1, static_cast<int>(std::floor(x1)));
  for (int x = first; x <= last; ++x) {
    const double enter = std::max(x0, static_cast<double>(x));
    const double leave = std::min(x1, static_cast<double>(x + 1));
    const auto row_at = [&](double at) { return x1 > x0 ? y0 + (y1 - y0) * (at - x0) / (x1 - x0) : y1; };
    cover(trace, x, row_at(enter), height);
    cover(trace, x, row_at(leave), height);
  }
}

}  // namespace

GraphTrace graph_trace(const std::vector<GraphSample>& samples, const GraphFrame& frame) {
  GraphTrace trace;
  if (frame.width <= 0 || frame.height <= 0) return trace;
  trace.top.assign(static_cast<size_t>(frame.width), -1);
  trace.bottom.assign(static_cast<size_t>(frame.width), -1);
  const GraphSample* previous = nullptr;
  for (const GraphSample& sample : samples) {
    if (std::isnan(sample.value)) {
      previous = nullptr;  // a gap: nothing joins across it
      continue;
    }
    const double x = column_of(frame, sample.time_s);
    const double y = row_of(frame, sample.value);
    if (previous != nullptr && sample.time_s - previous->time_s <= frame.join_s) {
      cover_line(trace, column_of(frame, previous->time_s), row_of(frame, previous->value), x, y, frame.height);
    } else if (x >= 0 && x < frame.width) {
      cover(trace, static_cast<int>(x), y, frame.height);
    } else if (x == frame.width) {
      cover(trace, frame.width - 1, y, frame.height);  // the newest sample sits on the right edge
    }
    previous = &sample;
  }
  return trace;
}

GraphScale graph_scale(double lowest, double highest, double step, bool from_zero, double min_range) {
  GraphScale scale;
  if (!(step > 0)) step = 1;
  if (!(lowest <= highest)) {
    // Nothing read yet: one step above zero, or a range of its own for a series that never sits at 0.
    scale.low = 0;
    scale.high = std::max(step, min_range);
    return scale;
  }
  scale.low = from_zero ? 0 : std::floor(lowest / step) * step;
  scale.high = std::max(scale.low + step, (std::floor(highest / step) + 1) * step);
  if (scale.high - scale.low < min_range) {
    // Stretched about the middle, kept on whole steps and above zero where it started there.
    const double missing = min_range - (scale.high - scale.low);
    const double below = from_zero ? 0 : std::min(scale.low, std::ceil(missing / 2 / step) * step);
    scale.low -= below;
    scale.high = scale.low + std::ceil(min_range / step) * step;
  }
  return scale;
}
