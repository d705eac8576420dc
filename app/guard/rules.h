// The guard's rules over time: pure functions of a fan's history (app/watch/history.h),
// what the user's file says of it (app/fan_config.h) and whether it was ever seen turning
// (app/fan_memory.h). guard_step turns them into alerts that start and end, with the
// hysteresis and the limit on notifications that keep a flapping fan from flooding the
// desktop; the sinks (app/guard/sinks.h) deliver what it decides.
//
// The conditions, each judged at the newest sample:
//   stopped   0 RPM that the device did not choose (not `stopped`), for at least the
//             stall time, on a fan seen turning before (in the memory or this run) and
//             not allowed to stop; or the driver's own fault: a failure
//   frozen    the same non-zero reading for `frozen_s` while the duty or the nearest
//             temperature moved, which a real tachometer never does: a warning
//   duty      the duty moved by at least 25 points and the speed by less than 10 %
//             within `follow_s`: the fan control does not work, a warning
//   hot       the nearest temperature at or above the file's max_temp_c (a warning) or
//             crit_temp_c (a failure)
// Readings above twice the channel's fanK_max, or beyond any plausible speed, are
// glitches: left out of every rule, and counted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/fan_config.h"
#include "app/watch/history.h"

enum class GuardCondition : uint8_t { kStopped, kFrozen, kIgnoresDuty, kHot };
enum class GuardLevel : uint8_t { kWarning, kFailure };

const char* guard_condition_name(GuardCondition condition);  // "stopped", "frozen", "duty", "hot"
const char* guard_level_name(GuardLevel level);              // "warning", "critical"

struct GuardTimes {
  double stall_s = kDefaultStallSeconds;
  double frozen_s = kDefaultFrozenSeconds;
  double follow_s = kDefaultFollowSeconds;
  // An alert ends once its condition has been clear this long: two samples at the
  // default interval and then some, so one stray reading neither ends nor restarts it.
  double clear_s = 10;
  // A condition that comes back on the same fan within this of its last notification
  // shows everywhere but raises no new notification.
  double renotify_s = 600;
};

// A fan's condition at the newest sample, as one rule found it.
struct GuardFinding {
  GuardCondition condition;
  GuardLevel level;
  std::string detail;  // "0 RPM for 6 s", "stuck at 1200 RPM for 60 s while the duty moved"
  // False while the condition has begun but not lasted long enough to raise an alert (a
  // fan at 0 for 2 s): it does not raise one, but an alert already raised is not clear.
  bool established = true;
};

// Whether `point` is a glitch for `record`'s channel (see above).
bool guard_point_is_glitch(const WatchPoint& point, const FanRecord& record);

// Every condition `fan` is in at its newest sample (established ones only unless
// `pending` too). `turned_before`: the memory says it turned. Pure: the same history
// gives the same findings.
std::vector<GuardFinding> guard_findings(const WatchFan& fan, const FanSettings& settings, bool turned_before,
                                         const GuardTimes& times, bool pending = false);

// One alert while it lasts.
struct GuardAlert {
  std::string fan_id;
  std::string label;  // the file's label, else the fan's own, else its id
  GuardCondition condition = GuardCondition::kStopped;
  GuardLevel level = GuardLevel::kWarning;
  std::string detail;
  double since_s = 0;        // engine time it was raised
  double clear_since_s = -1; // engine time its condition was first clear again; -1 while it holds
  bool notify = true;        // raised outside the renotify window: its notification goes out
  std::optional<double> rpm;
  std::optional<double> temp_c;
};

struct GuardEvent {
  enum class Kind : uint8_t { kRaised, kResolved } kind;
  GuardAlert alert;
};

// What the guard keeps between samples.
struct GuardState {
  std::vector<GuardAlert> active;
  std::map<std::string, double> last_notified_s;  // by fan id and condition
  std::map<std::string, uint64_t> glitches;       // by fan id, since the start
  std::map<std::string, double> judged_s;         // the newest point judged, by fan id
};

// What the user's file says of each fan, by id: settings_for on the record as its driver
// gives it (a section may select a fan by the label it then renames). A fan not in it
// has none.
using GuardSettings = std::map<std::string, FanSettings>;

// Judges every fan of `history` at engine time `now_s` and moves `state` on: a new
// condition raises an alert, a condition clear for `clear_s` resolves it. Returns what
// started and what ended, in that order.
std::vector<GuardEvent> guard_step(GuardState& state, const WatchHistory& history, const GuardSettings& settings,
                                   const std::set<std::string>& turned_before, const GuardTimes& times, double now_s);
