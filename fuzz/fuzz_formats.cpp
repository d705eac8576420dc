// The three formats over records whose text (ids, chips, devices, labels, reasons) and
// numbers come from the fuzzer, kept to what the survey can give (an id, a speed only in a
// state that has one, a reason for a fan that gave none). Checked: the JSON is one RFC
// 8259 text in UTF-8 (a small strict parser below) and valid against
// docs/ventolo-fans.schema.json (the schema's own keywords, checked below), every exposition line is a HELP, a TYPE or a sample whose label
// values are closed, escaped and UTF-8, and the plugin output has one line per fan plus
// the status line and one "|" at most, with no control byte.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>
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

// ---- The document against the schema

// A JSON value as a tree: what the schema's keywords look at.
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  bool integer = false;  // written without a fraction or exponent
  std::string text;
  std::vector<Node> items;        // an array's, or an object's member values
  std::vector<std::string> keys;  // an object's member names, beside their values in items
  const Node* member(std::string_view name) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == name) return &items[i];
    return nullptr;
  }
};

// Reads a JSON text already known to be strict (Json above) into a tree.
class TreeReader {
 public:
  explicit TreeReader(std::string_view text) : s_(text) {}
  Node read() {
    space();
    return value();
  }

 private:
  Node value() {
    Node node;
    space();
    const char c = s_[i_];
    if (c == '{') {
      node.kind = Node::Kind::kObject;
      ++i_;
      space();
      if (s_[i_] == '}') return ++i_, node;
      for (;;) {
        space();
        node.keys.push_back(string());
        space();
        ++i_;  // ':'
        node.items.push_back(value());
        space();
        if (s_[i_++] == '}') return node;
      }
    }
    if (c == '[') {
      node.kind = Node::Kind::kArray;
      ++i_;
      space();
      if (s_[i_] == ']') return ++i_, node;
      for (;;) {
        node.items.push_back(value());
        space();
        if (s_[i_++] == ']') return node;
      }
    }
    if (c == '"') {
      node.kind = Node::Kind::kString;
      node.text = string();
      return node;
    }
    if (c == 't' || c == 'f') {
      node.kind = Node::Kind::kBool;
      node.boolean = c == 't';
      i_ += node.boolean ? 4 : 5;
      return node;
    }
    if (c == 'n') {
      i_ += 4;
      return node;
    }
    node.kind = Node::Kind::kNumber;
    const size_t start = i_;
    while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) ++i_;
    const std::string number(s_.substr(start, i_ - start));
    node.number = std::strtod(number.c_str(), nullptr);
    node.integer = number.find_first_of(".eE") == std::string::npos;
    return node;
  }
  // The string at i_, its escapes decoded (UTF-8 for \u).
  std::string string() {
    std::string out;
    for (++i_; s_[i_] != '"'; ++i_) {
      if (s_[i_] != '\\') {
        out += s_[i_];
        continue;
      }
      const char e = s_[++i_];
      if (e != 'u') {
        out += e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        continue;
      }
      const unsigned code = static_cast<unsigned>(std::strtoul(std::string(s_.substr(i_ + 1, 4)).c_str(), nullptr, 16));
      i_ += 4;
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    ++i_;
    return out;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool same(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Node::Kind::kNull: return true;
    case Node::Kind::kBool: return a.boolean == b.boolean;
    case Node::Kind::kNumber: return a.number == b.number;
    case Node::Kind::kString: return a.text == b.text;
    default: return false;  // the schema compares scalars only
  }
}

bool has_type(const Node& value, std::string_view type) {
  switch (value.kind) {
    case Node::Kind::kNull: return type == "null";
    case Node::Kind::kBool: return type == "boolean";
    case Node::Kind::kNumber: return type == "number" || (type == "integer" && value.integer);
    case Node::Kind::kString: return type == "string";
    case Node::Kind::kArray: return type == "array";
    case Node::Kind::kObject: return type == "object";
  }
  return false;
}

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A pattern of the schema, compiled once.
const std::regex& pattern(const std::string& text) {
  static std::vector<std::pair<std::string, std::regex>> compiled;
  for (const auto& [source, regex] : compiled)
    if (source == text) return regex;
  compiled.emplace_back(text, std::regex(text));
  return compiled.back().second;
}

// Whether `value` meets `schema` (a node of the schema document `root`): the keywords the
// schema uses, each as JSON Schema 2020-12 defines it. A keyword this does not know makes
// the check fail, so that the schema cannot outgrow it unseen.
bool valid(const Node& schema, const Node& value, const Node& root) {
  if (schema.kind == Node::Kind::kBool) return schema.boolean;
  for (size_t k = 0; k < schema.keys.size(); ++k) {
    const std::string& keyword = schema.keys[k];
    const Node& arg = schema.items[k];
    if (keyword == "description" || keyword == "title" || keyword == "$schema" || keyword == "$id" ||
        keyword == "$defs" || keyword == "then" || keyword == "else") {
      continue;
    } else if (keyword == "$ref") {
      const Node* target = &root;
      std::string_view path = arg.text;
      if (!path.starts_with("#/")) return false;
      for (path.remove_prefix(2); target != nullptr && !path.empty();) {
        const size_t slash = path.find('/');
        target = target->member(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      }
      if (target == nullptr || !valid(*target, value, root)) return false;
    } else if (keyword == "type") {
      bool any = false;
      if (arg.kind == Node::Kind::kString) any = has_type(value, arg.text);
      for (const Node& type : arg.items) any = any || has_type(value, type.text);
      if (!any) return false;
    } else if (keyword == "const") {
      if (!same(arg, value)) return false;
    } else if (keyword == "enum") {
      bool any = false;
      for (const Node& option : arg.items) any = any || same(option, value);
      if (!any) return false;
    } else if (keyword == "required") {
      if (value.kind != Node::Kind::kObject) continue;
      for (const Node& name : arg.items)
        if (value.member(name.text) == nullptr) return false;
    } else if (keyword == "properties") {
      if (value.kind != Node::Kind::kObject) continue;
      for (size_t i = 0; i < value.keys.size(); ++i) {
        const Node* sub = arg.member(value.keys[i]);
        if (sub != nullptr && !valid(*sub, value.items[i], root)) return false;
      }
    } else if (keyword == "additionalProperties") {
      if (value.kind != Node::Kind::kObject) continue;
      const Node* known = schema.member("properties");
      for (size_t i = 0; i < value.keys.size(); ++i)
        if ((known == nullptr || known->member(value.keys[i]) == nullptr) && !valid(arg, value.items[i], root)) return false;
    } else if (keyword == "items") {
      if (value.kind != Node::Kind::kArray) continue;
      for (const Node& item : value.items)
        if (!valid(arg, item, root)) return false;
    } else if (keyword == "pattern") {
      if (value.kind == Node::Kind::kString && !std::regex_search(value.text, pattern(arg.text))) return false;
    } else if (keyword == "minLength") {
      if (value.kind == Node::Kind::kString && code_points(value.text) < arg.number) return false;
    } else if (keyword == "minimum") {
      if (value.kind == Node::Kind::kNumber && value.number < arg.number) return false;
    } else if (keyword == "maximum") {
      if (value.kind == Node::Kind::kNumber && value.number > arg.number) return false;
    } else if (keyword == "allOf") {
      for (const Node& sub : arg.items)
        if (!valid(sub, value, root)) return false;
    } else if (keyword == "anyOf") {
      bool any = false;
      for (const Node& sub : arg.items) any = any || valid(sub, value, root);
      if (!any) return false;
    } else if (keyword == "not") {
      if (valid(arg, value, root)) return false;
    } else if (keyword == "if") {
      const Node* branch = schema.member(valid(arg, value, root) ? "then" : "else");
      if (branch != nullptr && !valid(*branch, value, root)) return false;
    } else {
      std::fprintf(stderr, "fuzz_formats: the schema uses %s, which this check does not know\n", keyword.c_str());
      std::abort();
    }
  }
  return true;
}

// The schema, read once from the source tree.
const Node& schema() {
  static const Node tree = [] {
    std::ifstream file(VT_SOURCE_DIR "/docs/ventolo-fans.schema.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty() || !Json(text).document()) {
      std::fprintf(stderr, "fuzz_formats: cannot read the schema under %s/docs\n", VT_SOURCE_DIR);
      std::abort();
    }
    return TreeReader(text).read();
  }();
  return tree;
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
    if (fan.id.empty()) fan.id = "hwmon" + std::to_string(k) + ":fan" + std::to_string(k + 1);
    fan.chip = in.text(40);
    fan.device = in.text(40);
    fan.hwmon = "hwmon" + std::to_string(k);
    fan.channel = "fan" + std::to_string(k + 1);
    if (in.flag()) fan.label = in.text(60);
    fan.path = in.text(40);
    fan.reason = in.text(40);
    fan.state = kFanStates[in.in_range(0, kFanStateCount - 1)].state;
    // A speed where the state has one, and only there (a fan at rest reads 0, a turning one
    // more); a reason where nothing was read.
    const int64_t rpm = in.in_range(1, 100000);
    if (fan.state == FanState::kOk) fan.rpm = rpm;
    if (fan.state == FanState::kStopped || fan.state == FanState::kStalled || fan.state == FanState::kIdle) fan.rpm = 0;
    if ((fan.state == FanState::kUnreadable || fan.state == FanState::kTimeout) && fan.reason.empty()) fan.reason = "no answer";
    if (in.flag()) fan.max_rpm = in.in_range(0, 100000);
    if (in.flag()) fan.alarm = in.flag();
    fan.temp_c = maybe_double(in);
    fan.pwm = maybe_double(in);
    fans.push_back(fan);
  }
  const std::vector<SurveyError> errors = {{in.text(30), in.text(30)}};

  const std::string json = fans_json(fans, errors, static_cast<std::time_t>(in.in_range(0, 4102444800)));
  if (!valid_utf8(json) || !Json(json).document()) std::abort();
  if (!valid(schema(), TreeReader(json).read(), schema())) {
    std::fprintf(stderr, "fuzz_formats: a document the schema refuses:\n%s", json.c_str());
    std::abort();
  }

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
