// Wide (geometric) pens. The stroke of a path is the union of convex pieces:
// one rectangle per segment, a cap at each open end, a join at each inner
// vertex. All pieces are wound the same way and filled together by the
// non-zero rule, so overlapping pieces still write each pixel once.
//
// Because the fill is a plain union, a piece that covers no pixel centre of
// the window adds nothing to what the window shows: such pieces are dropped
// before they are built or scanned. A path far larger than the surface (a
// thick ring around a huge box) then costs what its visible part costs.
#include "xwin32/raster/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace raster {

namespace {

// The platform's default miter limit: longer miters become bevels.
constexpr double kMiterLimit = 10.0;
// Dashes and gaps, in multiples of the pen width.
constexpr double kDashOn = 6.0;
constexpr double kDashOff = 2.0;

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return std::hypot(a.x, a.y); }
Vec unit(Vec a) { return a * (1.0 / length(a)); }
Vec normal(Vec d) { return {-d.y, d.x}; }

class Pieces {
 public:
  // Pieces are kept only where they may cover a pixel centre of `window`
  // (centres x0 to x1 - 1 and y0 to y1 - 1); a pixel's slack on each side
  // keeps the test clear of rounding at the edges.
  Pieces(double half_width, const Bounds& window)
      : hw_(half_width), lo_{window.x0 - 1.0, window.y0 - 1.0}, hi_{window.x1 + 0.0, window.y1 + 0.0} {}

  void add(Poly poly) {
    // A piece with a corner that is not a finite number is kept as it is: the
    // scan passes over its broken edges, and what the rest then covers is not
    // bounded by the finite corners.
    Vec min = poly[0], max = poly[0];
    bool finite = true;
    for (const Vec& v : poly) {
      finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
      min = {std::min(min.x, v.x), std::min(min.y, v.y)};
      max = {std::max(max.x, v.x), std::max(max.y, v.y)};
    }
    if (finite && outside(min, max)) return;
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) area += cross(poly[i], poly[(i + 1) % poly.size()]);
    if (area < 0) std::reverse(poly.begin(), poly.end());
    polys_.push_back(std::move(poly));
  }

  void segment(Vec a, Vec b) {
    const Vec n = normal(unit(b - a)) * hw_;
    add({a + n, b + n, b - n, a - n});
  }

  // A disc with enough sides that every pixel centre inside the true circle
  // is inside the polygon for the widths that matter.
  void disc(Vec c) {
    if (outside(c - Vec{hw_, hw_}, c + Vec{hw_, hw_})) return;  // before its hundreds of sides are built
    // Clamped as a double: eight times a huge pen's half width does not fit an int.
    const int sides = static_cast<int>(std::clamp(std::ceil(hw_ * 8), 16.0, 512.0));
    Poly poly;
    for (int i = 0; i < sides; ++i) {
      const double a = (i + 0.5) * 2 * std::numbers::pi / sides;
      poly.push_back({c.x + std::cos(a) * hw_, c.y + std::sin(a) * hw_});
    }
    add(std::move(poly));
  }

  void square(Vec c) { add({{c.x - hw_, c.y - hw_}, {c.x + hw_, c.y - hw_}, {c.x + hw_, c.y + hw_}, {c.x - hw_, c.y + hw_}}); }

  // The cap at end point p of a segment leaving p in direction d (unit).
  void cap(Vec p, Vec d, Cap cap) {
    if (cap == Cap::round) disc(p);
    if (cap == Cap::square) segment(p - d * hw_, p);
  }

  // The join at v between a segment arriving along d1 and one leaving along d2.
  void join(Vec v, Vec d1, Vec d2, Join join) {
    const double turn = cross(d1, d2);
    if (join == Join::round) {
      disc(v);
      return;
    }
    if (turn == 0 && dot(d1, d2) > 0) return;  // straight on
    const double outer = turn > 0 ? -1.0 : 1.0;
    const Vec o1 = normal(d1) * (hw_ * outer);
    const Vec o2 = normal(d2) * (hw_ * outer);
    const double cos_turn = dot(d1, d2);
    const double miter_ratio = std::sqrt(2.0 / std::max(1.0 + cos_turn, 1e-12));
    if (join == Join::miter && miter_ratio <= kMiterLimit) {
      const Vec tip = v + (o1 + o2) * (1.0 / (1.0 + cos_turn));
      add({v, v + o1, tip, v + o2});
    } else {
      add({v, v + o1, v + o2});
    }
  }

  const std::vector<Poly>& polys() const { return polys_; }

 private:
  // Whether the box from `min` to `max` lies wholly beside the window (a
  // coordinate that is not a number compares false: not outside).
  bool outside(Vec min, Vec max) const {
    return max.x < lo_.x || max.y < lo_.y || min.x > hi_.x || min.y > hi_.y;
  }

  double hw_;
  Vec lo_;
  Vec hi_;
  std::vector<Poly> polys_;
};

std::vector<Vec> without_repeats(const std::vector<Vec>& raw) {
  std::vector<Vec> path;
  for (const Vec& p : raw) {
    if (path.empty() || p.x != path.back().x || p.y != path.back().y) path.push_back(p);
  }
  return path;
}

void solid_pieces(const std::vector<Vec>& path, bool closed, const Pen& pen, Pieces& pieces) {
  const size_t n = path.size();
  const size_t segments = closed ? n : n - 1;
  for (size_t i = 0; i < segments; ++i) pieces.segment(path[i], path[(i + 1) % n]);
  for (size_t i = 0; i < n; ++i) {
    const bool end = i == 0 || i == n - 1;
    if (end && !closed) continue;
    const Vec prev = path[(i + n - 1) % n];
    const Vec next = path[(i + 1) % n];
    pieces.join(path[i], unit(path[i] - prev), unit(next - path[i]), pen.join);
  }
  if (!closed) {
    pieces.cap(path[0], unit(path[1] - path[0]), pen.cap);
    pieces.cap(path[n - 1], unit(path[n - 2] - path[n - 1]), pen.cap);
  }
}

// The part [t0, t1] of segment a -> b (t in length units) that can touch
// the window grown by `margin`; t0 > t1 when none can.
void visible_part(Vec a, Vec d, double seg, const Bounds& win, double margin, double& t0, double& t1) {
  t0 = 0;
  t1 = seg;
  const double lo[2] = {win.x0 - margin, win.y0 - margin};
  const double hi[2] = {win.x1 + margin, win.y1 + margin};
  const double from[2] = {a.x, a.y};
  const double dir[2] = {d.x, d.y};
  for (int k = 0; k < 2; ++k) {
    if (dir[k] == 0) {
      if (from[k] < lo[k] || from[k] > hi[k]) t1 = -1;
      continue;
    }
    double enter = (lo[k] - from[k]) / dir[k];
    double leave = (hi[k] - from[k]) / dir[k];
    if (enter > leave) std::swap(enter, leave);
    t0 = std::max(t0, enter);
    t1 = std::min(t1, leave);
  }
}

// Cuts the path into dashes that start with the first point and keep their
// phase around corners; each dash is then stroked as an open path. Stretches
// outside the window only advance the phase, so long lines cost little.
class Dasher {
 public:
  Dasher(const Pen& pen, double width, Pieces& pieces)
      : pen_(pen), on_(kDashOn * width), off_(kDashOff * width), left_(on_), pieces_(pieces) {}

  void walk(const std::vector<Vec>& path, const Bounds& win) {
    const double margin = on_ + off_;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      const Vec a = path[i];
      const double seg = length(path[i + 1] - a);
      const Vec d = unit(path[i + 1] - a);
      double t0 = 0;
      double t1 = 0;
      visible_part(a, d, seg, win, margin, t0, t1);
      if (t0 > t1) {
        skip(a, d, 0, seg);
        continue;
      }
      if (t0 > 0) skip(a, d, 0, t0);
      run(a, d, std::max(t0, 0.0), t1);
      if (t1 < seg) skip(a, d, t1, seg);
      if (drawing_ && t1 >= seg) dash_.push_back(path[i + 1]);
    }
    flush();
  }

 private:
  void flush() {
    dash_ = without_repeats(dash_);
    if (dash_.size() > 1) solid_pieces(dash_, false, pen_, pieces_);
    dash_.clear();
  }

  // Draws dashes along [from, to] of the segment.
  void run(Vec a, Vec d, double from, double to) {
    if (drawing_ && dash_.empty()) dash_.push_back(a + d * from);
    double pos = from;
    while (to - pos > left_) {
      pos += left_;
      if (drawing_) {
        dash_.push_back(a + d * pos);
        flush();
      } else {
        dash_.push_back(a + d * pos);
      }
      drawing_ = !drawing_;
      left_ = drawing_ ? on_ : off_;
    }
    left_ -= to - pos;
  }

  // Advances the phase over [from, to] without drawing.
  void skip(Vec a, Vec d, double from, double to) {
    if (drawing_) {
      dash_.push_back(a + d * from);
      flush();
    }
    double dist = to - from;
    if (dist < left_) {
      left_ -= dist;
    } else {
      dist = std::fmod(dist - left_, on_ + off_);
      drawing_ = !drawing_;
      left_ = drawing_ ? on_ : off_;
      while (dist >= left_) {
        dist -= left_;
        drawing_ = !drawing_;
        left_ = drawing_ ? on_ : off_;
      }
      left_ -= dist;
    }
    if (drawing_) dash_.push_back(a + d * to);
  }

  const Pen& pen_;
  double on_;
  double off_;
  double left_;  // length left in the current dash or gap
  bool drawing_ = true;
  std::vector<Vec> dash_;
  Pieces& pieces_;
};

}  // namespace

void stroke_path(const std::vector<Vec>& raw, bool closed, const Pen& pen, SpanRows& out) {
  std::vector<Vec> path = without_repeats(raw);
  if (closed && path.size() > 1 && path.front().x == path.back().x && path.front().y == path.back().y) {
    path.pop_back();
  }
  if (path.empty()) return;
  const double width = std::max(pen.width, 1);
  Pieces pieces(width / 2, out.window());
  if (path.size() == 1) {
    // A zero-length line shows only its caps.
    if (pen.cap == Cap::round) pieces.disc(path[0]);
    if (pen.cap == Cap::square) pieces.square(path[0]);
  } else if (closed && path.size() == 2) {
    solid_pieces(path, false, pen, pieces);
  } else if (pen.dashed) {
    if (closed) path.push_back(path.front());
    Dasher(pen, width, pieces).walk(path, out.window());
  } else {
    solid_pieces(path, closed, pen, pieces);
  }
  scan_polygons(pieces.polys(), FillRule::nonzero, out);
}

}  // namespace raster
