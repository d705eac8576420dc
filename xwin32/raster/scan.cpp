// Scan conversion of polygons with an active edge list. A pixel row y is cut
// by an edge when top <= y < bottom, and a crossing at x covers the pixels
// from ceil(x) on, so shared edges of touching polygons give every pixel to
// exactly one of them.
#include "xwin32/raster/geometry.h"

#include <algorithm>
#include <cmath>

namespace raster {

namespace {

struct Edge {
  double top;
  double bottom;
  double x_at_top;
  double slope;  // dx per dy
  int first_row;
  int last_row;  // inclusive
  int winding;   // +1 downwards, -1 upwards
};

struct Crossing {
  double x;
  int winding;
  const Edge* edge;
};

// Clamps a coordinate to a range that fits an int with room to spare.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

void scan_polygons(const std::vector<Poly>& polys, FillRule rule, SpanRows& out) {
  const Bounds& win = out.window();
  if (win.empty()) return;
  std::vector<Edge> edges;
  for (const Poly& poly : polys) {
    for (size_t i = 0; i < poly.size(); ++i) {
      Vec a = poly[i];
      Vec b = poly[(i + 1) % poly.size()];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      if (a.y == b.y) continue;
      int winding = 1;
      if (a.y > b.y) {
        std::swap(a, b);
        winding = -1;
      }
      const double first = std::ceil(a.y);
      const double last = std::ceil(b.y) - 1;
      if (last < win.y0 || first >= win.y1 || first > last) continue;
      Edge e;
      e.top = a.y;
      e.bottom = b.y;
      e.x_at_top = a.x;
      e.slope = (b.x - a.x) / (b.y - a.y);
      e.first_row = static_cast<int>(std::max(first, static_cast<double>(win.y0)));
      e.last_row = static_cast<int>(std::min(last, static_cast<double>(win.y1 - 1)));
      e.winding = winding;
      edges.push_back(e);
    }
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });

  const double x_lo = win.x0 - 2.0;
  const double x_hi = win.x1 + 2.0;
  std::vector<const Edge*> active;
  std::vector<Crossing> crossings;
  size_t next = 0;
  const int y_start = edges.front().first_row;
  for (int y = y_start; y < win.y1; ++y) {
    while (next < edges.size() && edges[next].first_row <= y) active.push_back(&edges[next++]);
    crossings.clear();
    size_t kept = 0;
    for (const Edge* e : active) {
      if (e->last_row < y) continue;
      active[kept++] = e;
      const double x = e->x_at_top + (y - e->top) * e->slope;
      crossings.push_back(Crossing{clamp_to(x, x_lo, x_hi), e->winding, e});
    }
    active.resize(kept);
    if (active.empty()) {
      if (next == edges.size()) break;
      y = edges[next].first_row - 1;
      continue;
    }
    // The active edges are kept in the order of the row above, which is
    // nearly this row's order, so an insertion sort does little work.
    for (size_t i = 1; i < crossings.size(); ++i) {
      const Crossing c = crossings[i];
      size_t j = i;
      for (; j > 0 && crossings[j - 1].x > c.x; --j) crossings[j] = crossings[j - 1];
      crossings[j] = c;
    }
    for (size_t i = 0; i < crossings.size(); ++i) active[i] = crossings[i].edge;
    int count = 0;
    double span_start = 0;
    for (const Crossing& c : crossings) {
      const bool was_inside = rule == FillRule::even_odd ? (count & 1) != 0 : count != 0;
      count += rule == FillRule::even_odd ? 1 : c.winding;
      const bool inside = rule == FillRule::even_odd ? (count & 1) != 0 : count != 0;
      if (!was_inside && inside) span_start = c.x;
      if (was_inside && !inside) {
        out.add(y, static_cast<int64_t>(std::ceil(span_start)), static_cast<int64_t>(std::ceil(c.x)));
      }
    }
  }
}

}  // namespace raster
