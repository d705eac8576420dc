// The watch engine on its own thread over a tree the test rewrites between samples.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/watch/engine.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

// Every sample a listener was handed, for the test thread to wait on.
struct Collected {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<WatchSample> samples;
  std::vector<size_t> history_sizes;

  WatchListener listener() {
    return [this](const WatchSample& sample, const WatchHistory& history) {
      std::lock_guard<std::mutex> lock(mu);
      samples.push_back(sample);
      history_sizes.push_back(history.fans.size());
      arrived.notify_all();
    };
  }
  // Waits until `count` samples have come; the last one.
  WatchSample wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mu);
    const bool came = arrived.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count; });
    EXPECT_TRUE(came) << "sample " << count << " never came";
    return came ? samples[count - 1] : WatchSample{};
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return samples.size();
  }
};

const FanRecord* find(const WatchSample& sample, const std::string& id) {
  for (const FanRecord& fan : sample.fans)
    if (fan.id == id) return &fan;
  return nullptr;
}

void write_tree(const TempDir& root) {
  root.write("class/hwmon/hwmon0/name", "nct6798\n");
  root.write("class/hwmon/hwmon0/fan1_input", "1000\n");
  root.write("class/hwmon/hwmon0/pwm1", "128\n");
  root.write("class/hwmon/hwmon0/temp1_input", "40000\n");
  root.write("class/hwmon/hwmon1/name", "amdgpu\n");
  root.write("class/hwmon/hwmon1/fan1_input", "800\n");
}

TEST(WatchEngine, FollowsATreeRewrittenBetweenSamplesForEveryListener) {
  TempDir root;
  write_tree(root);
  WatchSettings settings;
  settings.sysfs_root = root.path();
  settings.interval_s = 0.05;
  settings.deadline_s = 5;
  WatchEngineHandle engine = watch_create(settings);
  Collected first, second;
  watch_listen(*engine, first.listener());
  watch_listen(*engine, second.listener());
  std::string reason;
  ASSERT_TRUE(watch_start(*engine, reason)) << reason;

  const WatchSample start = first.wait_for(1);
  ASSERT_NE(find(start, "nct6798:fan1"), nullptr);
  EXPECT_EQ(find(start, "nct6798:fan1")->rpm, 1000);
  EXPECT_EQ(start.number, 1u);

  // A new speed; the GPU's chip goes; the board's input stops giving a number.
  root.write("class/hwmon/hwmon0/fan1_input", "1500\n");
  size_t seen = first.count();
  WatchSample changed = first.wait_for(seen + 2);
  EXPECT_EQ(find(changed, "nct6798:fan1")->rpm, 1500);
  std::filesystem::remove_all(root.file("class/hwmon/hwmon1"));
  root.write("class/hwmon/hwmon0/fan1_input", "n/a\n");
  seen = first.count();
  const WatchSample gone = first.wait_for(seen + 2);
  EXPECT_EQ(find(gone, "amdgpu:fan1"), nullptr);
  ASSERT_NE(find(gone, "nct6798:fan1"), nullptr);
  EXPECT_EQ(find(gone, "nct6798:fan1")->state, FanState::kUnreadable);
  EXPECT_FALSE(find(gone, "nct6798:fan1")->rpm);

  // The GPU comes back as another hwmonN: same id, its history goes on.
  root.write("class/hwmon/hwmon7/name", "amdgpu\n");
  root.write("class/hwmon/hwmon7/fan1_input", "850\n");
  seen = first.count();
  const WatchSample back = first.wait_for(seen + 2);
  ASSERT_NE(find(back, "amdgpu:fan1"), nullptr);
  EXPECT_EQ(find(back, "amdgpu:fan1")->rpm, 850);

  watch_stop(*engine);
  const size_t after_stop = first.count();
  const WatchHistory history = watch_history_copy(*engine);
  ASSERT_EQ(history.fans.size(), 2u);
  const WatchFan* gpu = history.find("amdgpu:fan1");
  ASSERT_NE(gpu, nullptr);
  EXPECT_TRUE(gpu->present);
  EXPECT_EQ(gpu->rpm.min, 800);
  EXPECT_EQ(gpu->rpm.max, 850);
  bool had_gap = false;
  for (size_t i = 0; i < gpu->ring.size(); ++i) had_gap = had_gap || !gpu->ring.at(i).present;
  EXPECT_TRUE(had_gap);
  const WatchFan* board = history.find("nct6798:fan1");
  EXPECT_GE(board->gaps, 1u);
  EXPECT_EQ(board->rpm.max, 1500);
  EXPECT_GE(board->duty.count, 1u);

  // Both listeners saw the same samples, and none came after the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(first.count(), after_stop);
  EXPECT_EQ(second.count(), first.count());
}

TEST(WatchEngine, APausedEngineSurveysNothingAndResumesAtOnce) {
  TempDir root;
  write_tree(root);
  WatchSettings settings;
  settings.sysfs_root = root.path();
  settings.interval_s = 3600;  // only the first survey and the one on resuming
  WatchEngineHandle engine = watch_create(settings);
  Collected collected;
  watch_listen(*engine, collected.listener());
  std::string reason;
  ASSERT_TRUE(watch_start(*engine, reason)) << reason;
  collected.wait_for(1);
  watch_pause(*engine, true);
  EXPECT_TRUE(watch_paused(*engine));
  watch_pause(*engine, false);
  const WatchSample resumed = collected.wait_for(2);
  EXPECT_EQ(resumed.number, 2u);
}

}  // namespace
