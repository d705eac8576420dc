// Hand-made fan records and the readers that hold the formats to their contracts: a
// strict JSON parser with the document's schema, and promtool.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/record.h"
#include "support/test_support.h"

// A record as a survey of a healthy board would make it: chip "nct6798" on
// "platform/nct6775.656", channel fanK, id "nct6798:fanK", reading `rpm`.
inline FanRecord board_fan(int channel, std::optional<int64_t> rpm) {
  FanRecord fan;
  fan.chip = "nct6798";
  fan.device = "platform/nct6775.656";
  fan.hwmon = "hwmon3";
  fan.channel = "fan" + std::to_string(channel);
  fan.channel_number = channel;
  fan.id = fan.chip + ":" + fan.channel;
  fan.path = "/sys/class/hwmon/hwmon3/" + fan.channel + "_input";
  fan.rpm = rpm;
  return fan;
}

// board_fan(2, 912) with every attribute a channel can have: "CPU FAN", 41.5 C from temp1
// "SYSTIN", limits
// 300/2200/900, alarm and fault clear, PWM 128 of 255, pwm_enable 5, fan_enable 1,
// zero-RPM off.
inline FanRecord fully_read_fan() {
  FanRecord fan = board_fan(2, 912);
  fan.label = "CPU FAN";
  fan.temp_c = 41.5;
  fan.temp_channel = "temp1";
  fan.temp_label = "SYSTIN";
  fan.min_rpm = 300;
  fan.max_rpm = 2200;
  fan.target_rpm = 900;
  fan.alarm = false;
  fan.fault = false;
  fan.pwm = 128 / 255.0;
  fan.pwm_enable = 5;
  fan.fan_enable = 1;
  fan.zero_rpm = false;
  return fan;
}

// `fan` in `state`, with what a survey gives such a fan: no speed unless the state has one.
inline FanRecord in_state(FanRecord fan, FanState state) {
  fan.state = state;
  const bool has_speed = state == FanState::kOk || state == FanState::kStopped || state == FanState::kStalled ||
                         state == FanState::kIdle;
  if (!has_speed) fan.rpm.reset();
  else if (state != FanState::kOk) fan.rpm = 0;
  if (state == FanState::kUnreadable) fan.reason = "No such device or address";
  if (state == FanState::kTimeout) fan.reason = "no answer within 9.5 s";
  if (state == FanState::kFault) fan.fault = true;
  if (state == FanState::kStalled) {
    fan.pwm = 0.6;
    fan.pwm_enable = 1;
  }
  if (state == FanState::kIdle) {
    fan.pwm = 0.45;
    fan.pwm_enable = 5;
  }
  if (state == FanState::kStopped) fan.pwm = 0.0;
  return fan;
}

// A fan at 0 RPM that a duty set by hand (pwm_enable 1) drives at full: pwm 255 of 255.
inline FanRecord full_duty_fan() {
  FanRecord fan = in_state(board_fan(3, 0), FanState::kStalled);
  fan.pwm = 1.0;
  fan.pwm_enable = 1;
  return fan;
}

// Labels that break naive writers: quotes, backslashes, control bytes, bytes that are not
// UTF-8, a NUL, and text that is UTF-8 beyond ASCII.
inline const std::vector<std::string> kHostileLabels = {
    "CPU \"FAN\" \\ 1",
    std::string("nul\0byte", 8),
    "tab\tcr\rnewline\nesc\x1b[31mdel\x7f",
    "lone \xff byte, cut \xe2\x82 short",
    "overlong \xc0\xaf and surrogate \xed\xa0\x80",
    "caf\xc3\xa9 \xf0\x9f\x8c\x80 fan",
    "a'b=c|d ;e",
};

// Why the document `json` is not a strict RFC 8259 text valid against the schema in
// docs/, or empty when it is; `canonical` receives it re-encoded (keys sorted, ASCII only).
inline std::string strict_json_fault(const std::string& json, std::string* canonical = nullptr) {
  static const char kChecker[] = R"py(
import json, sys
import jsonschema

def unique(pairs):
    seen = set()
    for key, _ in pairs:
        if key in seen:
            raise ValueError("duplicate key " + repr(key))
        seen.add(key)
    return dict(pairs)

def no_constant(name):
    raise ValueError("not a JSON number: " + name)

text = sys.stdin.buffer.read().decode("utf-8")  # strict: malformed UTF-8 fails
doc = json.loads(text, object_pairs_hook=unique, parse_constant=no_constant)
with open(sys.argv[1]) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
jsonschema.Draft202012Validator(schema).validate(doc)
print(json.dumps(doc, sort_keys=True, ensure_ascii=True))
)py";
  vt_test::ProcessOptions options;
  options.stdin_text = json;
  const vt_test::ProcessResult r =
      vt_test::run_process({"python3", "-c", kChecker, VT_SOURCE_DIR "/docs/ventolo-fans.schema.json"}, options);
  if (canonical != nullptr) *canonical = r.out;
  if (r.status != 0) return r.err.empty() ? "the checker exited with " + std::to_string(r.status) : r.err;
  return "";
}

// Why promtool is not here to check an exposition, or empty when it is.
inline std::string promtool_unavailable() {
  const vt_test::ProcessResult r = vt_test::run_process({"sh", "-c", "command -v promtool"});
  return r.status == 0 ? "" : "promtool is not installed (scripts/setup --tests installs it)";
}

// What `promtool check metrics` says of `text`: its exit status and every line it printed.
inline vt_test::ProcessResult promtool_check(const std::string& text) {
  vt_test::ProcessOptions options;
  options.stdin_text = text;
  return vt_test::run_process({"promtool", "check", "metrics"}, options);
}
