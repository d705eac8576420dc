// Throughput of the software rasteriser on a window-sized surface, in pixels
// written per second. Each case counts its pixels once by drawing onto a
// cleared surface, then times repeated drawing.
#include "xwin32/raster/raster.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kW = 760;
constexpr int kH = 560;
constexpr uint32_t kInk = 0x336699;

struct Bench {
  std::vector<uint32_t> px = std::vector<uint32_t>(kW * kH, 0);
  raster::Canvas canvas(raster::Rop2 rop = raster::Rop2::copy) { return raster::Canvas{{px.data(), kW, kH}, nullptr, rop}; }
};

// Pixels one call of `draw` writes.
int64_t pixels_of(const std::function<void(raster::Canvas)>& draw) {
  Bench b;
  draw(b.canvas());
  int64_t n = 0;
  for (uint32_t v : b.px) n += v != 0;
  return n;
}

// Times `draw`; `known_pixels` replaces the count for copies, whose pixels
// need not differ from a cleared surface.
void run(benchmark::State& state, const std::function<void(raster::Canvas)>& draw, raster::Rop2 rop = raster::Rop2::copy,
         int64_t known_pixels = -1) {
  const int64_t per_call = known_pixels >= 0 ? known_pixels : pixels_of(draw);
  Bench b;
  for (auto _ : state) {
    draw(b.canvas(rop));
    benchmark::DoNotOptimize(b.px.data());
    benchmark::ClobberMemory();
  }
  state.counters["px/s"] = benchmark::Counter(static_cast<double>(per_call) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["px/call"] = static_cast<double>(per_call);
}

std::vector<raster::Point> random_points(size_t n) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> x(0, kW - 1), y(0, kH - 1);
  std::vector<raster::Point> pts;
  for (size_t i = 0; i < n; ++i) pts.push_back({x(rng), y(rng)});
  return pts;
}

raster::Pen pen(int width) {
  return raster::Pen{kInk, width <= 1, width, false, raster::Cap::flat, raster::Join::miter};
}

void BM_SpanFill(benchmark::State& state) {
  run(state, [](raster::Canvas c) { raster::fill_rect(c, kInk, raster::Box{0, 0, kW, kH}); });
}

void BM_SpanXor(benchmark::State& state) {
  run(state, [](raster::Canvas c) { raster::rectangle(c, pen(1), raster::Brush{true, kInk}, raster::Box{0, 0, kW, kH}); },
      raster::Rop2::xor_pen);
}

// 64 separate lines between random points.
void lines(benchmark::State& state, int width) {
  const std::vector<raster::Point> pts = random_points(128);
  const raster::Pen p = pen(width);
  run(state, [&](raster::Canvas c) {
    for (size_t i = 0; i + 1 < pts.size(); i += 2) raster::polyline(c, p, &pts[i], 2);
  });
}
void BM_Line1px(benchmark::State& state) { lines(state, 1); }
void BM_Line3px(benchmark::State& state) { lines(state, 3); }

void BM_PolylineRound3px(benchmark::State& state) {
  const std::vector<raster::Point> pts = random_points(64);
  const raster::Pen p{kInk, false, 3, false, raster::Cap::round, raster::Join::round};
  run(state, [&](raster::Canvas c) { raster::polyline(c, p, pts.data(), pts.size()); });
}

void BM_FilledPie(benchmark::State& state) {
  run(state, [](raster::Canvas c) {
    raster::pie(c, pen(1), raster::Brush{true, kInk}, raster::Box{80, 30, 581, 531}, raster::Point{580, 280},
                raster::Point{330, 30});
  });
}

void BM_FilledEllipse(benchmark::State& state) {
  run(state, [](raster::Canvas c) { raster::ellipse(c, pen(1), raster::Brush{true, kInk}, raster::Box{0, 0, kW, kH}); });
}

void BM_FilledPolygon(benchmark::State& state) {
  const std::vector<raster::Point> pts = random_points(32);
  run(state, [&](raster::Canvas c) { raster::polygon(c, pen(1), raster::Brush{true, kInk}, pts.data(), pts.size()); });
}

void BM_CopyOverlapping(benchmark::State& state) {
  run(
      state,
      [](raster::Canvas c) {
        raster::copy_area(c.surface, nullptr, raster::Point{1, 1}, c.surface, raster::Point{0, 0}, kW, kH);
      },
      raster::Rop2::copy, int64_t(kW - 1) * (kH - 1));
}

void BM_CopyBetweenSurfaces(benchmark::State& state) {
  std::vector<uint32_t> src(kW * kH, kInk);
  run(
      state,
      [&](raster::Canvas c) {
        raster::copy_area(c.surface, nullptr, raster::Point{0, 0}, raster::Surface{src.data(), kW, kH}, raster::Point{0, 0},
                          kW, kH);
      },
      raster::Rop2::copy, int64_t(kW) * kH);
}

// Two half arcs (top, then bottom) of the ellipse in `box` with a 103-pixel
// round pen: what a thick ring costs. A box reaching far beyond the surface
// should cost what its visible part costs, no more than a ring around the surface.
void wide_ring(benchmark::State& state, raster::Box box) {
  const raster::Pen p{kInk, false, 103, false, raster::Cap::round, raster::Join::round};
  const int64_t cy = box.t + (box.b - box.t) / 2;
  const raster::Point right{box.r, cy}, left{box.l, cy};
  run(state, [&](raster::Canvas c) {
    raster::arc(c, p, box, right, left);
    raster::arc(c, p, box, left, right);
  });
}
// x = INT_MIN/2, width UINT_MAX/2: the top and bottom of the ring cross the surface.
void BM_WideArcHugeBox(benchmark::State& state) {
  const int64_t x = INT_MIN / 2;
  wide_ring(state, raster::Box{x, 100, x + UINT_MAX / 2, 460});
}
void BM_WideArcAroundSurface(benchmark::State& state) { wide_ring(state, raster::Box{-100, -100, 860, 660}); }

}  // namespace

BENCHMARK(BM_SpanFill);
BENCHMARK(BM_SpanXor);
BENCHMARK(BM_Line1px);
BENCHMARK(BM_Line3px);
BENCHMARK(BM_PolylineRound3px);
BENCHMARK(BM_FilledPie);
BENCHMARK(BM_FilledEllipse);
BENCHMARK(BM_FilledPolygon);
BENCHMARK(BM_WideArcHugeBox);
BENCHMARK(BM_WideArcAroundSurface);
BENCHMARK(BM_CopyOverlapping);
BENCHMARK(BM_CopyBetweenSurfaces);
