// The live window on the memory back end, over the real engine and a tree the test
// rewrites between samples: what a sample repaints (the pixels presented, counted by the
// back end), the keys, and rows that scroll.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/watch/engine.h"
#include "app/watch/window.h"
#include "app/watch/window_layout.h"
#include "support/test_support.h"
#include "toolkit/options.h"
#include "toolkit/run_status.h"
#include "xwin32/memory/controls.h"

namespace {

using Clock = std::chrono::steady_clock;
using vt_test::TempDir;

constexpr double kInterval = 0.2;
constexpr char kTitle[] = "ventolo - watch";

// The window's run on a thread of its own, as the window program's main thread runs it.
class WatchWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    memplat_reset();
    g_opts = NcOptions{};
  }

  void TearDown() override {
    if (runner_.joinable()) {
      close_with(PlatMsgKind::Close);
      runner_.join();
    }
  }

  void write_fans(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string chip = "class/hwmon/hwmon" + std::to_string(i / 4) + "/";
      const std::string fan = "fan" + std::to_string(i % 4 + 1);
      root_.write(chip + "name", "nct6798\n");
      root_.write(chip + fan + "_input", std::to_string(1000 + 100 * i) + "\n");
      root_.write(chip + "temp1_input", "45000\n");
    }
  }

  void start(double history_s) {
    WatchSettings settings;
    settings.sysfs_root = root_.path();
    settings.interval_s = kInterval;
    settings.history_s = history_s;
    settings.deadline_s = 2;
    // A read held up by a loaded machine would mark a chip slow, and its rows would say
    // so: a change of their own, which these cases are not about.
    settings.slow_read_s = settings.deadline_s;
    engine_ = watch_create(settings);
    runner_ = std::thread([this] { watch_window_run(*engine_); });
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      for (const MemWindow& w : memplat_windows())
        if (w.title == kTitle && w.visible) window_id_ = w.window_id;
      // Up once the first sample is drawn: the frame before it, then that one.
      if (window_id_ != 0 && window().present_count >= 2) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "no window titled " << kTitle << " with a sample drawn";
  }

  MemWindow window() { return memplat_window_for(window_id_).value_or(MemWindow{}); }

  // Waits until the window has presented nothing for `samples` intervals; the window
  // then. A window that repainted after every sample would never get there.
  MemWindow quiet(int samples = 5) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    MemWindow before = window();
    auto since = Clock::now();
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const MemWindow now = window();
      if (now.present_count != before.present_count) {
        before = now;
        since = Clock::now();
      } else if (Clock::now() - since > std::chrono::duration<double>(samples * kInterval)) {
        return now;
      }
    }
    ADD_FAILURE() << "the window never stopped presenting";
    return before;
  }

  void key(uint32_t vk, const char* text) {
    PlatMsg msg;
    msg.kind = PlatMsgKind::KeyDown;
    msg.window_id = window_id_;
    msg.vk = vk;
    std::snprintf(msg.text, sizeof msg.text, "%s", text);
    memplat_inject(msg);
    msg.kind = PlatMsgKind::KeyUp;
    memplat_inject(msg);
  }

  void close_with(PlatMsgKind kind) {
    PlatMsg msg;
    msg.kind = kind;
    msg.window_id = window_id_;
    memplat_inject(msg);
  }

  // Waits for the run to end; false when it did not within a few seconds.
  bool ended() {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && window().visible) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (window().visible) return false;
    runner_.join();
    return true;
  }

  TempDir root_;
  WatchEngineHandle engine_;
  std::thread runner_;
  uint32_t window_id_ = 0;
};

// The window pixels where two pictures differ: their bounding box, empty when none do.
WatchRect difference(const MemWindow& a, const MemWindow& b) {
  int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.screen[static_cast<size_t>(y) * a.width + x] != b.screen[static_cast<size_t>(y) * b.width + x]) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  return x1 < 0 ? WatchRect{} : WatchRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool inside(const WatchRect& inner, const WatchRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

TEST_F(WatchWindowTest, ASampleThatChangesOneFanRepaintsThatFansRowAlone) {
  write_fans(3);
  // A short history, so that every graph is full soon: a steady fan's then stays as it
  // is, and samples that change nothing present nothing.
  start(2.0);
  const MemWindow steady = quiet();
  const WatchLayout layout = watch_layout(steady.width, steady.height, 3, 0);
  const int64_t slot_pixels = int64_t{layout.slot(1).width} * layout.slot(1).height;

  root_.write("class/hwmon/hwmon0/fan2_input", "2400\n");
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until && difference(window(), steady).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A few samples more: the step moves through the graph, and the average follows.
  std::this_thread::sleep_for(std::chrono::duration<double>(5 * kInterval));
  const MemWindow moved = window();

  const WatchRect changed = difference(moved, steady);
  ASSERT_FALSE(changed.empty()) << "the new speed never showed";
  EXPECT_TRUE(inside(changed, layout.slot(1))) << "changed pixels at " << changed.x << "," << changed.y << " "
                                              << changed.width << "x" << changed.height;
  const int presents = moved.present_count - steady.present_count;
  ASSERT_GT(presents, 0);
  EXPECT_LE(moved.presented_pixels - steady.presented_pixels, presents * slot_pixels)
      << "a present sent more than the row: " << (moved.presented_pixels - steady.presented_pixels) << " pixels in "
      << presents << " presents";
}

// Whether two pictures differ inside `area`.
bool differs_in(const MemWindow& a, const MemWindow& b, const WatchRect& area) {
  for (int y = area.y; y < area.bottom(); ++y)
    for (int x = area.x; x < area.right(); ++x)
      if (a.screen[static_cast<size_t>(y) * a.width + x] != b.screen[static_cast<size_t>(y) * b.width + x]) return true;
  return false;
}

TEST_F(WatchWindowTest, SpacePausesSaidOnScreenMinusNarrowsTheGraphsAndQCloses) {
  write_fans(1);
  start(120);
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * kInterval));
  const MemWindow running = window();
  const WatchRect header{0, 0, running.width, kWatchHeaderHeight};

  key(0x20, " ");
  // Paused, nothing is sampled and nothing drawn: the window goes quiet.
  const MemWindow paused = quiet();
  EXPECT_TRUE(watch_paused(*engine_));
  EXPECT_TRUE(differs_in(paused, running, header)) << "the header says so";

  // 2 minutes of history narrow to 1: every row is drawn again, and the header says it.
  key(0xBD, "-");
  const MemWindow narrowed = quiet();
  const WatchRect redrawn = difference(narrowed, paused);
  EXPECT_GT(redrawn.bottom(), kWatchHeaderHeight) << "the rows were drawn again";
  EXPECT_TRUE(differs_in(narrowed, paused, header));

  key(0x20, " ");
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until && watch_paused(*engine_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(watch_paused(*engine_));
  std::this_thread::sleep_for(std::chrono::duration<double>(2 * kInterval));
  EXPECT_TRUE(differs_in(window(), narrowed, header)) << "the header no longer says paused";

  key(0x51, "q");
  ASSERT_TRUE(ended()) << "q did not close the window";
  EXPECT_TRUE(nc_run_noted(NcRunEvent::kClosed));
  EXPECT_EQ(nc_run_status(), 0);
}

TEST_F(WatchWindowTest, EscapeAndTheWindowManagersCloseEndTheRunToo) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "close request");
    write_fans(1);
    start(60);
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * kInterval));
    if (escape) key(0x1B, "\x1b");
    else close_with(PlatMsgKind::Close);
    EXPECT_TRUE(ended());
    window_id_ = 0;
    memplat_reset();
  }
}

TEST_F(WatchWindowTest, RowsThatDoNotFitScrollAndComeBackAsTheyWere) {
  write_fans(9);
  start(2.0);
  const MemWindow first = quiet();
  const WatchLayout layout = watch_layout(first.width, first.height, 9, 0);
  ASSERT_GT(layout.max_scroll(), 0);
  // The first fan changes: its row is drawn over in place, and then held still (the
  // engine paused behind the window's back), so that the rows drawn anew after the
  // scroll must come back pixel for pixel as drawing over left them.
  root_.write("class/hwmon/hwmon0/fan1_input", "2100\n");
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until && difference(window(), first).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * kInterval));
  watch_pause(*engine_, true);
  const MemWindow top = quiet();
  ASSERT_FALSE(difference(top, first).empty());

  key(0x23, "");  // End
  const MemWindow bottom = quiet(2);
  const WatchRect moved = difference(bottom, top);
  EXPECT_TRUE(inside(moved, layout.rows_area())) << "the header stays";
  EXPECT_GT(moved.height, layout.rows_area().height / 2);

  key(0x24, "");  // Home
  const MemWindow back = quiet(2);
  const WatchRect returned = difference(back, top);
  EXPECT_TRUE(returned.empty()) << "the first rows as they were; they differ at " << returned.x << "," << returned.y
                                << " " << returned.width << "x" << returned.height;

  PlatMsg wheel;
  wheel.kind = PlatMsgKind::Wheel;
  wheel.window_id = window_id_;
  wheel.delta = -120;  // a notch towards the user: down
  wheel.root_x = top.x + 300;
  wheel.root_y = top.y + 300;
  memplat_inject(wheel);
  const MemWindow wheeled = quiet(2);
  EXPECT_FALSE(difference(wheeled, back).empty()) << "the wheel scrolls";
}

}  // namespace
