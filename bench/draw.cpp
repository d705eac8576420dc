// Throughput of the layer's drawing and image calls on a 760 x 560 pixmap
// (memory back end), in pixels written per second: what the toolkit pays per
// call on top of the rasteriser, including GC application and clipping.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "xwin32/layer.h"
#include "xwin32/xlib.h"

namespace {

constexpr int kW = 760;
constexpr int kH = 560;

struct Scene {
  Display* d = XOpenDisplay(nullptr);
  Pixmap pix = XCreatePixmap(d, 1, kW, kH, 32);
  Pixmap other = XCreatePixmap(d, 1, kW, kH, 32);
  GC gc = XCreateGC(d, pix, 0, nullptr);
  ~Scene() { XCloseDisplay(d); }
};

void rate(benchmark::State& state, int64_t pixels_per_call) {
  state.counters["px/s"] = benchmark::Counter(double(pixels_per_call) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_XFillRectangle(benchmark::State& state) {
  Scene s;
  for (auto _ : state) XFillRectangle(s.d, s.pix, s.gc, 0, 0, kW, kH);
  rate(state, int64_t(kW) * kH);
}

void BM_XFillRectangleClipped(benchmark::State& state) {
  // Eight bands of clip rectangles, as a partly covered window might have.
  Scene s;
  std::vector<XRectangle> rects;
  for (int i = 0; i < 8; ++i) rects.push_back(XRectangle{0, short(i * 70), kW, 35});
  XSetClipRectangles(s.d, s.gc, 0, 0, rects.data(), int(rects.size()), YXBanded);
  for (auto _ : state) XFillRectangle(s.d, s.pix, s.gc, 0, 0, kW, kH);
  rate(state, int64_t(kW) * kH / 2);
}

void BM_XCopyAreaOverlapping(benchmark::State& state) {
  Scene s;
  for (auto _ : state) XCopyArea(s.d, s.pix, s.pix, s.gc, 0, 0, kW, kH, 3, 2);
  rate(state, int64_t(kW - 3) * (kH - 2));
}

void BM_XCopyAreaBetweenPixmaps(benchmark::State& state) {
  Scene s;
  for (auto _ : state) XCopyArea(s.d, s.other, s.pix, s.gc, 0, 0, kW, kH, 0, 0);
  rate(state, int64_t(kW) * kH);
}

XImage* window_image() {
  auto* data = static_cast<char*>(std::calloc(size_t(kW) * kH, 4));
  return XCreateImage(nullptr, nullptr, 32, ZPixmap, 0, data, kW, kH, 32, 0);
}

void BM_XPutImageDirect(benchmark::State& state) {
  Scene s;
  XImage* image = window_image();
  for (auto _ : state) XPutImage(s.d, s.pix, s.gc, image, 0, 0, 0, 0, kW, kH);
  rate(state, int64_t(kW) * kH);
  XDestroyImage(image);
}

void BM_XPutImageClipped(benchmark::State& state) {
  Scene s;
  XImage* image = window_image();
  XRectangle all{0, 0, kW, kH};
  XSetClipRectangles(s.d, s.gc, 0, 0, &all, 1, Unsorted);
  for (auto _ : state) XPutImage(s.d, s.pix, s.gc, image, 0, 0, 0, 0, kW, kH);
  rate(state, int64_t(kW) * kH);
  XDestroyImage(image);
}

void BM_XGetImage(benchmark::State& state) {
  Scene s;
  for (auto _ : state) XDestroyImage(XGetImage(s.d, s.pix, 0, 0, kW, kH, AllPlanes, ZPixmap));
  rate(state, int64_t(kW) * kH);
}

// A card-sized rounded corner as the toolkit draws it: a small filled arc.
void BM_XFillArcSmall(benchmark::State& state) {
  Scene s;
  for (auto _ : state) XFillArc(s.d, s.pix, s.gc, 100, 100, 16, 16, 90 * 64, 90 * 64);
  rate(state, 8 * 8);
}

}  // namespace

BENCHMARK(BM_XFillRectangle);
BENCHMARK(BM_XFillRectangleClipped);
BENCHMARK(BM_XCopyAreaOverlapping);
BENCHMARK(BM_XCopyAreaBetweenPixmaps);
BENCHMARK(BM_XPutImageDirect);
BENCHMARK(BM_XPutImageClipped);
BENCHMARK(BM_XGetImage);
BENCHMARK(BM_XFillArcSmall);
