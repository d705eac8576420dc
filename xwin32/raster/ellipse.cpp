// Ellipses, arcs, pies and chords inscribed in a box.
//
// The digital ellipse is the set of pixel centres inside the ellipse through
// the box's outer edges (radii (r - l) / 2 and (b - t) / 2 around the box's
// pixel centre). A one-pixel outline is the part of that set with a
// 4-neighbour outside it, which gives a closed 8-connected curve that touches
// all four sides of the box. Angles are tested on doubled coordinates, so the
// half-pixel centres of even-sized boxes stay exact.
//
// Sections: the digital ellipse and its rows; sweeps between two rays; curve
// points for wide and dashed pens; pies and chords; the public shapes.
#include "xwin32/raster/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace raster {

namespace {

struct Ellipse {
  double cx, cy;  // centre, in pixel coordinates
  double ra, rb;  // radii of the digital ellipse's outer boundary
  double a, b;    // radii of the curve through the outline's pixel centres
  double cx2, cy2;  // doubled centre, for exact direction vectors
};

Ellipse ellipse_of(Box box) {
  Ellipse e;
  e.cx2 = static_cast<double>(box.l + box.r - 1);
  e.cy2 = static_cast<double>(box.t + box.b - 1);
  e.cx = e.cx2 / 2;
  e.cy = e.cy2 / 2;
  e.ra = static_cast<double>(box.r - box.l) / 2;
  e.rb = static_cast<double>(box.b - box.t) / 2;
  e.a = e.ra - 0.5;
  e.b = e.rb - 0.5;
  return e;
}

struct RowSpan {
  int64_t x0 = 0;
  int64_t x1 = -1;  // inclusive; x1 < x0 when the row is empty
  bool empty() const { return x1 < x0; }
};

// The pixels of row y of the digital ellipse. The row through the centre
// spans the whole box and every row of the box keeps at least its centre
// pixels, so even very flat ellipses touch all four sides of their box.
RowSpan digital_row(const Ellipse& e, int64_t y) {
  const double dy = static_cast<double>(y) - e.cy;
  if (e.ra <= 0 || e.rb <= 0 || std::fabs(dy) > e.b) return {};
  const double half = std::fabs(dy) <= 0.5 ? e.a : e.ra * std::sqrt(std::max(0.0, 1 - (dy / e.rb) * (dy / e.rb)));
  RowSpan row{static_cast<int64_t>(std::ceil(e.cx - half)), static_cast<int64_t>(std::floor(e.cx + half))};
  if (row.empty()) row = RowSpan{static_cast<int64_t>(std::floor(e.cx)), static_cast<int64_t>(std::ceil(e.cx))};
  return row;
}

// The same with the half-open rule of areas: left and top boundary inside.
RowSpan span_half_open(const Ellipse& e, double ra, double rb, int64_t y) {
  const double dy = static_cast<double>(y) - e.cy;
  if (ra <= 0 || rb <= 0 || dy < -rb || dy >= rb) return {};
  const double half = ra * std::sqrt(std::max(0.0, 1 - (dy / rb) * (dy / rb)));
  return RowSpan{static_cast<int64_t>(std::ceil(e.cx - half)), static_cast<int64_t>(std::ceil(e.cx + half)) - 1};
}

// Rows of the window plus one on each side, which the outline test needs.
void visible_rows(const Bounds& win, const Ellipse& e, int64_t& top, int64_t& bottom) {
  top = std::max<int64_t>(win.y0, static_cast<int64_t>(std::floor(e.cy - e.rb)));
  bottom = std::min<int64_t>(win.y1, static_cast<int64_t>(std::ceil(e.cy + e.rb)) + 1);
}

// Calls take(y, x0, x1) for each piece [x0, x1] of the one-pixel outline.
template <typename Take>
void for_outline(const Ellipse& e, const Bounds& win, Take take) {
  int64_t top = 0;
  int64_t bottom = 0;
  visible_rows(win, e, top, bottom);
  for (int64_t y = top; y < bottom; ++y) {
    const RowSpan row = digital_row(e, y);
    if (row.empty()) continue;
    const RowSpan above = digital_row(e, y - 1);
    const RowSpan below = digital_row(e, y + 1);
    int64_t in0 = row.x0 + 1;
    int64_t in1 = row.x1 - 1;
    if (above.empty() || below.empty()) {
      in0 = 1;
      in1 = 0;
    } else {
      in0 = std::max({in0, above.x0, below.x0});
      in1 = std::min({in1, above.x1, below.x1});
    }
    if (in0 > in1) {
      take(y, row.x0, row.x1);
    } else {
      if (in0 > row.x0) take(y, row.x0, in0 - 1);
      if (in1 < row.x1) take(y, in1 + 1, row.x1);
    }
  }
}

template <typename Take>
void for_inside(const Ellipse& e, const Bounds& win, Take take) {
  int64_t top = 0;
  int64_t bottom = 0;
  visible_rows(win, e, top, bottom);
  for (int64_t y = top; y < bottom; ++y) {
    const RowSpan row = digital_row(e, y);
    if (!row.empty()) take(y, row.x0, row.x1);
  }
}

// Directions from the centre in doubled, y-up coordinates.
struct Dir {
  double x, y;
};

Dir dir_to(const Ellipse& e, double x, double y) { return Dir{2 * x - e.cx2, -(2 * y - e.cy2)}; }

double cross(Dir a, Dir b) { return a.x * b.y - a.y * b.x; }

// Whether direction v lies on the counter-clockwise sweep from s to e.
struct Sweep {
  Dir s, e;
  bool full;
  bool none;  // both rays the same: only the ray itself
  bool contains(Dir v) const {
    if (full || (v.x == 0 && v.y == 0)) return true;
    const double se = cross(s, e);
    const bool after_start = cross(s, v) >= 0;
    const bool before_end = cross(v, e) >= 0;
    if (se > 0) return after_start && before_end;
    if (se < 0) return after_start || before_end;
    if (s.x * e.x + s.y * e.y > 0) return cross(s, v) == 0 && s.x * v.x + s.y * v.y > 0;  // no turn: the ray
    return after_start;  // a half turn: the left half-plane of s
  }
};

Sweep sweep_of(const Ellipse& e, Point start, Point end) {
  Sweep sw;
  sw.s = dir_to(e, static_cast<double>(start.x), static_cast<double>(start.y));
  sw.e = dir_to(e, static_cast<double>(end.x), static_cast<double>(end.y));
  // Only equal points make a whole turn; distinct points on one ray make the
  // shortest arc, so an arc whose ends round together does not grow to a full ellipse.
  const bool s_zero = sw.s.x == 0 && sw.s.y == 0;
  const bool e_zero = sw.e.x == 0 && sw.e.y == 0;
  sw.full = s_zero || e_zero || (start.x == end.x && start.y == end.y);
  sw.none = !sw.full && cross(sw.s, sw.e) == 0 && sw.s.x * sw.e.x + sw.s.y * sw.e.y > 0;
  return sw;
}

// The parameter t of the curve point (cx + a cos t, cy - b sin t) on the ray d.
double param_of(const Ellipse& e, Dir d) { return std::atan2(d.y * std::max(e.a, 0.5), d.x * std::max(e.b, 0.5)); }

Vec curve_at(const Ellipse& e, double t) { return Vec{e.cx + e.a * std::cos(t), e.cy - e.b * std::sin(t)}; }

// The start and end parameters of the sweep, with t1 > t0.
void sweep_params(const Ellipse& e, const Sweep& sw, double& t0, double& t1) {
  t0 = param_of(e, sw.s);
  if (sw.full || sw.none) {
    t1 = sw.full ? t0 + 2 * std::numbers::pi : t0;
    return;
  }
  t1 = param_of(e, sw.e);
  while (t1 <= t0) t1 += 2 * std::numbers::pi;
}

// Points along the curve from t0 to t1, both included.
std::vector<Vec> curve_points(const Ellipse& e, double t0, double t1) {
  const double perimeter = 2 * std::numbers::pi * std::max(e.a, e.b) * (t1 - t0) / (2 * std::numbers::pi);
  // Clamped as a double: the perimeter of a huge ellipse does not fit an int.
  const int steps = static_cast<int>(std::clamp(std::ceil(perimeter / 2), 8.0, 4096.0));
  std::vector<Vec> pts;
  for (int i = 0; i <= steps; ++i) pts.push_back(curve_at(e, t0 + (t1 - t0) * i / steps));
  return pts;
}

Point rounded(Vec v) { return Point{static_cast<int64_t>(std::floor(v.x + 0.5)), static_cast<int64_t>(std::floor(v.y + 0.5))}; }

// The pixel nearest to p on its row that belongs to the digital ellipse, so
// that radii and chords end on the outline rather than just beyond it.
Point snap_inside(const Ellipse& e, Point p) {
  // Every row of the box has pixels of the digital ellipse.
  p.y = std::clamp(p.y, static_cast<int64_t>(std::ceil(e.cy - e.b)), static_cast<int64_t>(std::floor(e.cy + e.b)));
  const RowSpan row = digital_row(e, p.y);
  if (!row.empty()) p.x = std::clamp(p.x, row.x0, row.x1);
  return p;
}

bool valid(Box box) { return box.r > box.l && box.b > box.t; }

// The outline part of the sweep: thin for one-pixel pens, a stroked curve otherwise.
void add_arc_outline(const Ellipse& e, const Sweep& sw, const Pen& pen, SpanRows& out) {
  const bool thin = pen.cosmetic || (pen.width <= 1 && !pen.dashed);
  if (thin) {
    for_outline(e, out.window(), [&](int64_t y, int64_t x0, int64_t x1) {
      const int64_t from = std::max<int64_t>(x0, out.window().x0);
      const int64_t to = std::min<int64_t>(x1, out.window().x1 - 1);
      for (int64_t x = from; x <= to; ++x) {
        if (sw.contains(dir_to(e, static_cast<double>(x), static_cast<double>(y)))) out.add_pixel(x, y);
      }
    });
    return;
  }
  double t0 = 0;
  double t1 = 0;
  sweep_params(e, sw, t0, t1);
  stroke_path(curve_points(e, t0, t1), sw.full, pen, out);
}

// The pixels of the digital ellipse for which keep(x, y) holds, where along
// each row keep can change only next to the x positions cuts(y) returns. keep
// is tested pixel by pixel next to each cut and once for each stretch
// between, so a large fill costs a few tests per row.
template <typename Keep, typename Cuts>
void add_inside_where(const Ellipse& e, SpanRows& out, Keep keep, Cuts cuts) {
  std::vector<double> at;
  for_inside(e, out.window(), [&](int64_t y, int64_t x0, int64_t x1) {
    x0 = std::max<int64_t>(x0, out.window().x0);
    x1 = std::min<int64_t>(x1, out.window().x1 - 1);
    at.clear();
    cuts(y, at);
    std::sort(at.begin(), at.end());
    int64_t x = x0;
    auto stretch = [&](int64_t to) {  // [x, to), no cut inside
      if (x < to && keep(x + (to - 1 - x) / 2, y)) out.add(y, x, to);
      x = std::max(x, to);
    };
    for (double c : at) {
      if (!(c > double(x0) - 2 && c < double(x1) + 2)) continue;
      const int64_t near = static_cast<int64_t>(std::floor(c));
      stretch(std::min(near - 1, x1 + 1));
      for (; x <= std::min(near + 1, x1); ++x) {
        if (keep(x, y)) out.add_pixel(x, y);
      }
    }
    stretch(x1 + 1);
  });
}

enum class Closure : uint8_t { pie, chord };

void closed_arc(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box, Point start, Point end,
                Closure closure) {
  if (!valid(box)) return;
  const Ellipse e = ellipse_of(box);
  const Sweep sw = sweep_of(e, start, end);
  if (sw.full) {
    ellipse(canvas, pen, brush, box);
    return;
  }
  const Bounds win = visible_bounds(canvas);
  SpanRows outline(win);
  SpanRows inside(win);
  double t0 = 0;
  double t1 = 0;
  sweep_params(e, sw, t0, t1);
  const Vec from = curve_at(e, t0);
  const Vec to = curve_at(e, t1);
  const Vec centre{std::floor(e.cx + 0.5), std::floor(e.cy + 0.5)};
  const bool thin = pen.cosmetic || (pen.width <= 1 && !pen.dashed);
  if (thin) {
    add_arc_outline(e, sw, pen, outline);
    // The straight sides end on the outline and, where a chord between two
    // outline pixels steps out of the digital ellipse, stay inside it.
    const Point first = snap_inside(e, rounded(from));
    const Point last = snap_inside(e, rounded(to));
    SpanRows sides(win);
    if (closure == Closure::pie) {
      cosmetic_line(first, rounded(centre), sides);
      cosmetic_line(rounded(centre), last, sides);
    } else {
      cosmetic_line(last, first, sides);
    }
    sides.add_pixel(last.x, last.y);
    sides.normalize();
    for (const Run& r : sides.runs()) {
      const RowSpan row = digital_row(e, r.y);
      if (!row.empty()) outline.add(r.y, std::max<int64_t>(r.x0, row.x0), std::min<int64_t>(r.x1, row.x1 + 1));
    }
  } else {
    std::vector<Vec> path = curve_points(e, t0, t1);
    if (closure == Closure::pie) path.push_back(centre);
    stroke_path(path, true, pen, outline);
  }
  if (brush.solid) {
    if (closure == Closure::pie) {
      // Along a row the direction from the centre turns past each ray (and
      // its opposite) once, and flips at the centre column.
      const Dir rays[4] = {sw.s, sw.e, Dir{-sw.s.x, -sw.s.y}, Dir{-sw.e.x, -sw.e.y}};
      add_inside_where(
          e, inside,
          [&](int64_t x, int64_t y) { return sw.contains(dir_to(e, static_cast<double>(x), static_cast<double>(y))); },
          [&](int64_t y, std::vector<double>& cuts) {
            const double row = dir_to(e, 0, static_cast<double>(y)).y;
            cuts.push_back(e.cx);
            for (const Dir& r : rays) {
              if (r.y != 0 && (row > 0) == (r.y > 0) && row != 0) cuts.push_back((row * r.x / r.y + e.cx2) / 2);
            }
          });
    } else {
      // Inside the chord: on the right of from -> to, seen with y up.
      const Dir chord{to.x - from.x, -(to.y - from.y)};
      add_inside_where(
          e, inside,
          [&](int64_t x, int64_t y) {
            const Dir v{static_cast<double>(x) - from.x, -(static_cast<double>(y) - from.y)};
            return cross(chord, v) <= 0;
          },
          [&](int64_t y, std::vector<double>& cuts) {
            if (chord.y != 0) cuts.push_back(from.x - chord.x * (static_cast<double>(y) - from.y) / chord.y);
          });
    }
  }
  emit_outlined(canvas, pen, brush, outline, inside);
}

}  // namespace

void ellipse(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box) {
  if (!valid(box)) return;
  const Ellipse e = ellipse_of(box);
  const Bounds win = visible_bounds(canvas);
  SpanRows outline(win);
  SpanRows inside(win);
  const bool thin = pen.cosmetic || (pen.width <= 1 && !pen.dashed);
  if (thin) {
    for_outline(e, win, [&](int64_t y, int64_t x0, int64_t x1) { outline.add(y, x0, x1 + 1); });
  } else if (pen.dashed) {
    stroke_path(curve_points(e, 0, 2 * std::numbers::pi), true, pen, outline);
  } else {
    // A wide solid outline is the ring between the curve grown and shrunk by half the width.
    const double half = std::max(pen.width, 1) / 2.0;
    int64_t top = 0;
    int64_t bottom = 0;
    visible_rows(win, Ellipse{e.cx, e.cy, e.a + half, e.b + half, 0, 0, 0, 0}, top, bottom);
    for (int64_t y = top; y < bottom; ++y) {
      const RowSpan outer = span_half_open(e, e.a + half, e.b + half, y);
      if (outer.empty()) continue;
      const RowSpan hole = span_half_open(e, e.a - half, e.b - half, y);
      if (hole.empty()) {
        outline.add(y, outer.x0, outer.x1 + 1);
      } else {
        outline.add(y, outer.x0, hole.x0);
        outline.add(y, hole.x1 + 1, outer.x1 + 1);
      }
    }
  }
  if (brush.solid) for_inside(e, win, [&](int64_t y, int64_t x0, int64_t x1) { inside.add(y, x0, x1 + 1); });
  emit_outlined(canvas, pen, brush, outline, inside);
}

void arc(const Canvas& canvas, const Pen& pen, Box box, Point start, Point end) {
  if (!valid(box)) return;
  const Ellipse e = ellipse_of(box);
  SpanRows outline(visible_bounds(canvas));
  add_arc_outline(e, sweep_of(e, start, end), pen, outline);
  outline.normalize();
  outline.emit(canvas, pen.color);
}

void pie(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box, Point start, Point end) {
  closed_arc(canvas, pen, brush, box, start, end, Closure::pie);
}

void chord(const Canvas& canvas, const Pen& pen, const Brush& brush, Box box, Point start, Point end) {
  closed_arc(canvas, pen, brush, box, start, end, Closure::chord);
}

}  // namespace raster
