// The live watch window on the memory back end, over the real engine and a tree of ten
// fans: the pixels a sample presents when one fan changed (counted by the back end), set
// beside a row's and the whole window's. One iteration is one sample: one fan's speed is
// rewritten between two samples, and what the window presents for the next is counted.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/watch/engine.h"
#include "app/watch/window.h"
#include "app/watch/window_layout.h"
#include "toolkit/options.h"
#include "xwin32/memory/controls.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFans = 10;
constexpr double kInterval = 0.2;

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path + ".new") << text;
  std::filesystem::rename(path + ".new", path);
}

std::string fan_path(const std::string& root, int i, const char* file) {
  return root + "/class/hwmon/hwmon" + std::to_string(i / 3) + "/fan" + std::to_string(i % 3 + 1) + file;
}

MemWindow watch_window() {
  for (const MemWindow& w : memplat_windows())
    if (w.title == "ventolo - watch" && w.visible) return w;
  return MemWindow{};
}

// Until nothing was presented for ten samples; false when that never came.
bool wait_quiet() {
  const auto until = Clock::now() + std::chrono::seconds(30);
  int presents = -1;
  auto since = Clock::now();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = watch_window().present_count;
    if (now != presents) {
      presents = now;
      since = Clock::now();
    } else if (now > 0 && Clock::now() - since > std::chrono::duration<double>(10 * kInterval)) {
      return true;
    }
  }
  return false;
}

// The samples the engine took, told by a listener of its own beside the window's.
struct Sampled {
  std::mutex mu;
  std::condition_variable came;
  uint64_t number = 0;

  void add(uint64_t n) {
    std::lock_guard<std::mutex> lock(mu);
    number = n;
    came.notify_all();
  }
  uint64_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return number;
  }
  // Waits for a sample after `seen`; its number.
  uint64_t wait_after(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mu);
    came.wait_for(lock, std::chrono::seconds(10), [&] { return number > seen; });
    return number;
  }
};

void BM_WatchOneFanChanges(benchmark::State& state) {
  // A scratch folder where the tests make theirs: TMPDIR, else the system's.
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vt-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string root = folder;
  for (int i = 0; i < kFans; ++i) {
    write(root + "/class/hwmon/hwmon" + std::to_string(i / 3) + "/name", "benchchip" + std::to_string(i / 3) + "\n");
    write(fan_path(root, i, "_input"), std::to_string(1000 + 100 * i) + "\n");
    write(fan_path(root, i, "_label"), "Fan " + std::to_string(i % 3 + 1) + "\n");
    write(root + "/class/hwmon/hwmon" + std::to_string(i / 3) + "/temp1_input", "45000\n");
  }
  memplat_reset();
  g_opts = NcOptions{};
  g_opts.height = kWatchHeaderHeight + kFans * kWatchSlotHeight;  // every row in view
  WatchSettings settings;
  settings.sysfs_root = root;
  settings.interval_s = kInterval;
  settings.history_s = 2;  // graphs full soon; a steady fan's row then stays as it is
  settings.deadline_s = 2;
  settings.slow_read_s = settings.deadline_s;  // no chip taken for slow by a loaded machine
  WatchEngineHandle engine = watch_create(settings);
  Sampled sampled;
  watch_listen(*engine, [&sampled](const WatchSample& sample, const WatchHistory&) { sampled.add(sample.number); });
  std::thread runner([&engine] { watch_window_run(*engine); });
  if (!wait_quiet()) state.SkipWithError("the window never settled");

  const int changed = 4;
  int64_t pixels = 0, samples = 0, presents = 0;
  for (auto _ : state) {
    // Between two samples: the change goes in after the window has shown one, and what
    // the window presents for the next one is counted.
    const uint64_t seen = sampled.wait_after(sampled.count());
    std::this_thread::sleep_for(std::chrono::duration<double>(0.5 * kInterval));
    const MemWindow before = watch_window();
    write(fan_path(root, changed, "_input"), std::to_string(samples % 2 == 0 ? 2500 : 1400) + "\n");
    sampled.wait_after(seen);
    std::this_thread::sleep_for(std::chrono::duration<double>(0.5 * kInterval));
    const MemWindow after = watch_window();
    pixels += after.presented_pixels - before.presented_pixels;
    presents += after.present_count - before.present_count;
    ++samples;
  }
  const MemWindow shown = watch_window();
  const WatchLayout layout = watch_layout(shown.width, shown.height, kFans, 0);
  state.counters["pixels_per_sample"] = static_cast<double>(pixels) / static_cast<double>(std::max<int64_t>(samples, 1));
  state.counters["presents_per_sample"] = static_cast<double>(presents) / static_cast<double>(std::max<int64_t>(samples, 1));
  state.counters["row_pixels"] = static_cast<double>(layout.slot(0).width) * layout.slot(0).height;
  state.counters["window_pixels"] = static_cast<double>(shown.width) * shown.height;

  PlatMsg close;
  close.kind = PlatMsgKind::Close;
  close.window_id = shown.window_id;
  memplat_inject(close);
  runner.join();
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_WatchOneFanChanges)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
