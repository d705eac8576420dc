#include "app/formats/plugin.h"

#include <vector>

#include "app/fan_state.h"
#include "app/formats/values.h"

namespace {

// Monitoring engines group a service's output under its name; this is the check's.
const char kService[] = "FANS";

// Why a stalled fan should be turning, in brackets; the alarm is said with every state.
std::string stall_evidence_text(const FanRecord& fan) {
  switch (fan_stall_evidence(fan_channel_values(fan))) {
    case StallEvidence::kSetDuty:
      if (const std::optional<double> duty = fan_applied_duty(fan))
        return " (driven at " + format_integer(static_cast<int64_t>(*duty * 100 + 0.5)) + " %)";
      return "";
    case StallEvidence::kMinimum: return " (its driver's minimum is " + format_integer(fan.min_rpm.value_or(0)) + " RPM)";
    case StallEvidence::kTarget: return " (its target is " + format_integer(fan.target_rpm.value_or(0)) + " RPM)";
    case StallEvidence::kAlarm:
    case StallEvidence::kNone: return "";
  }
  return "";
}

std::string fan_detail(const FanVerdict& verdict) {
  const FanRecord& fan = verdict.fan;
  std::string detail;
  switch (fan.state) {
    case FanState::kOk: detail = format_integer(fan.rpm.value_or(0)) + " RPM"; break;
    case FanState::kStopped: detail = "0 RPM, stopped by its device"; break;
    case FanState::kStalled: detail = "0 RPM, stalled" + stall_evidence_text(fan); break;
    case FanState::kIdle: detail = "0 RPM, idle (nothing says it should turn, as on a header with no fan)"; break;
    case FanState::kFault: detail = "fault"; break;
    case FanState::kUnreadable: detail = "unreadable"; break;
    case FanState::kAsleep: detail = "asleep (its device is suspended and was not woken)"; break;
    case FanState::kTimeout: detail = "timeout"; break;
  }
  if (!fan.reason.empty()) detail += ": " + fan.reason;
  if (!verdict.breach.empty()) detail += " (" + verdict.breach + ")";
  if (fan.alarm.value_or(false)) detail += ", alarm raised";
  return plugin_text(detail);
}

std::string range_text(const std::optional<Range>& range) { return range ? range->text : ""; }

// A writer that makes metric paths of the labels (Icinga's Graphite writer) splits
// them at dots, which a PCI address in an id holds.
std::string dotless(std::string label) {
  for (char& c : label)
    if (c == '.') c = '_';
  return label;
}

std::string fan_perfdata(const FanVerdict& verdict, const PluginStyle& style) {
  const FanRecord& fan = verdict.fan;
  const std::string value = fan.rpm ? format_integer(*fan.rpm) : "U";
  const std::string max = fan.max_rpm ? format_integer(*fan.max_rpm) : "";
  return perfdata_item(style.dotless_labels ? dotless(fan.id) : fan.id, value, range_text(verdict.thresholds.warning),
                       range_text(verdict.thresholds.critical), "0", max);
}

// The fans whose status is not OK, worst first and otherwise in order.
std::string fans_at_fault(const CheckOutcome& outcome) {
  std::string text;
  for (const PluginStatus status : {PluginStatus::kCritical, PluginStatus::kWarning, PluginStatus::kUnknown}) {
    for (const FanVerdict& verdict : outcome.fans) {
      if (verdict.status != status) continue;
      if (!text.empty()) text += ", ";
      text += plugin_text(verdict.fan.id + " " + verdict.problem);
    }
  }
  return text;
}

std::string summary(const CheckOutcome& outcome) {
  const size_t count = outcome.fans.size();
  std::string text = format_integer(static_cast<int64_t>(count)) + (count == 1 ? " fan" : " fans");
  // The lowest speed that means something: a fan stopped on purpose reads 0 and says
  // nothing about the others; it is named only when no fan has a judged speed.
  const FanVerdict* lowest = nullptr;
  for (const bool judged_only : {true, false}) {
    for (const FanVerdict& verdict : outcome.fans) {
      if (!verdict.fan.rpm || (judged_only && !verdict.speed_judged)) continue;
      if (lowest == nullptr || *verdict.fan.rpm < *lowest->fan.rpm) lowest = &verdict;
    }
    if (lowest != nullptr) break;
  }
  if (lowest != nullptr) {
    text += ", lowest " + plugin_text(lowest->fan.id) + " " + format_integer(*lowest->fan.rpm) + " RPM";
  } else if (count > 0) {
    text += ", none with a speed";
  }
  return text;
}

}  // namespace

std::string plugin_text(std::string_view text) {
  const std::string valid = utf8_or_replacement(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    // A C1 control (U+0080 to U+009F, C2 80 to C2 9F) acts on terminals and web views
    // as an ESC sequence would.
    if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else if (c < 0x20 || c == 0x7F || c == '|' || c == ';') {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string perfdata_item(std::string_view label, const std::string& value, const std::string& warn,
                          const std::string& crit, const std::string& min, const std::string& max) {
  std::string item = "'";
  for (const char c : plugin_text(label)) {
    if (c == '\'') item += "''";
    else item += c;
  }
  item += "'=" + value;
  // Trailing empty fields may be left out; the ones before a filled one may not.
  const std::string fields[] = {warn, crit, min, max};
  size_t filled = 0;
  for (size_t i = 0; i < std::size(fields); ++i)
    if (!fields[i].empty()) filled = i + 1;
  for (size_t i = 0; i < filled; ++i) (item += ';') += fields[i];
  return item;
}

std::string plugin_output(const CheckOutcome& outcome, const PluginStyle& style) {
  // The parts are set apart by " - ": Nagios turns every ';' of a plugin's text into ':',
  // which would make "unreadable; 2 fans" read as "unreadable: 2 fans".
  std::string first = std::string(kService) + " " + plugin_status_name(outcome.status) + " - ";
  const std::string faults = outcome.status == PluginStatus::kOk ? "" : fans_at_fault(outcome);
  if (!faults.empty()) first += faults + " - ";
  if (!outcome.problem.empty()) {
    first += plugin_text(outcome.problem);
    if (!outcome.fans.empty()) first += " - " + summary(outcome);
  } else {
    first += summary(outcome);
  }

  std::string perfdata;
  for (const FanVerdict& verdict : outcome.fans) {
    if (verdict.fan.state == FanState::kAsleep) continue;
    if (!perfdata.empty()) perfdata += ' ';
    perfdata += fan_perfdata(verdict, style);
  }
  std::string out = first;
  if (!perfdata.empty()) out += " | " + perfdata;
  out += '\n';
  for (const FanVerdict& verdict : outcome.fans) {
    out += std::string("[") + plugin_status_name(verdict.status) + "] " + plugin_text(verdict.fan.id);
    if (verdict.fan.label) out += " (" + plugin_text(*verdict.fan.label) + ")";
    out += ": " + fan_detail(verdict) + '\n';
  }
  return out;
}

std::string plugin_unknown(std::string_view reason) {
  return std::string(kService) + " UNKNOWN - " + plugin_text(reason) + '\n';
}
