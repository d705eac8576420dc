#include "app/fan_config.h"

#include <fnmatch.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

// toml++ is used as its documentation offers it, header-only, compiled into this one
// file: the console program then maps no TOML library (it maps the C library alone), and
// only the commands that read the file run any of it. Without exceptions, a parse hands
// back its error with the position in it; no formatter is needed, only reading.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "app/formats/values.h"
#include "app/replace_file.h"

namespace {

// A file larger than this is not a list of fans; reading it whole would only cost memory.
constexpr size_t kMaxConfigBytes = 1 << 20;

// The selectors of `expect` and the sections are globs; an absurd number of them is a
// mistake, and each costs a match per fan per sample.
constexpr size_t kMaxSections = 4096;

std::string where(const std::string& path, const toml::source_position& at) {
  return path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

bool fault(std::string& reason, const std::string& path, const toml::source_position& at, const std::string& what) {
  reason = where(path, at) + ": " + what;
  return false;
}

const char* kind_of(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
  }
}

// The reader of one file: every fault names the file and the place of the node at fault.
struct Reader {
  const std::string& path;
  std::string& reason;

  bool wrong(const toml::node& node, const std::string& what) { return fault(reason, path, node.source().begin, what); }

  bool wrong_kind(const toml::node& node, std::string_view key, const char* want) {
    return wrong(node, std::string(key) + " must be " + want + ", not " + kind_of(node));
  }

  bool boolean(const toml::node& node, std::string_view key, std::optional<bool>& out) {
    if (!node.is_boolean()) return wrong_kind(node, key, "true or false");
    out = *node.value<bool>();
    return true;
  }

  bool rpm(const toml::node& node, std::string_view key, std::optional<int64_t>& out) {
    if (!node.is_integer()) return wrong_kind(node, key, "an integer (RPM)");
    const int64_t value = *node.value<int64_t>();
    if (value < 0 || value > 1000000) return wrong(node, std::string(key) + " must be 0 to 1000000 RPM");
    out = value;
    return true;
  }

  bool number(const toml::node& node, std::string_view key, double low, double high, std::optional<double>& out) {
    if (!node.is_number()) return wrong_kind(node, key, "a number");
    const double value = *node.value<double>();
    if (!std::isfinite(value) || value < low || value > high) {
      return wrong(node, std::string(key) + " must be " + format_decimal(low, 1) + " to " + format_decimal(high, 1));
    }
    out = value;
    return true;
  }

  bool range(const toml::node& node, std::string_view key, std::optional<Range>& out) {
    if (!node.is_string()) return wrong_kind(node, key, "a range in a string (\"300:\")");
    Range parsed;
    std::string why;
    if (!parse_range(*node.value<std::string>(), parsed, why)) {
      return wrong(node, "invalid range '" + *node.value<std::string>() + "' for " + std::string(key) + ": " + why);
    }
    out = std::move(parsed);
    return true;
  }

  bool selector(const toml::node& node, std::string_view what, std::string& out) {
    if (!node.is_string()) return wrong_kind(node, what, "a string");
    out = *node.value<std::string>();
    if (out.empty()) return wrong(node, std::string(what) + " must not be empty");
    return true;
  }

  bool section(std::string_view selector, const toml::node& node, FanSection& out) {
    const toml::table* keys = node.as_table();
    if (keys == nullptr) return wrong(node, "fan.\"" + std::string(selector) + "\" must be a table of keys");
    out.selector = std::string(selector);
    for (const auto& [key, value] : *keys) {
      const std::string_view name = key.str();
      bool read = false;
      if (name == "label") {
        if (!value.is_string()) return wrong_kind(value, name, "a string");
        out.label = *value.value<std::string>();
        read = true;
      } else if (name == "hide") {
        read = boolean(value, name, out.hide);
      } else if (name == "may_stop") {
        read = boolean(value, name, out.may_stop);
      } else if (name == "min_rpm") {
        read = rpm(value, name, out.min_rpm);
      } else if (name == "warning") {
        read = range(value, name, out.warning);
      } else if (name == "critical") {
        read = range(value, name, out.critical);
      } else if (name == "max_temp_c") {
        read = number(value, name, -50, 250, out.max_temp_c);
      } else if (name == "crit_temp_c") {
        read = number(value, name, -50, 250, out.crit_temp_c);
      } else {
        return fault(reason, path, key.source().begin,
                     "unknown key '" + std::string(name) +
                         "' in a fan's section (label, hide, min_rpm, may_stop, warning, critical, max_temp_c, "
                         "crit_temp_c)");
      }
      if (!read) return false;
    }
    return true;
  }

  bool machine(const toml::table& keys, FanConfig& config) {
    for (const auto& [key, value] : keys) {
      if (key.str() != "expect") {
        return fault(reason, path, key.source().begin, "unknown key '" + std::string(key.str()) + "' in [machine] (expect)");
      }
      if (value.is_integer()) {
        std::optional<int64_t> count;
        if (!rpm(value, "expect", count)) return false;
        config.expect_count = count;
      } else if (const toml::array* list = value.as_array()) {
        config.expect_fans.clear();
        for (const toml::node& item : *list) {
          std::string fan;
          if (!selector(item, "each fan of expect", fan)) return false;
          config.expect_fans.push_back(std::move(fan));
        }
      } else {
        return wrong_kind(value, "expect", "a count of fans or a list of fans");
      }
    }
    return true;
  }

  bool guard(const toml::table& keys, FanConfig& config) {
    for (const auto& [key, value] : keys) {
      const std::string_view name = key.str();
      double* target = name == "stall_seconds"    ? &config.stall_seconds
                       : name == "frozen_seconds" ? &config.frozen_seconds
                       : name == "follow_seconds" ? &config.follow_seconds
                                                  : nullptr;
      if (target == nullptr) {
        return fault(reason, path, key.source().begin,
                     "unknown key '" + std::string(name) + "' in [guard] (stall_seconds, frozen_seconds, follow_seconds)");
      }
      std::optional<double> seconds;
      if (!number(value, name, 0, 3600, seconds)) return false;
      *target = *seconds;
    }
    return true;
  }

  bool document(const toml::table& root, FanConfig& config) {
    for (const auto& [key, value] : root) {
      const std::string_view name = key.str();
      const toml::table* table = value.as_table();
      if (name != "machine" && name != "guard" && name != "fan") {
        return fault(reason, path, key.source().begin,
                     "unknown table '" + std::string(name) + "' (machine, guard, fan.\"SELECTOR\")");
      }
      if (table == nullptr) return wrong(value, std::string(name) + " must be a table");
      if (name == "machine" && !machine(*table, config)) return false;
      if (name == "guard" && !guard(*table, config)) return false;
      if (name != "fan") continue;
      for (const auto& [selector, section_node] : *table) {
        if (selector.str().empty()) return fault(reason, path, selector.source().begin, "a fan's selector must not be empty");
        if (config.sections.size() >= kMaxSections) {
          return fault(reason, path, selector.source().begin, "more than 4096 fan sections");
        }
        FanSection section_read;
        if (!section(selector.str(), section_node, section_read)) return false;
        config.sections.push_back(std::move(section_read));
      }
    }
    return true;
  }
};

bool glob_matches(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// A folder named by `variable` when it is absolute, else HOME/`fallback`; "" for neither.
std::string user_folder(const char* variable, const char* fallback) {
  const char* named = std::getenv(variable);
  if (named != nullptr && named[0] == '/') return named;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/" + fallback;
  return "";
}

}  // namespace

bool section_selects(const std::string& selector, const FanRecord& fan) {
  return selector == fan.id || glob_matches(selector, fan.id) || (fan.label && glob_matches(selector, *fan.label));
}

FanSettings settings_for(const FanConfig& config, const FanRecord& fan) {
  FanSettings settings;
  for (const FanSection& section : config.sections) {
    if (!section_selects(section.selector, fan)) continue;
    if (section.label) settings.label = section.label;
    if (section.hide) settings.hide = *section.hide;
    if (section.min_rpm) settings.min_rpm = section.min_rpm;
    if (section.may_stop) settings.may_stop = *section.may_stop;
    if (section.warning) settings.thresholds.warning = section.warning;
    if (section.critical) settings.thresholds.critical = section.critical;
    if (section.max_temp_c) settings.max_temp_c = section.max_temp_c;
    if (section.crit_temp_c) settings.crit_temp_c = section.crit_temp_c;
  }
  return settings;
}

bool read_fan_config_text(const std::string& text, const std::string& path, FanConfig& config, std::string& reason) {
  toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(path));
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return fault(reason, path, error.source().begin, std::string(error.description()));
  }
  FanConfig read = config;
  Reader reader{path, reason};
  if (!reader.document(parsed.table(), read)) return false;
  read.files.push_back(path);
  config = std::move(read);
  return true;
}

std::vector<std::string> fan_config_paths() {
  std::vector<std::string> paths = {"/etc/ventolo/fans.toml"};
  if (const std::string folder = user_folder("XDG_CONFIG_HOME", ".config"); !folder.empty()) {
    paths.push_back(folder + "/ventolo/fans.toml");
  }
  return paths;
}

bool load_fan_config(const std::vector<std::string>& paths, FanConfig& config, std::string& reason) {
  for (const std::string& path : paths) {
    std::string text;
    bool missing = false;
    if (!read_small_file(path, kMaxConfigBytes, text, missing, reason)) return false;
    if (missing) continue;
    if (!read_fan_config_text(text, path, config, reason)) return false;
  }
  return true;
}

std::vector<FanRecord> apply_fan_config(const FanConfig& config, std::vector<FanRecord> fans) {
  if (config.sections.empty()) return fans;
  std::vector<FanRecord> shown;
  shown.reserve(fans.size());
  for (FanRecord& fan : fans) {
    const FanSettings settings = settings_for(config, fan);
    if (settings.hide) continue;
    if (settings.label) fan.label = settings.label;
    shown.push_back(std::move(fan));
  }
  return shown;
}

void add_config_rules(const FanConfig& config, const std::vector<FanRecord>& fans, CheckRules& rules) {
  // Rules of the file go first, so that every --fan the command line gives, applied after
  // them, wins; -w and -c given on the command line win over the file's ranges.
  std::vector<FanRule> from_file;
  for (const FanRecord& fan : fans) {
    const FanSettings settings = settings_for(config, fan);
    if (settings.may_stop) rules.may_stop.insert(fan.id);
    Thresholds thresholds = settings.thresholds;
    if (!thresholds.warning && settings.min_rpm && *settings.min_rpm > 1) {
      // Turning, but slower than the owner allows: the range alerts inside 1..MIN-1, so a
      // fan at 0 is left to the rules of fans that stop.
      Range below;
      std::string ignored;
      if (parse_range("@1:" + format_integer(*settings.min_rpm - 1), below, ignored)) thresholds.warning = below;
    }
    if (rules.all.warning) thresholds.warning = rules.all.warning;
    if (rules.all.critical) thresholds.critical = rules.all.critical;
    if (!thresholds.warning && !thresholds.critical) continue;
    // The id itself is the selector: ids hold no glob characters, and the label the
    // check sees may already be the file's.
    from_file.push_back({fan.id, thresholds});
  }
  rules.fan_rules.insert(rules.fan_rules.begin(), from_file.begin(), from_file.end());
  if (!rules.expect && config.expect_count) rules.expect = config.expect_count;
  if (!rules.expect) rules.expect_fans = config.expect_fans;
}
