/*
 * Judges the watched fans from the rings of their recent points and turns what it finds into
 * alerts that begin and end. Four finders look back from the newest point, each for one condition,
 * and keep nothing between calls; what lasts is in GuardState. guard_step collects their findings
 * through guard_findings and matches them with state.active. Only an established finding raises an
 * alert, while one still building up merely keeps a raised alert from ending. Alerts end by
 * elapsed time, so guard_step must be called again and again with a now_s that does not go back.
 */
#include "app/guard/rules.h"

#include <algorithm>
#include <cmath>

#include "app/fan_memory.h"
#include "app/fmt.h"

namespace {

// A duty change the fan must follow, and how much speed following is.
constexpr double kDutyStep = 0.25;
// Measured from the speed before the step: after 1000 RPM, anything from 900 to 1100 RPM counts as
// not following.
constexpr double kFollowFraction = 0.10;
// What "moved" means for a frozen reading: more than a PWM step or a sensor's noise.
constexpr double kDutyMoved = 0.05;
constexpr double kTempMoved = 2.0;

// A reading of 0 RPM is usable too; callers that need a turning fan test the speed themselves.
bool usable(const WatchPoint& point, const FanRecord& record) {
  return point.present && point.has_rpm() && !guard_point_is_glitch(point, record);
}

// 0 RPM the device did not choose, or the driver's own fault.
bool stopped_point(const WatchPoint& point, const FanRecord& record, bool may_stop) {
  // The fault test comes before may_stop, so a fan that is allowed to stand still is still
  // reported when its driver says it failed.
  if (!point.present) return false;
  if (point.state == FanState::kFault) return true;
  return !may_stop && usable(point, record) && point.rpm == 0 && point.state != FanState::kStopped;
}

// A point that says nothing either way: missing, unreadable, timed out, a glitch.
bool silent(const WatchPoint& point, const FanRecord& record) {
  return point.state != FanState::kFault && !usable(point, record);
}

std::string seconds_text(double seconds) { return fmt("%.0f s", std::max(0.0, seconds)); }

// Measures how long the fan has been stopped, back from the newest point. With 1200 RPM at 10 s, 0
// at 20 s, no reading at 30 s and 0 at 40 s, `since` goes back to 20 and `lasted` is 20. If the
// newest point itself says nothing there is no finding, and guard_step starts the clearing wait of
// a raised alert.
std::optional<GuardFinding> stopped_finding(const WatchFan& fan, const FanSettings& settings, bool turned_before,
                                            const GuardTimes& times) {
  const WatchRing& ring = fan.ring;
  const WatchPoint& newest = ring.newest();
  if (!stopped_point(newest, fan.record, settings.may_stop)) return std::nullopt;
  double since = newest.time_s;
  bool turned = turned_before;
  size_t i = ring.size();
  // The run of stopped points that ends at the newest; readings that say nothing neither
  // end it nor extend it.
  while (i-- > 0) {
    const WatchPoint& point = ring.at(i);
    if (stopped_point(point, fan.record, settings.may_stop)) {
      since = point.time_s;
    } else if (!silent(point, fan.record)) {
      break;
    }
  }
  // The ring holds only recent points, so a fan that stopped long ago may show no turning in it;
  // turned_before carries that knowledge in from the caller.
  for (size_t k = 0; k < ring.size() && !turned; ++k) {
    const WatchPoint& point = ring.at(k);
    turned = usable(point, fan.record) && point.rpm > 0;
  }
  const bool fault = newest.state == FanState::kFault;
  // A header never seen turning has nothing connected: its 0 is no news.
  if (!fault && !turned) return std::nullopt;
  const double lasted = newest.time_s - since;
  std::string detail = fault ? "the driver reports a fault" : "0 RPM for " + seconds_text(lasted);
  if (!fault && newest.has_duty()) detail += fmt(", driven at %.0f %%", newest.duty * 100.0);
  // A fault has to last stall_s like a standstill does; until then it is returned as not
  // established.
  return GuardFinding{GuardCondition::kStopped, GuardLevel::kFailure, detail, lasted >= times.stall_s};
}

std::optional<GuardFinding> frozen_finding(const WatchFan& fan, const GuardTimes& times) {
  const WatchRing& ring = fan.ring;
  const WatchPoint& newest = ring.newest();
  if (!usable(newest, fan.record) || newest.rpm <= 0) return std::nullopt;
  double since = newest.time_s;
  // The infinities make each range start empty. If no point of the run has a duty, the difference
  // below is minus infinity and fails its test, and the same goes for the temperature.
  float duty_min = INFINITY, duty_max = -INFINITY, temp_min = INFINITY, temp_max = -INFINITY;
  size_t i = ring.size();
  while (i-- > 0) {
    const WatchPoint& point = ring.at(i);
    if (!usable(point, fan.record)) continue;
    // The comparison is exact: a reading that differs by a single RPM ends the run, while unusable
    // points are passed over.
    if (point.rpm != newest.rpm) break;
    since = point.time_s;
    if (point.has_duty()) duty_min = std::min(duty_min, point.duty), duty_max = std::max(duty_max, point.duty);
    if (point.has_temp()) temp_min = std::min(temp_min, point.temp_c), temp_max = std::max(temp_max, point.temp_c);
  }
  const double lasted = newest.time_s - since;
  // Right after the speed changes, the newest point stands alone in its run and gives no finding,
  // which lets a raised alert begin to clear.
  if (lasted <= 0) return std::nullopt;
  std::string why;
  if (duty_max - duty_min >= kDutyMoved) {
    why = fmt("the duty moved %.0f points", (duty_max - duty_min) * 100.0);
  } else if (temp_max - temp_min >= kTempMoved) {
    why = fmt("the temperature moved %.1f \xC2\xB0""C", temp_max - temp_min);
  }
  // The same reading twice keeps a frozen alert from ending; only a long run while
  // something moved raises one.
  const bool established = lasted >= times.frozen_s && !why.empty();
  // When nothing moved, the text has nothing after "while". guard_step takes a detail only from an
  // established finding, so that text does not reach an alert.
  return GuardFinding{GuardCondition::kFrozen, GuardLevel::kWarning,
                      fmt("stuck at %.0f RPM for %s while %s", newest.rpm, seconds_text(lasted).c_str(), why.c_str()),
                      established};
}

// The duty stepped at some point A, at least `follow_s` ago, away from where it was just
// before (P) and stayed away, while the speed stayed within 10 % of P's.
std::optional<GuardFinding> duty_finding(const WatchFan& fan, const GuardTimes& times) {
  // Walks back from the newest point and tries each earlier one as P, against the ranges of duty
  // and speed over all judged points after it. P joins those ranges only after its own test.
  const WatchRing& ring = fan.ring;
  const WatchPoint& newest = ring.newest();
  const auto judged = [&](const WatchPoint& point) {
    return usable(point, fan.record) && point.has_duty() && point.state != FanState::kStopped;
  };
  if (!judged(newest)) return std::nullopt;
  float duty_min = newest.duty, duty_max = newest.duty, rpm_min = newest.rpm, rpm_max = newest.rpm;
  double step_s = newest.time_s;  // time of the oldest point after P
  size_t i = ring.size() - 1;
  while (i-- > 0) {
    const WatchPoint& point = ring.at(i);
    if (!point.present || !point.has_rpm()) continue;  // a gap
    if (!judged(point)) break;  // the device stopped the fan: what came before is another story
    const bool followed_long_enough = newest.time_s - step_s >= times.follow_s;
    // Comparing with the whole later range is what proves that the duty stayed away. For 30 % then
    // 80 %, P's 0.30 is below 0.80 - 0.25 = 0.55 and counts; for 30 %, 80 %, 35 % the range is
    // 0.35 to 0.80 and P does not.
    const bool stepped = point.duty <= duty_min - kDutyStep || point.duty >= duty_max + kDutyStep;
    const bool speed_held = rpm_max <= point.rpm * (1 + kFollowFraction) && rpm_min >= point.rpm * (1 - kFollowFraction);
    // Without the last test, a fan at 0 RPM before and after the step would count as holding its
    // speed; standstill is left to stopped_finding.
    if (followed_long_enough && stepped && speed_held && std::max(point.rpm, rpm_max) > 0) {
      // The end of the later range nearest to P, so the text gives the smallest step that was
      // held.
      const float to = point.duty <= duty_min - kDutyStep ? duty_min : duty_max;
      return GuardFinding{GuardCondition::kIgnoresDuty, GuardLevel::kWarning,
                          fmt("duty %.0f %% to %.0f %% but the speed stayed near %.0f RPM", point.duty * 100.0,
                              to * 100.0, point.rpm)};
    }
    duty_min = std::min(duty_min, point.duty);
    duty_max = std::max(duty_max, point.duty);
    rpm_min = std::min(rpm_min, point.rpm);
    rpm_max = std::max(rpm_max, point.rpm);
    step_s = point.time_s;
    // Once the speed has moved by more than the band, no earlier point can show a fan
    // that did not follow.
    if (rpm_max > rpm_min * (1 + kFollowFraction) / (1 - kFollowFraction) + 1) break;
  }
  return std::nullopt;
}

// A limit the driver gives only counts when it is one: some chips report 0 or an
// absurd value for a limit nobody set.
std::optional<double> sane_limit(const std::optional<double>& limit) {
  // Limits from the settings do not pass through here and count as they are written.
  if (!limit || !std::isfinite(*limit) || *limit <= 0 || *limit > 250) return std::nullopt;
  return limit;
}

// Looks at the newest point alone and needs no speed, so a fan whose tachometer gives nothing is
// still judged by its temperature.
std::optional<GuardFinding> hot_finding(const WatchFan& fan, const FanSettings& settings) {
  const WatchPoint& newest = fan.ring.newest();
  if (!newest.present || !newest.has_temp()) return std::nullopt;
  const double temp = newest.temp_c;
  // The file's limits win over the driver's.
  const std::optional<double> crit = settings.crit_temp_c ? settings.crit_temp_c : sane_limit(fan.record.temp_crit_c);
  const std::optional<double> max = settings.max_temp_c ? settings.max_temp_c : sane_limit(fan.record.temp_max_c);
  const char* crit_whose = settings.crit_temp_c ? "its critical" : "the driver's critical";
  const char* max_whose = settings.max_temp_c ? "its limit" : "the driver's limit";
  // The critical limit is tried first: with limits of 80 and 95, a reading of 95 is a failure, not
  // a warning.
  if (crit && temp >= *crit) {
    return GuardFinding{GuardCondition::kHot, GuardLevel::kFailure,
                        fmt("%.1f \xC2\xB0""C, at or above %s %.1f \xC2\xB0""C", temp, crit_whose, *crit)};
  }
  if (max && temp >= *max) {
    return GuardFinding{GuardCondition::kHot, GuardLevel::kWarning,
                        fmt("%.1f \xC2\xB0""C, at or above %s %.1f \xC2\xB0""C", temp, max_whose, *max)};
  }
  return std::nullopt;
}

// Identifies one condition of one fan, both in `holding` and in last_notified_s. The condition
// names must therefore differ, or two conditions would share their clearing and their notification
// times.
std::string alert_key(const std::string& id, GuardCondition condition) {
  return id + "\n" + guard_condition_name(condition);
}

}  // namespace

const char* guard_condition_name(GuardCondition condition) {
  switch (condition) {
    case GuardCondition::kStopped: return "stopped";
    case GuardCondition::kFrozen: return "frozen";
    case GuardCondition::kIgnoresDuty: return "duty";
    case GuardCondition::kHot: return "hot";
  }
  return "unknown";
}

const char* guard_level_name(GuardLevel level) { return level == GuardLevel::kFailure ? "critical" : "warning"; }

bool guard_point_is_glitch(const WatchPoint& point, const FanRecord& record) {
  if (!point.has_rpm()) return false;
  // With a maximum of 2000 RPM, 4000 still passes and 4001 is a glitch. A maximum of 0 counts as
  // none given and falls through to the fixed bound.
  if (record.max_rpm && *record.max_rpm > 0) return point.rpm > 2.0 * static_cast<double>(*record.max_rpm);
  return point.rpm > static_cast<double>(kImplausibleRpm);
}

std::vector<GuardFinding> guard_findings(const WatchFan& fan, const FanSettings& settings, bool turned_before,
                                         const GuardTimes& times, bool pending) {
  std::vector<GuardFinding> findings;
  // A hidden fan yields no findings, so an alert raised before it was hidden runs through the
  // clearing wait and then resolves.
  if (fan.ring.empty() || settings.hide) return findings;
  for (const std::optional<GuardFinding>& found :
       {stopped_finding(fan, settings, turned_before, times), frozen_finding(fan, times), duty_finding(fan, times),
        hot_finding(fan, settings)}) {
    if (found && (found->established || pending)) findings.push_back(*found);
  }
  return findings;
}

std::vector<GuardEvent> guard_step(GuardState& state, const WatchHistory& history, const GuardSettings& settings_by_id,
                                   const std::set<std::string>& turned_before, const GuardTimes& times, double now_s) {
  std::vector<GuardEvent> raised, resolved;
  std::set<std::string> holding;  // keys of the conditions found now
  for (const WatchFan& fan : history.fans) {
    if (fan.ring.empty()) continue;
    const WatchPoint& newest = fan.ring.newest();
    auto judged = state.judged_s.find(fan.id);
    // The same point can be seen by several calls; comparing times before judged_s is overwritten
    // counts each glitch once.
    const bool new_point = judged == state.judged_s.end() || newest.time_s > judged->second;
    state.judged_s[fan.id] = newest.time_s;
    if (new_point && guard_point_is_glitch(newest, fan.record)) ++state.glitches[fan.id];

    const auto found = settings_by_id.find(fan.id);
    const FanSettings settings = found != settings_by_id.end() ? found->second : FanSettings{};
    // Passing true for `pending` also brings the findings not yet established, which the branch
    // for active alerts needs.
    for (const GuardFinding& finding : guard_findings(fan, settings, turned_before.count(fan.id) != 0, times, true)) {
      const std::string key = alert_key(fan.id, finding.condition);
      auto active = std::find_if(state.active.begin(), state.active.end(), [&](const GuardAlert& alert) {
        return alert.fan_id == fan.id && alert.condition == finding.condition;
      });
      if (active != state.active.end()) {
        holding.insert(key);
        if (finding.established) active->detail = finding.detail;
        // The level does not drop while the alert lasts: one raised to failure stays there even if
        // later findings are warnings.
        active->level = std::max(active->level, finding.level);
        active->clear_since_s = -1;
        continue;
      }
      if (!finding.established) continue;
      holding.insert(key);
      GuardAlert alert;
      alert.fan_id = fan.id;
      alert.label = settings.label ? *settings.label : fan.record.label ? *fan.record.label : fan.id;
      alert.condition = finding.condition;
      alert.level = finding.level;
      alert.detail = finding.detail;
      // This is when the alert was raised, not when the condition began, which was earlier by the
      // time it took to become established.
      alert.since_s = now_s;
      if (newest.has_rpm()) alert.rpm = newest.rpm;
      if (newest.has_temp()) alert.temp_c = newest.temp_c;
      const auto last = state.last_notified_s.find(key);
      // An alert that returns too soon is still raised, but with notify false, and the stored time
      // stays. With renotify_s at 600 and a notification at 1000, a return at 1300 is quiet and
      // one at 1600 notifies.
      alert.notify = last == state.last_notified_s.end() || now_s - last->second >= times.renotify_s;
      if (alert.notify) state.last_notified_s[key] = now_s;
      state.active.push_back(alert);
      raised.push_back({GuardEvent::Kind::kRaised, alert});
    }
  }
  for (auto it = state.active.begin(); it != state.active.end();) {
    if (holding.count(alert_key(it->fan_id, it->condition)) != 0) {
      ++it;
      continue;
    }
    // A negative value means that no clearing wait is running, so now_s must not be negative.
    if (it->clear_since_s < 0) it->clear_since_s = now_s;
    // The absence must be unbroken. With clear_s at 60, a condition gone at 100, back at 130 and
    // gone again at 140 resolves at 200, not at 160.
    if (now_s - it->clear_since_s < times.clear_s) {
      ++it;
      continue;
    }
    // Copied because the entry is erased below. The copy keeps notify as set at raising, and keeps
    // the old readings if the fan has left the history or has no points.
    GuardAlert ended = *it;
    if (const WatchFan* fan = history.find(ended.fan_id); fan != nullptr && !fan->ring.empty()) {
      const WatchPoint& newest = fan->ring.newest();
      ended.rpm = newest.has_rpm() ? std::optional<double>(newest.rpm) : std::nullopt;
      ended.temp_c = newest.has_temp() ? std::optional<double>(newest.temp_c) : std::nullopt;
    }
    resolved.push_back({GuardEvent::Kind::kResolved, ended});
    it = state.active.erase(it);
  }
  // Events come out with all raised alerts first, then the resolved ones.
  raised.insert(raised.end(), resolved.begin(), resolved.end());
  return raised;
}
