#include "app/guard/watch_alerts.h"

#include <memory>

#include "app/fan_memory.h"

namespace {

// What the judge keeps between samples; the engine's thread alone touches it.
struct Judging {
  FanConfig config;
  GuardTimes times;
  std::set<std::string> turned;
  GuardSettings settings;  // by fan id, from its driver's record
  GuardState state;
  GuardEventsSink on_events;
};

}  // namespace

std::string alert_banner(const GuardAlert& alert) {
  const std::string name = alert.label == alert.fan_id ? alert.fan_id : alert.label + " (" + alert.fan_id + ")";
  return std::string(guard_level_name(alert.level)) + ": " + name + " " + guard_condition_name(alert.condition) + ": " +
         alert.detail;
}

void guard_watch(WatchEngine& engine, const FanConfig& config, std::set<std::string> turned, GuardEventsSink on_events) {
  auto judging = std::make_shared<Judging>();
  judging->config = config;
  judging->times.stall_s = config.stall_seconds;
  judging->times.frozen_s = config.frozen_seconds;
  judging->times.follow_s = config.follow_seconds;
  judging->turned = std::move(turned);
  judging->on_events = std::move(on_events);
  // Every consumer sees the fans as json does. The settings are taken from the driver's
  // records first, since a section may select a fan by the label it renames; a fan of a
  // slow chip that is not read keeps those of its last read. A hidden fan is in no
  // history, so it is never judged, as the check leaves it out.
  watch_show(engine, [judging](std::vector<FanRecord> fans) {
    if (judging->config.sections.empty()) return fans;
    for (const FanRecord& fan : fans) judging->settings[fan.id] = settings_for(judging->config, fan);
    return apply_fan_config(judging->config, std::move(fans));
  });
  watch_judge(engine, [judging](const WatchSample& sample, WatchHistory& history) {
    for (const FanRecord& fan : sample.fans)
      if (fan.rpm && *fan.rpm > 0 && !rpm_is_glitch(fan)) judging->turned.insert(fan.id);
    const std::vector<GuardEvent> events =
        guard_step(judging->state, history, judging->settings, judging->turned, judging->times, sample.time_s);
    history.alerts.clear();
    for (const GuardAlert& alert : judging->state.active) history.alerts.push_back(alert_banner(alert));
    if (judging->on_events) judging->on_events(sample, events, judging->state.active);
  });
}
