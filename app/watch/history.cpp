#include "app/watch/history.h"

#include <algorithm>
#include <unordered_map>

#include "app/fan_state.h"
#include "app/formats/values.h"

void WatchRing::push(const WatchPoint& point) {
  if (points_.size() < capacity_) {
    // Doubling, but never past the capacity: a full ring holds exactly what it keeps.
    if (points_.size() == points_.capacity()) points_.reserve(std::min(capacity_, std::max<size_t>(16, 2 * points_.size())));
    points_.push_back(point);
    return;
  }
  points_[head_] = point;
  head_ = (head_ + 1) % capacity_;
}

void WatchStats::add(double value) {
  if (count == 0 || value < min) min = value;
  if (count == 0 || value > max) max = value;
  sum += value;
  ++count;
}

const WatchFan* WatchHistory::find(const std::string& id) const {
  for (const WatchFan& fan : fans)
    if (fan.id == id) return &fan;
  return nullptr;
}

WatchFan* WatchHistory::find(const std::string& id) {
  return const_cast<WatchFan*>(static_cast<const WatchHistory&>(*this).find(id));
}

size_t watch_ring_capacity(double history_s, double interval_s) {
  if (!(interval_s > 0) || !(history_s > 0)) return 2;
  // The command holds both to their ranges; the cap only keeps a wild pair from asking
  // for more than a day at a tenth of a second.
  const double intervals = std::min(history_s / interval_s, 864000.0);
  uint64_t whole = static_cast<uint64_t>(intervals);
  // A part of an interval counts as one (without ceil: the console program links no
  // maths library).
  if (static_cast<double>(whole) < intervals) ++whole;
  return std::max<size_t>(2, whole + 1);  // and the newest point
}

WatchPoint watch_point_of(const FanRecord& fan, double time_s) {
  WatchPoint point;
  point.time_s = time_s;
  point.state = fan.state;
  if (fan.rpm) point.rpm = static_cast<float>(*fan.rpm);
  if (fan.temp_c && std::isfinite(*fan.temp_c)) point.temp_c = static_cast<float>(*fan.temp_c);
  if (const std::optional<double> duty = fan_applied_duty(fan)) point.duty = static_cast<float>(*duty);
  return point;
}

void watch_history_add(WatchHistory& history, const WatchSample& sample, const std::vector<double>& read_s,
                       const std::vector<bool>& slow) {
  ++history.samples;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < history.fans.size(); ++i) index.emplace(history.fans[i].id, i);
  std::vector<bool> seen(history.fans.size(), false);
  for (size_t i = 0; i < sample.fans.size(); ++i) {
    const FanRecord& record = sample.fans[i];
    const bool fresh = i >= sample.fresh.size() || sample.fresh[i];
    auto it = index.find(record.id);
    if (it == index.end()) {
      it = index.emplace(record.id, history.fans.size()).first;
      WatchFan& added = history.fans.emplace_back();
      added.id = record.id;
      added.ring = WatchRing(history.capacity);
      seen.push_back(false);
    }
    seen[it->second] = true;
    WatchFan& fan = history.fans[it->second];
    fan.present = true;
    fan.slow = i < slow.size() && slow[i];
    if (!fresh) continue;  // a slow chip's fan not read this time: no new point
    fan.record = record;
    if (i < read_s.size()) fan.read_s = read_s[i];
    fan.last_read_s = sample.time_s;
    const WatchPoint point = watch_point_of(record, sample.time_s);
    fan.ring.push(point);
    if (point.has_rpm()) fan.rpm.add(point.rpm);
    else ++fan.gaps;
    if (point.has_temp()) fan.temp_c.add(point.temp_c);
    if (point.has_duty()) fan.duty.add(point.duty);
  }
  for (size_t i = 0; i < history.fans.size(); ++i) {
    if (seen[i]) continue;
    WatchFan& fan = history.fans[i];
    fan.present = false;
    WatchPoint gap;
    gap.time_s = sample.time_s;
    gap.state = fan.record.state;
    gap.present = false;
    fan.ring.push(gap);
    ++fan.gaps;
  }
}
