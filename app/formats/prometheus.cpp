#include "app/formats/prometheus.h"

#include <cmath>
#include <optional>

#include "app/fan_state.h"
#include "app/formats/values.h"
#include "xwin32/utf8.h"

namespace {

// A sample's value as text, or nothing when the fan has none to give. A plain function,
// so that the table is built at compile time rather than at every start.
using SampleValue = std::optional<std::string> (*)(const FanRecord&);

struct FanFamily {
  const char* name;
  const char* help;
  SampleValue value;
};

std::optional<std::string> integer(const std::optional<int64_t>& value) {
  if (!value) return std::nullopt;
  return format_integer(*value);
}

std::optional<std::string> boolean(const std::optional<bool>& value) {
  if (!value) return std::nullopt;
  return std::string(*value ? "1" : "0");
}

std::optional<std::string> ratio(const std::optional<double>& duty) {
  if (!duty) return std::nullopt;
  return format_decimal(*duty, 3);
}

// Every family is a gauge: each is a reading or a flag as it stands now, none counts.
constexpr FanFamily kFanFamilies[] = {
    {"ventolo_fan_rpm", "Fan speed read from the tachometer, in revolutions per minute.",
     [](const FanRecord& f) { return integer(f.rpm); }},
    {"ventolo_fan_min_rpm", "Lowest speed the chip accepts for the fan before it raises an alarm (fanK_min).",
     [](const FanRecord& f) { return integer(f.min_rpm); }},
    {"ventolo_fan_max_rpm", "Highest speed the chip gives for the fan (fanK_max).",
     [](const FanRecord& f) { return integer(f.max_rpm); }},
    {"ventolo_fan_target_rpm", "Speed the chip is asked to hold the fan at (fanK_target).",
     [](const FanRecord& f) { return integer(f.target_rpm); }},
    {"ventolo_fan_pwm_ratio", "Duty cycle the fan is driven with, as a fraction of full (pwmK / 255).",
     [](const FanRecord& f) { return ratio(fan_applied_duty(f)); }},
    {"ventolo_fan_alarm", "1 when the chip raises the fan's alarm (fanK_alarm or fanK_min_alarm), else 0.",
     [](const FanRecord& f) { return boolean(f.alarm); }},
    {"ventolo_fan_fault", "1 when the driver says the fan failed (fanK_fault), else 0.",
     [](const FanRecord& f) { return boolean(f.fault); }},
    {"ventolo_fan_pwm_enable", "The chip's speed control mode for the fan as read (pwmK_enable): 0 off (full "
     "speed), 1 set by hand, higher values the chip's automatic modes.",
     [](const FanRecord& f) { return integer(f.pwm_enable); }},
    {"ventolo_fan_enable", "0 when the fan's channel is disabled (fanK_enable), else 1.",
     [](const FanRecord& f) { return integer(f.fan_enable); }},
    {"ventolo_fan_zero_rpm", "1 when the graphics card's zero-RPM mode is on, so that it stops its fan while "
     "cool, else 0.",
     [](const FanRecord& f) { return boolean(f.zero_rpm); }},
};

const char kTempFamily[] = "ventolo_fan_temp_celsius";
const char kTempHelp[] =
    "The temperature of the fan's device that its report gives, in degrees Celsius; sensor and sensor_label "
    "name the tempK it was read from.";

const char kStateFamily[] = "ventolo_fan_state";
const char kStateHelp[] =
    "1 for the state the fan is in, 0 for the others: ok, fault, stopped (on purpose), stalled (should turn "
    "and does not), idle (0 RPM and nothing says why, as on a header with no fan), unreadable, asleep (its "
    "device is suspended and was not woken), timeout.";

std::string fan_labels(const FanRecord& fan) {
  std::string labels = "id=\"" + prometheus_label_value(fan.id) + "\"";
  labels += ",chip=\"" + prometheus_label_value(prometheus_chip_key(fan)) + "\"";
  labels += ",chip_name=\"" + prometheus_label_value(fan.chip) + "\"";
  labels += ",device=\"" + prometheus_label_value(fan.device) + "\"";
  labels += ",fan=\"" + prometheus_label_value(fan.channel) + "\"";
  labels += ",label=\"" + prometheus_label_value(fan.label.value_or("")) + "\"";
  return labels;
}

void family_head(std::string& out, const char* name, const char* help) {
  out += "# HELP ";
  (out += name) += ' ';
  (out += prometheus_help_text(help)) += '\n';
  out += "# TYPE ";
  (out += name) += " gauge\n";
}

// `text` as node_exporter cleans a name for its chip label: lower case, every character
// but a-z, 0-9, ':' and '_' made '_' (a character beyond ASCII, or a byte that is not
// UTF-8, as one), and '_' taken off both ends.
std::string node_exporter_clean(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(text.data() + i, text.size() - i);
      out += '_';
      i += n == 0 ? 1 : n;
      continue;
    }
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == ':' || lower == '_';
    out += kept ? lower : '_';
    ++i;
  }
  const size_t start = out.find_first_not_of('_');
  if (start == std::string::npos) return "";
  return out.substr(start, out.find_last_not_of('_') - start + 1);
}

}  // namespace

std::string prometheus_chip_key(const FanRecord& fan) {
  if (!fan.device.empty()) {
    // The device's own folder and the one that holds it. A device directly below
    // /sys/devices is recorded without that prefix, whose last folder is "devices".
    std::string_view path = fan.device;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string name = node_exporter_clean(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::string type;
    if (slash == std::string_view::npos) {
      type = "devices";
    } else {
      const std::string_view parent = path.substr(0, slash);
      const size_t above = parent.rfind('/');
      type = node_exporter_clean(above == std::string_view::npos ? parent : parent.substr(above + 1));
    }
    if (!name.empty()) return type.empty() ? name : type + "_" + name;
  }
  if (const std::string name = node_exporter_clean(fan.chip); !name.empty()) return name;
  return node_exporter_clean(fan.hwmon);
}

std::string prometheus_label_value(std::string_view text) {
  const std::string valid = utf8_or_replacement(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string prometheus_help_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string fans_prometheus(const std::vector<FanRecord>& fans, const SurveyFacts& facts) {
  std::vector<std::string> labels;
  labels.reserve(fans.size());
  for (const FanRecord& fan : fans) labels.push_back(fan_labels(fan));

  std::string out;
  // A family is written only with samples. The format allows HELP and TYPE alone, but
  // the parsers that read a textfile drop such a family on reading, so it would carry
  // nothing; a machine whose fans have no fanK_target simply has no such family.
  for (const FanFamily& family : kFanFamilies) {
    std::string samples;
    for (size_t i = 0; i < fans.size(); ++i) {
      if (const std::optional<std::string> value = family.value(fans[i])) {
        ((((samples += family.name) += '{') += labels[i]) += "} ") += *value + '\n';
      }
    }
    if (samples.empty()) continue;
    family_head(out, family.name, family.help);
    out += samples;
  }
  std::string temps;
  for (size_t i = 0; i < fans.size(); ++i) {
    const FanRecord& fan = fans[i];
    if (!fan.temp_c || !std::isfinite(*fan.temp_c)) continue;
    ((((temps += kTempFamily) += '{') += labels[i]) += ",sensor=\"") += prometheus_label_value(fan.temp_channel);
    ((temps += "\",sensor_label=\"") += prometheus_label_value(fan.temp_label.value_or(""))) += "\"} ";
    temps += format_decimal(*fan.temp_c, 3) + '\n';
  }
  if (!temps.empty()) {
    family_head(out, kTempFamily, kTempHelp);
    out += temps;
  }
  if (!fans.empty()) {
    family_head(out, kStateFamily, kStateHelp);
    for (size_t i = 0; i < fans.size(); ++i) {
      for (const FanStateName& state : kFanStates) {
        ((((out += kStateFamily) += '{') += labels[i]) += ",state=\"") += state.name;
        out += fans[i].state == state.state ? "\"} 1\n" : "\"} 0\n";
      }
    }
  }
  // Written on every machine, 0 included, so that a rule can count fans and absent()
  // tells a machine without fans from one whose file is missing.
  family_head(out, "ventolo_fans", "Fan inputs the survey found, whatever their state.");
  out += "ventolo_fans " + format_integer(static_cast<int64_t>(fans.size())) + '\n';
  family_head(out, "ventolo_survey_duration_seconds", "Time the survey of the fans took, in seconds.");
  out += "ventolo_survey_duration_seconds " +
         format_decimal(std::isfinite(facts.duration_s) && facts.duration_s > 0 ? facts.duration_s : 0, 6) + '\n';
  family_head(out, "ventolo_survey_success",
              "1 when every read of the survey returned before its deadline, 0 when some did not.");
  out += std::string("ventolo_survey_success ") + (facts.success ? "1" : "0") + '\n';
  return out;
}
