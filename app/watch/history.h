// What the watch remembers of each fan: a ring of its samples over the history window
// and its statistics since the start. Plain records and pure functions of the samples,
// so that views and rules over time (the guard) can be tested on hand-made histories
// without a thread or a sysfs tree. app/watch/engine.h keeps one and feeds it.
//
// The rules a reader may rely on:
//   - A fan is known by its record's `id` for the whole run. One that is missing from a
//     survey (its chip unloaded, its device unplugged) stays in the history, not
//     `present`, and a gap is recorded for it; when it comes back under the same id its
//     samples continue the same ring and statistics.
//   - A value that was not read is a gap: NaN in the sample (has_rpm() and friends say
//     so), never 0. Statistics count only values that were read.
//   - A fan of a slow chip (see app/watch/engine.h) gets a sample only when its chip is
//     read, so its samples are further apart than the interval; `time_s` says when each
//     was taken.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "app/record.h"

inline constexpr float kWatchGap = std::numeric_limits<float>::quiet_NaN();

// One fan at one sample. Small on purpose: a day at the default interval is 43200 of
// them per fan.
struct WatchPoint {
  double time_s = 0;         // seconds since the engine started (steady clock)
  float rpm = kWatchGap;     // the speed read; a gap when none was
  float temp_c = kWatchGap;  // the nearest temperature of the same device
  float duty = kWatchGap;    // the applied PWM duty, 0 to 1
  FanState state = FanState::kOk;
  bool present = true;  // false: the fan was missing from that survey

  bool has_rpm() const { return !std::isnan(rpm); }
  bool has_temp() const { return !std::isnan(temp_c); }
  bool has_duty() const { return !std::isnan(duty); }
};

// The last `capacity()` points of a fan, oldest first. Grows as points come, up to its
// capacity, then overwrites the oldest: memory follows what was seen, not what could be.
class WatchRing {
 public:
  explicit WatchRing(size_t capacity = 1) : capacity_(capacity < 1 ? 1 : capacity) {}

  void push(const WatchPoint& point);
  size_t size() const { return points_.size(); }
  size_t capacity() const { return capacity_; }
  bool empty() const { return points_.empty(); }
  // 0 is the oldest point kept, size() - 1 the newest.
  const WatchPoint& at(size_t i) const { return points_[(head_ + i) % points_.size()]; }
  const WatchPoint& newest() const { return at(size() - 1); }
  // Bytes the ring holds for its points, for the benchmark's memory figure.
  size_t memory_bytes() const { return points_.capacity() * sizeof(WatchPoint); }

 private:
  size_t capacity_;
  size_t head_ = 0;  // index of the oldest point once the ring is full
  std::vector<WatchPoint> points_;
};

// Min, average and max of the values read since the start (gaps left out).
struct WatchStats {
  uint64_t count = 0;
  double min = 0, max = 0, sum = 0;

  void add(double value);
  bool empty() const { return count == 0; }
  double average() const { return count == 0 ? 0 : sum / static_cast<double>(count); }
};

// Everything the watch knows of one fan.
struct WatchFan {
  std::string id;    // the record's id: the key
  FanRecord record;  // its latest record as shown (for a fan not present: the last one it had)
  bool present = true;       // in the latest survey
  bool slow = false;         // its chip reads slowly and is read less often (engine.h)
  double read_s = 0;         // how long its chip's latest read took
  double last_read_s = -1;   // engine time of its latest sample with a reading of its chip
  WatchRing ring;
  WatchStats rpm, temp_c, duty;  // since the start
  uint64_t gaps = 0;             // samples without a speed, absent ones included
};

// One survey as the watch hands it to every consumer.
struct WatchSample {
  uint64_t number = 0;   // 1 for the first sample of the run
  double time_s = 0;     // engine time, seconds since the start
  std::time_t wall = 0;  // when the survey ran, for documents and rows
  // Every fan present, sorted as machine-readable outputs list them (sort_records). The
  // fans of a slow chip that was not read this time keep their latest record; `errors`
  // then has an entry for the chip saying how old those values are.
  std::vector<FanRecord> fans;
  std::vector<SurveyError> errors;
  bool complete = true;   // false when a read had not returned by the deadline
  double duration_s = 0;  // how long the survey took
  // Which of `fans` were read in this survey (same order); false for a slow chip's fans
  // carried over from their last read.
  std::vector<bool> fresh;
};

struct WatchHistory {
  size_t capacity = 1;  // points per ring: the history window over the interval
  std::vector<WatchFan> fans;  // in the order they were first seen
  uint64_t samples = 0;
  // The guard's alerts that last, one line each ("CPU (nct6798:fan2) stopped: 0 RPM for
  // 6 s"), for the views to show while they last; set by the engine's judge (engine.h).
  std::vector<std::string> alerts;

  // The fan with `id`, or nullptr.
  const WatchFan* find(const std::string& id) const;
  WatchFan* find(const std::string& id);
};

// Points a ring keeps for `history_s` of samples every `interval_s`, the newest
// included; at least 2 so that a sparkline has a direction.
size_t watch_ring_capacity(double history_s, double interval_s);

// Adds `sample` to `history`: a point for every fan read in it (and for a fan whose chip
// was not read, nothing), a gap for every known fan missing from it, new fans appended.
// `read_s` gives, per fan of the sample, how long its chip's read took (empty: unknown);
// `slow` which fans belong to a slow chip.
void watch_history_add(WatchHistory& history, const WatchSample& sample, const std::vector<double>& read_s,
                       const std::vector<bool>& slow);

// The point a record gives at engine time `time_s`: its speed only where it has one,
// the duty from its PWM (absent for a PWM outside 0 to 1).
WatchPoint watch_point_of(const FanRecord& fan, double time_s);
