/*
 * Collects clipped pixel runs in one vector, puts them in order, and then cuts another set out of
 * them or writes them to a canvas. Adding leaves the runs unordered and possibly overlapping, so
 * normalize() has to come before subtract() and emit(). Without it, subtraction would miss cuts
 * and a pixel could be written twice, which shows under an xor operation.
 */
#include "xwin32/raster/spans.h"

#include <algorithm>

namespace raster {

namespace {

struct Before {
  bool operator()(const Run& a, const Run& b) const { return a.y < b.y || (a.y == b.y && a.x0 < b.x0); }
};
constexpr Before before;

}  // namespace

// An empty or inverted window becomes all zeros, so add() rejects every row and the row count in
// sort_by_row() cannot go negative.
SpanRows::SpanRows(Bounds window) : window_(window.empty() ? Bounds{} : window) {}

void SpanRows::add(int64_t y, int64_t x0, int64_t x1) {
  if (y < window_.y0 || y >= window_.y1) return;
  const int64_t left = std::max<int64_t>(x0, window_.x0);
  const int64_t right = std::min<int64_t>(x1, window_.x1);
  if (left >= right) return;
  // The narrowing is lossless, because all three values now lie within the window's int bounds.
  const Run run{static_cast<int>(y), static_cast<int>(left), static_cast<int>(right)};
  // Shapes mostly add runs in order, often touching the previous one.
  if (!runs_.empty() && runs_.back().y == run.y && runs_.back().x1 == run.x0) {
    runs_.back().x1 = run.x1;
    return;
  }
  runs_.push_back(run);
}

void SpanRows::normalize() {
  if (runs_.size() < 2) return;
  // Lines and curves usually arrive in order, or in reverse order; anything
  // else is bucketed by row (rows are few) and each row sorted on its own.
  if (std::is_sorted(runs_.rbegin(), runs_.rend(), before)) {
    std::reverse(runs_.begin(), runs_.end());
  } else if (!std::is_sorted(runs_.begin(), runs_.end(), before)) {
    sort_by_row();
  }
  // Merges in place, with `out` as the last finished run. The max matters when a run lies inside
  // its predecessor: 2..6, 3..4 and 6..9 become 2..9.
  size_t out = 0;
  for (size_t i = 1; i < runs_.size(); ++i) {
    Run& last = runs_[out];
    if (runs_[i].y == last.y && runs_[i].x0 <= last.x1) {
      last.x1 = std::max(last.x1, runs_[i].x1);
    } else {
      runs_[++out] = runs_[i];
    }
  }
  runs_.resize(out + 1);
}

// A counting sort by row: counts of 2, 0 and 3 give starts 0, 2, 2, 5. Indexing relies on add()
// having kept every y inside the window.
void SpanRows::sort_by_row() {
  const size_t rows = static_cast<size_t>(window_.y1 - window_.y0);
  std::vector<uint32_t> start(rows + 1, 0);
  for (const Run& r : runs_) ++start[static_cast<size_t>(r.y - window_.y0) + 1];
  for (size_t i = 0; i < rows; ++i) start[i + 1] += start[i];
  std::vector<Run> sorted(runs_.size());
  // A separate write cursor per row, since `start` is still needed below to bound each row's
  // slice.
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  for (const Run& r : runs_) sorted[next[static_cast<size_t>(r.y - window_.y0)]++] = r;
  for (size_t i = 0; i < rows; ++i) {
    auto first = sorted.begin() + start[i];
    auto last = sorted.begin() + start[i + 1];
    if (last - first > 1) std::sort(first, last, [](const Run& a, const Run& b) { return a.x0 < b.x0; });
  }
  runs_.swap(sorted);
}

void SpanRows::subtract(const SpanRows& other) {
  const std::vector<Run>& cut = other.runs_;
  if (cut.empty() || runs_.empty()) return;
  std::vector<Run> kept;
  kept.reserve(runs_.size());
  size_t c = 0;
  // `c` passes only cuts that end at or before this run, so one reaching into the next run is met
  // again. Run 0..10 less cut 3..5 leaves 0..3 and 5..10.
  for (Run r : runs_) {
    while (c < cut.size() && (cut[c].y < r.y || (cut[c].y == r.y && cut[c].x1 <= r.x0))) ++c;
    for (size_t k = c; k < cut.size() && cut[k].y == r.y && cut[k].x0 < r.x1; ++k) {
      if (cut[k].x0 > r.x0) kept.push_back(Run{r.y, r.x0, cut[k].x0});
      r.x0 = std::max(r.x0, cut[k].x1);
      if (r.x0 >= r.x1) break;
    }
    if (r.x0 < r.x1) kept.push_back(r);
  }
  runs_.swap(kept);
}

void SpanRows::emit(const Canvas& canvas, uint32_t color) const {
  for (const Run& r : runs_) write_span(canvas, color, r.y, r.x0, r.x1);
}

}  // namespace raster
