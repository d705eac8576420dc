// The report view holding a large report on the memory back end: one Down key
// (the rows are built again to keep the cursor in sight) and one draw of the
// view, for 1000 and 10,000 fans whose 127-byte labels make every fan line
// wrap in the window's 720-pixel view.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/result.h"
#include "app/survey.h"
#include "toolkit/draw/caches.h"
#include "toolkit/widgets/style.h"
#include "toolkit/widgets/text_view.h"
#include "xwin32/memory/controls.h"

namespace {

// The window's view with the window's style, holding the report of `fans` fans.
struct ReportView {
  Display* display = nullptr;
  SStyle_Manager styles;
  GtkTextView view;

  explicit ReportView(int fans) {
    memplat_reset();
    xf::font_cache().clear();
    display = XOpenDisplay(nullptr);
    const Window window = XCreateSimpleWindow(display, NCXRootWindow(display, 0), 20, 20, 760, 560, 1, 0, 0xFFFFFF);
    styles.display = display;
    styles.window = window;
    styles.gc = NCXDefaultGC(display, 0);
    styles.add_style_ex("default", Srgb{225, 225, 225}, Srgb{120, 120, 120}, Srgb{60, 60, 60}, Srgb{20, 20, 20}, 6, 1,
                        "-misc-fixed-medium-r-normal--13-*");
    styles.set_current("default");
    view.display = display;
    view.window = window;
    view.gc = styles.gc;
    view.styles = &styles;
    view.x1 = 20;
    view.y1 = 128;
    view.x2 = 740;
    view.y2 = 512;
    view.editable = false;
    view.focused = true;

    std::string label;
    while (label.size() < 127) label += "front chassis intake fan bay ";
    label.resize(127);
    std::vector<FanRecord> records;
    for (int i = 0; i < fans; ++i) {
      FanRecord fan;
      fan.label = label;
      fan.rpm = 900 + i % 700;
      fan.path = "/sys/class/hwmon/hwmon" + std::to_string(i / 8) + "/fan" + std::to_string(i % 8 + 1) + "_input";
      fan.temp_c = 41.5;
      records.push_back(std::move(fan));
    }
    Result report;
    format_report(report, records, false);
    view.set_text(report.out);
  }
  ~ReportView() { XCloseDisplay(display); }
};

void BM_ReportViewDownKey(benchmark::State& state) {
  ReportView r(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const int32_t before = r.view.cursor;
    r.view.on_key(XK_Down, nullptr);
    if (r.view.cursor == before) r.view.cursor = 0;  // at the last line: start again from the top
  }
}
BENCHMARK(BM_ReportViewDownKey)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReportViewDraw(benchmark::State& state) {
  ReportView r(static_cast<int>(state.range(0)));
  for (auto _ : state) r.view.draw();
}
BENCHMARK(BM_ReportViewDraw)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
