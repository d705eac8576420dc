// The watch's history: what a sample costs to add, and what an hour of it holds per fan.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/watch/history.h"

namespace {

constexpr int kFans = 10;
constexpr double kInterval = 2.0;
constexpr double kHour = 3600.0;

WatchSample sample_of(uint64_t number) {
  WatchSample sample;
  sample.number = number;
  sample.time_s = static_cast<double>(number) * kInterval;
  for (int i = 0; i < kFans; ++i) {
    FanRecord& fan = sample.fans.emplace_back();
    fan.id = "benchchip" + std::to_string(i / 2) + ":fan" + std::to_string(i % 2 + 1);
    fan.hwmon = "hwmon" + std::to_string(i / 2);
    fan.channel = "fan" + std::to_string(i % 2 + 1);
    fan.label = "Fan " + std::to_string(i % 2 + 1);
    fan.path = "/sys/class/hwmon/" + fan.hwmon + "/" + fan.channel + "_input";
    fan.rpm = 1000 + static_cast<int64_t>((number * 7 + static_cast<uint64_t>(i)) % 300);
    fan.temp_c = 45.5;
    fan.pwm = 0.4;
  }
  return sample;
}

// An hour of samples at the default interval into ten rings sized for an hour; the
// counter is what each fan's history then holds: its ring's points and the fan's record.
void BM_HistoryHourOfTenFans(benchmark::State& state) {
  const size_t samples = static_cast<size_t>(kHour / kInterval);
  const std::vector<double> read_s(kFans, 0.0001);
  const std::vector<bool> slow(kFans, false);
  std::vector<WatchSample> inputs;
  for (size_t i = 0; i < samples; ++i) inputs.push_back(sample_of(i + 1));
  size_t bytes = 0;
  for (auto _ : state) {
    WatchHistory history;
    history.capacity = watch_ring_capacity(kHour, kInterval);
    for (const WatchSample& sample : inputs) watch_history_add(history, sample, read_s, slow);
    benchmark::DoNotOptimize(history.fans.data());
    bytes = 0;
    for (const WatchFan& fan : history.fans) bytes += sizeof(WatchFan) + fan.ring.memory_bytes();
  }
  state.counters["bytes_per_fan_hour"] = static_cast<double>(bytes) / kFans;
  state.counters["seconds_per_sample"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_HistoryHourOfTenFans)->Unit(benchmark::kMillisecond);

}  // namespace
