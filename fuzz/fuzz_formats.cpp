// The three formats over records whose text (ids, chips, devices, labels, reasons) and
// numbers come from the fuzzer. Checked: the JSON is one RFC 8259 text in UTF-8 (a small
// strict parser below), every exposition line is a HELP, a TYPE or a sample whose label
// values are closed, escaped and UTF-8, and the plugin output has one line per fan plus
// the status line and one "|" at most, with no control byte.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/check.h"
#include "app/formats/json.h"
#include "app/formats/plugin.h"
#include "app/formats/prometheus.h"
#include "fuzz_support.h"
#include "xwin32/utf8.h"

namespace {

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(text.data() + i, text.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A strict reader of one JSON text: RFC 8259's grammar, no more.
class Json {
 public:
  explicit Json(std::string_view text) : s_(text) {}
  bool document() {
    space();
    if (!value(0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  bool value(int depth) {
    if (depth > 16 || i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }
  bool object(int depth) {
    ++i_;
    space();
    if (peek('}')) return ++i_, true;
    for (;;) {
      space();
      if (!string()) return false;
      space();
      if (!peek(':')) return false;
      ++i_;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (peek('}')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
    }
  }
  bool array(int depth) {
    ++i_;
    space();
    if (peek(']')) return ++i_, true;
    for (;;) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (peek(']')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
    }
  }
  bool string() {
    if (!peek('"')) return false;
    for (++i_; i_ < s_.size(); ++i_) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k)
          if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool number() {
    const size_t start = i_;
    if (peek('-')) ++i_;
    if (peek('0')) {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.') && (++i_, !digits())) return false;
    return i_ > start;
  }
  bool digits() {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// One sample line: NAME{LABELS} VALUE or NAME VALUE, label values closed and escaped.
bool sample_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  if (i == 0) return false;
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
      if (line.substr(i, 2) != "=\"") return false;
      std::string value;
      for (i += 2; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') {
          if (++i >= line.size() || std::string_view("\\\"n").find(line[i]) == std::string_view::npos) return false;
        }
        value += line[i];
      }
      if (i >= line.size() || !valid_utf8(value)) return false;
      ++i;
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) return false;
    ++i;
  }
  if (i >= line.size() || line[i] != ' ') return false;
  return line.find(' ', i + 1) == std::string_view::npos && i + 1 < line.size();
}

std::optional<double> maybe_double(fuzz::Input& in) {
  switch (in.in_range(0, 4)) {
    case 0: return std::nullopt;
    case 1: return std::numeric_limits<double>::quiet_NaN();
    case 2: return in.flag() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    case 3: return static_cast<double>(in.in_range(-300000, 300000)) / 1000;
    default: return static_cast<double>(in.in_range(0, 255)) / 255;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::vector<FanRecord> fans;
  const int count = static_cast<int>(in.in_range(0, 3));
  for (int k = 0; k < count; ++k) {
    FanRecord fan;
    fan.id = in.text(40);
    fan.chip = in.text(40);
    fan.device = in.text(40);
    fan.hwmon = "hwmon" + std::to_string(k);
    fan.channel = "fan" + std::to_string(k + 1);
    if (in.flag()) fan.label = in.text(60);
    fan.path = in.text(40);
    fan.reason = in.text(40);
    fan.state = kFanStates[in.in_range(0, kFanStateCount - 1)].state;
    if (in.flag()) fan.rpm = in.in_range(-100000, 100000);
    if (in.flag()) fan.max_rpm = in.in_range(0, 100000);
    if (in.flag()) fan.alarm = in.flag();
    fan.temp_c = maybe_double(in);
    fan.pwm = maybe_double(in);
    fans.push_back(fan);
  }
  const std::vector<SurveyError> errors = {{in.text(30), in.text(30)}};

  const std::string json = fans_json(fans, errors, static_cast<std::time_t>(in.in_range(0, 4102444800)));
  if (!valid_utf8(json) || !Json(json).document()) std::abort();

  const std::string metrics = fans_prometheus(fans, {static_cast<double>(in.in_range(0, 100000)) / 1000, in.flag()});
  if (metrics.empty() || metrics.back() != '\n' || !valid_utf8(metrics)) std::abort();
  size_t start = 0;
  for (size_t nl = metrics.find('\n'); nl != std::string::npos; start = nl + 1, nl = metrics.find('\n', start)) {
    const std::string_view line = std::string_view(metrics).substr(start, nl - start);
    if (!line.starts_with("# HELP ventolo_") && !line.starts_with("# TYPE ventolo_") && !sample_line(line)) std::abort();
  }

  CheckRules rules;
  Range range;
  std::string reason;
  if (parse_range(in.text(12), range, reason)) rules.all.warning = range;
  const CheckOutcome outcome = check_fans(fans, rules, errors);
  const std::string plugin = plugin_output(outcome);
  size_t lines = 0, pipes = 0;
  for (const char c : plugin) {
    lines += c == '\n';
    pipes += c == '|';
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
  }
  if (plugin.back() != '\n' || lines != outcome.fans.size() + 1 || pipes > 1 || !valid_utf8(plugin)) std::abort();
  return 0;
}
