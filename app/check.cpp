#include "app/check.h"

#include <fnmatch.h>

#include <cmath>

#include "app/formats/values.h"

namespace {

// Lower ranks are better; a run takes the highest of its fans.
int status_rank(PluginStatus status) {
  switch (status) {
    case PluginStatus::kOk: return 0;
    case PluginStatus::kUnknown: return 1;
    case PluginStatus::kWarning: return 2;
    case PluginStatus::kCritical: return 3;
  }
  return 1;
}

bool glob_matches(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool fan_matches(const std::string& glob, const FanRecord& fan) {
  return glob_matches(glob, fan.id) || (fan.label && glob_matches(glob, *fan.label));
}

PluginStatus state_status(FanState state) {
  switch (state) {
    case FanState::kFault:
    case FanState::kStalled: return PluginStatus::kCritical;
    case FanState::kUnreadable:
    case FanState::kTimeout: return PluginStatus::kUnknown;
    // A fan at 0 RPM with nothing to say it should turn is most often a header with no
    // fan on it: every board lists all of its own. --expect counts the fans that are
    // there, and so catches one of them that dies without a word from its chip.
    case FanState::kIdle:
    case FanState::kOk:
    case FanState::kStopped:
    case FanState::kAsleep: return PluginStatus::kOk;
  }
  return PluginStatus::kUnknown;
}

std::string plural_fans(size_t n) { return format_integer(static_cast<int64_t>(n)) + (n == 1 ? " fan" : " fans"); }

void add_problem(std::string& problems, const std::string& problem) {
  if (!problems.empty()) problems += ", ";
  problems += problem;
}

FanVerdict judge(const FanRecord& fan, const CheckRules& rules) {
  FanVerdict verdict;
  verdict.fan = fan;
  verdict.status = state_status(fan.state);
  verdict.thresholds = thresholds_for(fan, rules);
  // Where the owner gave the fan no warning, the minimum its driver holds it to is one.
  if (!verdict.thresholds.warning && fan.min_rpm && *fan.min_rpm > 0) {
    Range minimum;
    minimum.start = static_cast<double>(*fan.min_rpm);
    minimum.end_infinite = true;
    minimum.text = format_integer(*fan.min_rpm) + ":";
    verdict.thresholds.warning = minimum;
    verdict.warning_from_driver = true;
  }
  if (fan.rpm == 0 && fan.state != FanState::kStopped) {
    // 0 RPM that the device did not choose: a fan the owner allows to stop raises
    // nothing; one seen turning before has stopped, whether its chip has an alarm file
    // or not.
    const bool turned = rules.turned_before.count(fan.id) != 0;
    if (rules.may_stop.count(fan.id) != 0) {
      verdict.status = PluginStatus::kOk;
      verdict.thresholds = {};
      verdict.warning_from_driver = false;
      return verdict;
    }
    if (turned) {
      verdict.status = PluginStatus::kCritical;
      verdict.problem = "stopped, seen turning before";
    }
  }
  if (verdict.status != PluginStatus::kOk && verdict.problem.empty()) verdict.problem = fan_state_name(fan.state);

  // The speed is held to the thresholds when it means what it says: a fan the device
  // stopped on purpose, or an idle header, reads 0 without anything being wrong, unless
  // asked otherwise.
  const bool at_rest = fan.state == FanState::kStopped || fan.state == FanState::kIdle;
  verdict.speed_judged = fan.rpm && (fan.state == FanState::kOk || (at_rest && rules.zero_rpm == ZeroRpm::kAlert));
  if (verdict.speed_judged) {
    const double rpm = static_cast<double>(*fan.rpm);
    const Thresholds& t = verdict.thresholds;
    const Range* hit = nullptr;
    const char* which = "";
    PluginStatus level = PluginStatus::kOk;
    if (t.critical && range_alerts(*t.critical, rpm)) {
      hit = &*t.critical;
      which = "critical";
      level = PluginStatus::kCritical;
    } else if (t.warning && range_alerts(*t.warning, rpm)) {
      hit = &*t.warning;
      which = "warning";
      level = PluginStatus::kWarning;
    }
    if (hit != nullptr) {
      verdict.status = worse_status(verdict.status, level);
      verdict.breach = std::string(which) + " " + hit->text;
      if (hit == &*t.warning && verdict.warning_from_driver) verdict.breach += ", the driver's minimum";
      add_problem(verdict.problem, format_integer(*fan.rpm) + " RPM (" + verdict.breach + ")");
    }
  }
  if (fan.alarm.value_or(false)) {
    verdict.status = worse_status(verdict.status, PluginStatus::kWarning);
    add_problem(verdict.problem, "alarm");
  }
  return verdict;
}

}  // namespace

const char* plugin_status_name(PluginStatus status) {
  switch (status) {
    case PluginStatus::kOk: return "OK";
    case PluginStatus::kWarning: return "WARNING";
    case PluginStatus::kCritical: return "CRITICAL";
    case PluginStatus::kUnknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

PluginStatus worse_status(PluginStatus a, PluginStatus b) { return status_rank(b) > status_rank(a) ? b : a; }

bool parse_range(std::string_view text, Range& range, std::string& reason) {
  Range parsed;
  parsed.text = std::string(text);
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == '@') {
    parsed.inside = true;
    rest.remove_prefix(1);
  }
  const size_t colon = rest.find(':');
  std::string_view start_text, end_text = rest;
  if (colon != std::string_view::npos) {
    start_text = rest.substr(0, colon);
    end_text = rest.substr(colon + 1);
    if (start_text == "~") {
      parsed.start_infinite = true;
    } else if (!parse_decimal(start_text, parsed.start)) {
      reason = "the start of a range is a number or ~";
      return false;
    }
    if (end_text.empty()) parsed.end_infinite = true;
  }
  if (!parsed.end_infinite && !parse_decimal(end_text, parsed.end)) {
    reason = colon == std::string_view::npos ? "a range is [@]START:END, or END alone"
                                             : "the end of a range is a number, or nothing for no end";
    return false;
  }
  if (!parsed.start_infinite && !parsed.end_infinite && parsed.start > parsed.end) {
    reason = "the start of a range is greater than its end";
    return false;
  }
  range = std::move(parsed);
  return true;
}

bool range_alerts(const Range& range, double value) {
  const bool below = !range.start_infinite && value < range.start;
  const bool above = !range.end_infinite && value > range.end;
  const bool outside = below || above;
  return range.inside ? !outside : outside;
}

bool fan_chosen(const FanRecord& fan, const CheckRules& rules) {
  bool chosen = rules.include.empty();
  for (const std::string& glob : rules.include) chosen = chosen || fan_matches(glob, fan);
  for (const std::string& glob : rules.exclude) chosen = chosen && !fan_matches(glob, fan);
  return chosen;
}

Thresholds thresholds_for(const FanRecord& fan, const CheckRules& rules) {
  for (auto rule = rules.fan_rules.rbegin(); rule != rules.fan_rules.rend(); ++rule) {
    if (fan_matches(rule->selector, fan)) return rule->thresholds;
  }
  return rules.all;
}

CheckOutcome check_fans(const std::vector<FanRecord>& fans, const CheckRules& rules,
                        const std::vector<SurveyError>& errors, bool complete) {
  CheckOutcome outcome;
  for (const FanRecord& fan : fans) {
    if (!fan_chosen(fan, rules)) continue;
    outcome.fans.push_back(judge(fan, rules));
    outcome.status = worse_status(outcome.status, outcome.fans.back().status);
  }
  const size_t count = outcome.fans.size();
  for (const std::string& glob : rules.expect_fans) {
    bool found = false;
    for (const FanVerdict& verdict : outcome.fans) found = found || fan_matches(glob, verdict.fan);
    if (found) continue;
    outcome.status = worse_status(outcome.status, PluginStatus::kCritical);
    add_problem(outcome.problem, glob + " expected");
  }
  size_t present = 0;  // the fans that are there: an idle header may have none
  for (const FanVerdict& verdict : outcome.fans) present += verdict.fan.state != FanState::kIdle ? 1 : 0;
  if (rules.expect && static_cast<int64_t>(present) < *rules.expect) {
    // Fans the owner counts on are missing: that is a failure, not a doubt, unless a chip
    // that did not answer may hold them.
    outcome.status = worse_status(outcome.status, complete ? PluginStatus::kCritical : PluginStatus::kUnknown);
    add_problem(outcome.problem, plural_fans(static_cast<size_t>(*rules.expect)) + " expected");
  } else if (count == 0 && !rules.expect && rules.expect_fans.empty()) {
    // Nothing to judge: saying OK would hide a missing driver or a mistyped --include.
    outcome.status = PluginStatus::kUnknown;
    if (!fans.empty()) {
      outcome.problem = "no fan matches --include and --exclude (" + plural_fans(fans.size()) + " found)";
    } else {
      outcome.problem = "no fan found";
      if (!errors.empty()) outcome.problem += " (" + errors.front().path + ": " + errors.front().reason + ")";
    }
  }
  if (!complete) {
    // What a chip that did not answer holds is not known to be fine: at best UNKNOWN. A
    // chip stuck before it listed its fans shows none, so the run says which it was.
    outcome.status = worse_status(outcome.status, PluginStatus::kUnknown);
    bool said = false;
    for (const FanVerdict& verdict : outcome.fans) said = said || verdict.fan.state == FanState::kTimeout;
    if (!said) {
      for (const SurveyError& error : errors) {
        if (error.path.find("_input") != std::string::npos) continue;
        add_problem(outcome.problem, "no answer from " + error.path);
        break;
      }
    }
  }
  return outcome;
}
