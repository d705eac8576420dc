// The fan check's rules: threshold ranges as monitoring plugins write them, which
// thresholds apply to which fan, and the status each fan and the whole run get.
// app/formats/plugin.h turns the outcome into the plugin's output.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/record.h"

// A plugin's exit status; the values are the statuses themselves.
enum class PluginStatus : uint8_t { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

const char* plugin_status_name(PluginStatus status);  // "OK", "WARNING", "CRITICAL", "UNKNOWN"

// The worse of two statuses: CRITICAL > WARNING > UNKNOWN > OK. A known problem outranks
// not knowing, so one unreadable fan never hides a failed one.
PluginStatus worse_status(PluginStatus a, PluginStatus b);

// A range "[@]START:END": "10" is 0..10, "10:" is 10 and up, "~:10" is up to 10, "10:20"
// and "@10:20" are 10..20. Both ends are inclusive. A value outside it raises the
// alert; with "@", a value inside it does.
struct Range {
  double start = 0;
  double end = 0;
  bool start_infinite = false;  // "~"
  bool end_infinite = false;    // nothing after ':'
  bool inside = false;          // "@"
  std::string text;             // as given, for the performance data
};

// Parses `text`; false, with why in `reason`, when it is not a range.
bool parse_range(std::string_view text, Range& range, std::string& reason);

// Whether `value` raises the range's alert.
bool range_alerts(const Range& range, double value);

struct Thresholds {
  std::optional<Range> warning;
  std::optional<Range> critical;
};

// Thresholds for the fans whose id or label matches `selector`, a shell glob.
struct FanRule {
  std::string selector;
  Thresholds thresholds;
};

enum class ZeroRpm : uint8_t {
  kAuto,   // a fan the device stopped on purpose, or an idle header, is fine
  kAlert,  // their 0 RPM is held to the thresholds like any speed
};

struct CheckRules {
  Thresholds all;                 // -w and -c: every fan without a rule of its own
  std::vector<FanRule> fan_rules; // --fan, in the order given: the last match wins
  std::vector<std::string> include;  // globs on id or label; none: every fan
  std::vector<std::string> exclude;
  std::optional<int64_t> expect;  // fewer fans than this (idle headers not counted) is CRITICAL
  std::vector<std::string> expect_fans;  // globs on id or label, each of which must match a chosen fan
  ZeroRpm zero_rpm = ZeroRpm::kAuto;
  // From the memory of fans that turned (app/fan_memory.h): a fan at 0 RPM that its
  // device did not stop is CRITICAL when it was seen turning before, alarm file or not.
  std::set<std::string> turned_before;  // fan ids
  std::set<std::string> may_stop;       // fan ids the user's file allows to stop
};

// One fan as the check judged it.
struct FanVerdict {
  FanRecord fan;
  PluginStatus status = PluginStatus::kOk;
  Thresholds thresholds;  // the ones that applied to it
  bool warning_from_driver = false;  // the warning is the driver's fanK_min, the owner gave none
  bool speed_judged = false;  // its speed was held to them (a reading, and not stopped on purpose under auto)
  std::string breach;     // the threshold its speed broke ("critical 1000:"), if any
  std::string problem;    // what is wrong, for a fan that is not OK ("fault", "912 RPM (critical 1000:)")
};

struct CheckOutcome {
  PluginStatus status = PluginStatus::kOk;
  std::vector<FanVerdict> fans;  // the fans chosen, in the order given
  // A problem of the run rather than of a fan ("no fan found", "3 fans expected").
  std::string problem;
};

// Whether `fan` is one the rules choose (--include, --exclude).
bool fan_chosen(const FanRecord& fan, const CheckRules& rules);

// The thresholds that hold for `fan`: the last --fan rule it matches, else -w and -c.
Thresholds thresholds_for(const FanRecord& fan, const CheckRules& rules);

// Judges every chosen fan of `fans` and the run as a whole; `errors` (what the survey
// could not read) give the reason when no fan was found. A survey that is not `complete`
// (a read did not return) is never OK, and a count of fans it falls short of is UNKNOWN.
CheckOutcome check_fans(const std::vector<FanRecord>& fans, const CheckRules& rules,
                        const std::vector<SurveyError>& errors = {}, bool complete = true);
