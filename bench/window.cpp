// The application window's own drawing on the memory back end: draw_all of its
// seven widgets without a theme and with --theme nord (cards cached after the first
// frame), and an expose restored from the saved scene. Presenting costs nothing
// here; bench/xcb_present.cpp times it against a real server.
//
// The window keeps its widgets and draw_all private to its file, so this file
// includes it: the benchmark times the program's own code, not a copy of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/window.cpp"  // NOLINT: see above
#include "xwin32/memory/controls.h"

namespace {

AppWindow* g_window_state = nullptr;

// Opens the window with the program's own start-up, up to its first frame, with `theme`
// (null for none). Options are parsed as the program parses them, so the design follows.
AppWindow& open_window(const char* theme) {
  if (g_window_state != nullptr) XCloseDisplay(g_window_state->display);
  memplat_reset();
  xf::retained_scene() = RetainedScene{};
  std::vector<const char*> argv = {"ventolo"};
  if (theme != nullptr) {
    argv.push_back("--theme");
    argv.push_back(theme);
  }
  g_opts = NcOptions{};
  const std::vector<std::string> log_fields = {"max_temp_millic", "battery_percent"};
  std::string out, err;
  nc_options_parse_to(static_cast<int>(argv.size()), argv.data(), "ventolo", "1.0.0", "", kAppOptions, log_fields,
                      g_opts, out, err);
  g_theme = g_opts.theme;
  int status = 0;
  g_window_state = window_open(status);
  if (g_window_state == nullptr) {
    std::fprintf(stderr, "bench: the window did not open (status %d)\n", status);
    std::exit(1);
  }
  return *g_window_state;
}

void draw_frames(benchmark::State& state, const char* theme) {
  AppWindow& w = open_window(theme);
  for (auto _ : state) draw_all(w);
  state.SetLabel(theme != nullptr ? theme : "no theme");
}

void BM_DrawAllPlain(benchmark::State& state) { draw_frames(state, nullptr); }
void BM_DrawAllNord(benchmark::State& state) { draw_frames(state, "nord"); }

// An expose of the whole window once the scene was saved: a copy from the saved
// image, no widget drawing.
void BM_ExposeRestore(benchmark::State& state) {
  AppWindow& w = open_window("nord");
  XExposeEvent expose{};
  expose.type = Expose;
  expose.window = w.window;
  expose.width = kDefaultWidth;
  expose.height = kDefaultHeight;
  // The first expose finds no saved scene: it redraws and saves one.
  xf::scene_restore(w.display, w.window, expose, [&w] { draw_all(w); });
  if (!xf::retained_scene().valid) {
    state.SkipWithError("the scene was not saved (render mode immediate?)");
    return;
  }
  int redraws = 0;
  for (auto _ : state) xf::scene_restore(w.display, w.window, expose, [&] { ++redraws; draw_all(w); });
  if (redraws != 0) state.SkipWithError("an expose redrew instead of restoring");
}

BENCHMARK(BM_DrawAllPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawAllNord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExposeRestore)->Unit(benchmark::kMicrosecond);

}  // namespace
