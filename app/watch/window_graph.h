// The graph of a fan's history as the live window draws it: each value series reduced
// to one vertical span per pixel column, with gaps left empty. A pure function of the
// samples and the plot's size, so that two series that would put the same pixels on
// screen compare equal, and a row whose graph did not change is not drawn again.
#pragma once

#include <cstdint>
#include <vector>

// One value of a series at a time; NaN where nothing was read (a gap).
struct GraphSample {
  double time_s = 0;
  float value = 0;
};

// The columns of a plot that a series covers: for column x, the rows from top[x] to
// bottom[x] inclusive (0 is the plot's top row), or top[x] == -1 where it shows nothing.
struct GraphTrace {
  std::vector<int16_t> top, bottom;
  bool operator==(const GraphTrace&) const = default;
};

// What the plot maps onto its width and height.
struct GraphFrame {
  double from_s = 0, to_s = 0;  // the time span, left edge to right edge
  double low = 0, high = 1;     // the values at the bottom and the top row
  int width = 0, height = 0;    // in pixels
  // Two samples further apart than this are not joined: the time between them is a gap
  // (the watch was paused, or a sample was lost), drawn as one.
  double join_s = 0;
};

// The trace of `samples` (oldest first) in `frame`. A sample is a dot, two neighbours
// that were both read and are at most join_s apart are joined by a straight line, and
// what falls outside the frame's time span is clipped away.
GraphTrace graph_trace(const std::vector<GraphSample>& samples, const GraphFrame& frame);

// A scale for values from `low` to `high`: the top is the next multiple of `step` above
// the highest value (one step above zero when there is none), the bottom the multiple
// below the lowest, or 0 when `from_zero`. So that small changes of a reading leave the
// scale, and with it every other pixel of the graph, where it was.
struct GraphScale {
  double low = 0, high = 1;
  bool operator==(const GraphScale&) const = default;
};
GraphScale graph_scale(double lowest, double highest, double step, bool from_zero, double min_range);
