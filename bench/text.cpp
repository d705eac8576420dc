// Cost of fonts and text on the memory back end: loading a font (after the
// font system has started), measuring a report line, and drawing it with the
// glyph cache warm.
#include <benchmark/benchmark.h>

#include <cstring>

#include "xwin32/xlib.h"

namespace {

constexpr const char* kLine = "hwmon2/fan1  CPU fan           1432 RPM   47.0 C";

void BM_LoadQueryFont(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  XFreeFont(display, XLoadQueryFont(display, "fixed"));  // start FreeType and fontconfig outside the timing
  for (auto _ : state) {
    XFontStruct* font = XLoadQueryFont(display, state.range(0) ? "helvetica" : "-misc-fixed-medium-r-normal--13-*");
    benchmark::DoNotOptimize(font);
    XFreeFont(display, font);
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_LoadQueryFont)->Arg(0)->Arg(1);

void BM_TextWidth(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  XFontStruct* font = XLoadQueryFont(display, "helvetica");
  const int length = static_cast<int>(std::strlen(kLine));
  for (auto _ : state) benchmark::DoNotOptimize(XTextWidth(font, kLine, length));
  state.SetBytesProcessed(int64_t(state.iterations()) * length);
  XCloseDisplay(display);
}
BENCHMARK(BM_TextWidth);

void BM_DrawString(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  const Pixmap pixmap = XCreatePixmap(display, 1, 760, 40, 32);
  XFontStruct* font = XLoadQueryFont(display, state.range(0) ? "helvetica" : "fixed");
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XSetFont(display, gc, font->fid);
  const int length = static_cast<int>(std::strlen(kLine));
  for (auto _ : state) benchmark::DoNotOptimize(XDrawString(display, pixmap, gc, 4, 20, kLine, length));
  state.SetBytesProcessed(int64_t(state.iterations()) * length);
  XCloseDisplay(display);
}
BENCHMARK(BM_DrawString)->Arg(0)->Arg(1);

}  // namespace
