// Getting a frame onto the screen through the XCB back end: a whole 760 x 560
// window and a 140 x 34 damaged rectangle (about one button), through MIT-SHM
// and through PutImage, each frame followed by a round trip so that the time
// includes the server's work. Beside them a memcpy of the same bytes, and the
// round trip alone.
//
// Runs on a private Xvfb that it starts itself, so the figures are those of a
// software server on this machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "xwin32/layer.h"
#include "xwin32/xcb/hooks.h"
#include "xwin32/xlib.h"

namespace {

constexpr int kWidth = 760, kHeight = 560;
constexpr int kRectX = 300, kRectY = 200, kRectW = 140, kRectH = 34;

struct Screen {
  std::unique_ptr<vt_test::Xvfb> server;
  Display* display = nullptr;
  Window window = 0;
  bool ok = false;
};

// One server and one mapped window for the whole run.
Screen& screen() {
  static Screen s = [] {
    Screen made;
    made.server = std::make_unique<vt_test::Xvfb>(1024, 768);
    if (!made.server->ok()) {
      std::fprintf(stderr, "xcb_present: %s\n", made.server->why().c_str());
      return made;
    }
    setenv("DISPLAY", made.server->display().c_str(), 1);
    made.display = XOpenDisplay(nullptr);
    if (made.display == nullptr) return made;
    made.window = XCreateSimpleWindow(made.display, 1, 0, 0, kWidth, kHeight, 0, 0, 0x202020);
    XSelectInput(made.display, made.window, ExposureMask);
    XMapWindow(made.display, made.window);
    // Wait for the first exposure: before it the window is not viewable and
    // presents would be thrown away by the server.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      XEvent e;
      if (XCheckTypedEvent(made.display, Expose, &e)) {
        made.ok = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return made;
  }();
  return s;
}

// Presents one frame: the whole window or the rectangle, marked as damage,
// then XFlush (which sends only the damage) and a round trip.
void present_frames(benchmark::State& state, bool shm, bool whole) {
  Screen& s = screen();
  if (!s.ok) {
    state.SkipWithError("no X server");
    return;
  }
  if (shm && !xcbb::shm_offered()) {
    state.SkipWithError("the server offers no MIT-SHM");
    return;
  }
  xcbb::use_shm(shm);
  DrawableImpl* record = find_drawable(s.window);
  uint32_t frame = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(g_mu);
      // A changed pixel per frame, so that nothing could be skipped as unchanged.
      record->bits[kRectY * kWidth + kRectX] = ++frame & 0xFFFFFF;
      if (whole)
        mark_damage_all(*record);
      else
        mark_damage(*record, kRectX, kRectY, kRectX + kRectW, kRectY + kRectH);
    }
    XFlush(s.display);
    xcbb::sync_with_server();
  }
  int64_t bytes = whole ? int64_t{kWidth} * kHeight * 4 : int64_t{kRectW} * kRectH * 4;
  state.SetBytesProcessed(state.iterations() * bytes);
  xcbb::use_shm(true);
}

void BM_PresentFullShm(benchmark::State& state) { present_frames(state, true, true); }
void BM_PresentFullPutImage(benchmark::State& state) { present_frames(state, false, true); }
void BM_PresentRectShm(benchmark::State& state) { present_frames(state, true, false); }
void BM_PresentRectPutImage(benchmark::State& state) { present_frames(state, false, false); }

void BM_RoundTripAlone(benchmark::State& state) {
  if (!screen().ok) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) xcbb::sync_with_server();
}

// The same bytes copied in memory, row by row as a present reads them.
void copy_rows(benchmark::State& state, int width, int height) {
  std::vector<uint32_t> source(size_t(kWidth) * kHeight, 0x336699), target(source.size());
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      std::memcpy(&target[size_t(y) * kWidth], &source[size_t(y) * kWidth], size_t(width) * 4);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 4);
}

void BM_MemcpyFull(benchmark::State& state) { copy_rows(state, kWidth, kHeight); }
void BM_MemcpyRect(benchmark::State& state) { copy_rows(state, kRectW, kRectH); }

BENCHMARK(BM_PresentFullShm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentFullPutImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentRectShm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentRectPutImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
