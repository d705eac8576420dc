/*
 * Turns fan records and survey errors into JSON text by appending to one string. fans_json lays
 * out the document and opens a Members object for each fan and each error, which sets the commas
 * and closes its brace when it goes out of scope. Strings pass through json_string, which makes
 * them valid UTF-8 and escapes them. fans_json_line builds the same document and then takes its
 * layout out, so both forms carry the same members.
 */
#include "app/formats/json.h"

#include <cmath>

#include "app/fan_state.h"
#include "app/formats/values.h"
#include "toolkit/csv_logger.h"

namespace {

// temp_c is read in millidegrees: three decimals keep all of it.
constexpr int kTempDecimals = 3;
// pwm is a 0-255 register: three decimals tell every step from its neighbours.
constexpr int kPwmDecimals = 3;

// One object written member by member, so that members can be left out freely.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  // The closing brace is written at the end of the scope, so the object must be gone before
  // anything is appended after it.
  ~Members() { out_ += '}'; }
  // A copy would write a second closing brace when destroyed.
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // `json` goes in as it stands and must already be valid JSON; only the name is quoted here. The
  // other members all end up in this one, which keeps the commas right.
  void raw(const char* name, const std::string& json) {
    if (!first_) out_ += ", ";
    first_ = false;
    (out_ += json_string(name)) += ": ";
    out_ += json;
  }
  void text(const char* name, std::string_view value) { raw(name, json_string(value)); }
  void text_if(const char* name, std::string_view value) {
    if (!value.empty()) text(name, value);
  }
  void flag(const char* name, bool value) { raw(name, value ? "true" : "false"); }
  template <typename T>
  void integer_if(const char* name, const std::optional<T>& value) {
    if (value) raw(name, format_integer(static_cast<int64_t>(*value)));
  }
  void flag_if(const char* name, const std::optional<bool>& value) {
    if (value) flag(name, *value);
  }
  void decimal_if(const char* name, const std::optional<double>& value, int decimals) {
    // JSON has no way to write NaN or infinity, so such a value is left out like an absent one.
    if (value && std::isfinite(*value)) raw(name, format_decimal(*value, decimals));
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_fan(std::string& out, const FanRecord& fan) {
  Members m(out);
  m.text("id", fan.id);
  m.flag("id_stable", fan.id_stable);
  m.text_if("chip", fan.chip);
  m.text_if("device", fan.device);
  m.text("hwmon", fan.hwmon);
  m.text("channel", fan.channel);
  // A label that is present but empty is still written, unlike the members that go through
  // text_if.
  if (fan.label) m.text("label", *fan.label);
  m.text("path", fan.path);
  m.text("state", fan_state_name(fan.state));
  m.text_if("reason", fan.reason);
  m.raw("rpm", fan.rpm ? format_integer(*fan.rpm) : "null");
  // The sensor's name and label say where the temperature came from, so they are written only
  // together with it.
  if (fan.temp_c && std::isfinite(*fan.temp_c)) {
    m.decimal_if("temp_c", fan.temp_c, kTempDecimals);
    m.text_if("temp_sensor", fan.temp_channel);
    if (fan.temp_label) m.text("temp_label", *fan.temp_label);
  }
  m.integer_if("min_rpm", fan.min_rpm);
  m.integer_if("max_rpm", fan.max_rpm);
  m.integer_if("target_rpm", fan.target_rpm);
  m.flag_if("alarm", fan.alarm);
  m.flag_if("fault", fan.fault);
  // The duty the chip applies, not the raw fan.pwm: with pwm_enable 0 it is 1 whatever fan.pwm
  // holds, and otherwise a value outside 0..1 is left out.
  m.decimal_if("pwm", fan_applied_duty(fan), kPwmDecimals);
  m.integer_if("pwm_enable", fan.pwm_enable);
  m.integer_if("fan_enable", fan.fan_enable);
  m.flag_if("zero_rpm", fan.zero_rpm);
}

}  // namespace

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Done before escaping, so the loop can go byte by byte and pass on the bytes of longer UTF-8
  // sequences untouched.
  const std::string valid = utf8_or_replacement(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (const char ch : valid) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          ((out += "\\u00") += kHex[c >> 4]) += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string fans_json(const std::vector<FanRecord>& fans, const std::vector<SurveyError>& errors, std::time_t time) {
  std::string out = "{\n";
  out += "  \"schema\": " + json_string(kFansJsonSchema) + ",\n";
  out += "  \"time\": " + json_string(nc_utc_timestamp_at(time)) + ",\n";
  // One fan, and one error, a line: a person can read it and grep can find one.
  out += "  \"fans\": [";
  for (size_t i = 0; i < fans.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    write_fan(out, fans[i]);
  }
  // An empty list closes on the same line, as [].
  out += fans.empty() ? "],\n" : "\n  ],\n";
  out += "  \"errors\": [";
  for (size_t i = 0; i < errors.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    // Declared inside the loop, so its brace is written before the next round's comma.
    Members m(out);
    m.text("path", errors[i].path);
    m.text("reason", errors[i].reason);
  }
  out += errors.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

std::string fans_json_line(const std::vector<FanRecord>& fans, const std::vector<SurveyError>& errors,
                           std::time_t time) {
  // Every newline of the document is its own layout (a string escapes its newlines), so
  // taking them out with the indent that follows them leaves the same JSON on one line.
  const std::string document = fans_json(fans, errors, time);
  std::string line;
  line.reserve(document.size());
  // Stops short of the document's last character, its closing newline, which is put back after the
  // loop.
  for (size_t i = 0; i + 1 < document.size(); ++i) {
    if (document[i] != '\n') {
      line += document[i];
      continue;
    }
    while (i + 1 < document.size() && document[i + 1] == ' ') ++i;
    // Keeps a space between members that stood on separate lines: a comma, a newline and an indent
    // become ", ", while "{" and its newline leave just "{".
    if (!line.empty() && line.back() == ',') line += ' ';
  }
  line += '\n';
  return line;
}
