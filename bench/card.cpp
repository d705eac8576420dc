// The card renderer: software rendering of a button-sized and a panel-sized
// card (a cache miss), and drawing a cached card onto a window-sized pixmap
// (a cache hit: read back, blend, put back). Times are per card.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "toolkit/design.h"
#include "toolkit/draw/card.h"
#include "xwin32/xlib.h"

namespace {

// The default design's card, as a button (weight 1) fills it in the nord theme.
xf::CardSpec spec_of(int width, int height, int radius) {
  xf::CardSpec s;
  s.width = width;
  s.height = height;
  s.radius = radius;
  s.border_px = 1;
  s.shadow_dy = 6;
  s.shadow_blur = 16;
  s.shadow_alpha = 0.45;
  s.top_rgb = {73, 79, 94};
  s.bottom_rgb = {56, 63, 78};
  s.border_rgb = {76, 86, 106};
  s.backdrop_rgb = {46, 52, 64};
  return s;
}

void BM_RenderCardRgba(benchmark::State& state) {
  xf::CardSpec spec = spec_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                              static_cast<int>(state.range(2)));
  int32_t w = 0, h = 0;
  for (auto _ : state) {
    std::vector<uint32_t> px = xf::render_card_rgba(spec, w, h);
    benchmark::DoNotOptimize(px.data());
  }
  state.counters["image_px"] = static_cast<double>(w) * h;
}
BENCHMARK(BM_RenderCardRgba)->Args({140, 34, 8})->Args({720, 384, 18})->Unit(benchmark::kMicrosecond);

void BM_DrawCardCacheHit(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  Pixmap target = XCreatePixmap(display, NCXRootWindow(display, 0), 800, 600, 32);
  GC gc = NCXDefaultGC(display, 0);
  XSetForeground(display, gc, 0x2E3440);
  XFillRectangle(display, target, gc, 0, 0, 800, 600);
  xf::design_ref().enabled = true;
  int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  int radius = static_cast<int>(state.range(2));
  xf::CardSpec s = spec_of(width, height, radius);
  // The shadow margin is 24: the whole image lies inside the pixmap.
  int left = 24, top = 24;
  xf::draw_card(display, target, gc, left, top, left + width, top + height, radius, s.top_rgb, s.bottom_rgb,
                s.border_rgb, 1.0);
  int32_t hits_before = xf::cache_hits();
  for (auto _ : state) {
    bool drawn = xf::draw_card(display, target, gc, left, top, left + width, top + height, radius, s.top_rgb,
                               s.bottom_rgb, s.border_rgb, 1.0);
    benchmark::DoNotOptimize(drawn);
  }
  if (xf::cache_hits() - hits_before != static_cast<int32_t>(state.iterations()))
    state.SkipWithError("draw_card missed the cache");
  XFreePixmap(display, target);
  XCloseDisplay(display);
}
BENCHMARK(BM_DrawCardCacheHit)->Args({140, 34, 8})->Args({720, 384, 18})->Unit(benchmark::kMicrosecond);

}  // namespace
