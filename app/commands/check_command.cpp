// "--logic check": a monitoring plugin for the fans, run by Icinga 2, Nagios and their
// kin. Whatever goes wrong, the answer is one of the four plugin statuses with a line
// that says why: a bad option is UNKNOWN (3), never the console's status 2, which an
// engine would read as CRITICAL.
#include <charconv>
#include <ctime>
#include <string_view>

#include "app/check.h"
#include "app/commands/machine_commands.h"
#include "app/commands/survey_command.h"
#include "app/fan_config.h"
#include "app/fan_memory.h"
#include "app/formats/plugin.h"

namespace {

constexpr CommandOption kWarningOption = {"--warning", "-w", NcOptionValue::kText, "RANGE"};
constexpr CommandOption kCriticalOption = {"--critical", "-c", NcOptionValue::kText, "RANGE"};
constexpr CommandOption kFanOption = {"--fan", nullptr, NcOptionValue::kText, "SELECTOR=WARN,CRIT"};
constexpr CommandOption kIncludeOption = {"--include", nullptr, NcOptionValue::kText, "GLOB"};
constexpr CommandOption kExcludeOption = {"--exclude", nullptr, NcOptionValue::kText, "GLOB"};
constexpr CommandOption kExpectOption = {"--expect", nullptr, NcOptionValue::kText, "N"};
constexpr CommandOption kZeroRpmOption = {"--zero-rpm", nullptr, NcOptionValue::kText, "auto|alert"};
constexpr CommandOption kDotlessOption = {"--dotless-labels", nullptr, NcOptionValue::kNone, ""};
constexpr CommandOption kVersionOption = {"--version", "-V", NcOptionValue::kNone, ""};

constexpr CommandOption kCheckOptions[] = {
    kWarningOption, kCriticalOption, kFanOption,   kIncludeOption, kExcludeOption, kExpectOption,
    kZeroRpmOption, kDotlessOption,  kTimeoutOption, kSysfsOption, kHelpOption,    kVersionOption,
};

// The plugin's status for help and version: they check nothing.
constexpr int32_t kUnknownCode = static_cast<int32_t>(PluginStatus::kUnknown);

constexpr const char* kCheckHelp[] = {
    "Usage: ventolo --logic check [-w RANGE] [-c RANGE] [--fan SELECTOR=WARN,CRIT]...",
    "                             [--include GLOB]... [--exclude GLOB]... [--expect N]",
    "                             [--zero-rpm auto|alert] [--dotless-labels] [-t SECONDS]",
    "                             [--sysfs DIR]",
    "Checks every fan as a monitoring plugin: one status line with performance data",
    "('ID'=RPM;WARN;CRIT;0;MAX for each fan), then one line per fan.",
    "  -w, --warning RANGE     WARNING when a fan's speed is outside RANGE (RPM)",
    "  -c, --critical RANGE    CRITICAL when a fan's speed is outside RANGE (RPM)",
    "                          RANGE: 10 (0..10), 10: (10 and up), ~:10 (up to 10), 10:20,",
    "                          @10:20 (alert inside 10..20 instead); the ends count as inside",
    "  --fan SELECTOR=WARN,CRIT  other thresholds for the fans whose id or label matches the",
    "                          glob SELECTOR (either may be empty: none); the last match wins",
    "  --include GLOB          check only fans whose id or label matches (repeatable)",
    "  --exclude GLOB          leave out fans whose id or label matches (repeatable)",
    "  --expect N              CRITICAL when fewer than N fans are found; with --expect 0,",
    "                          a machine without fans is OK rather than UNKNOWN",
    "  --zero-rpm auto|alert   auto (default): a fan its device stopped is OK; alert: its",
    "                          0 RPM is held to the thresholds",
    "  --dotless-labels        performance-data labels with '_' for each '.', for writers",
    "                          that split them at dots (Icinga's Graphite writer)",
    "  -t, --timeout SECONDS   answer within this, whatever a sensor does (default 10)",
    "  --sysfs DIR             read DIR/class/hwmon instead of /sys/class/hwmon",
    "  -h, --help              show this help;  -V, --version  show the version",
    "Fan states: fault and stalled are CRITICAL, a raised alarm is WARNING, unreadable and",
    "timeout are UNKNOWN, asleep (a suspended device, not woken) is OK without a value.",
    "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for a bad option, help and",
    "version); the run takes the worst of its fans: CRITICAL, WARNING, UNKNOWN, OK.",
};

bool is(const CommandWord& word, const CommandOption& option) {
  return std::string_view(word.option->name) == option.name;
}

bool read_range(const std::string& text, const char* what, std::optional<Range>& range, std::string& reason) {
  Range parsed;
  std::string why;
  if (!parse_range(text, parsed, why)) {
    reason = "invalid range '" + text + "' for " + what + ": " + why;
    return false;
  }
  range = std::move(parsed);
  return true;
}

// "SELECTOR=WARN,CRIT": the selector is everything before the last '=', since a label
// may hold one and a range never does.
bool read_fan_rule(const std::string& text, FanRule& rule, std::string& reason) {
  const size_t equals = text.rfind('=');
  const size_t comma = equals == std::string::npos ? std::string::npos : text.find(',', equals);
  if (equals == std::string::npos || equals == 0 || comma == std::string::npos ||
      text.find(',', comma + 1) != std::string::npos) {
    reason = "invalid --fan '" + text + "' (want SELECTOR=WARN,CRIT, either range may be empty)";
    return false;
  }
  rule.selector = text.substr(0, equals);
  const std::string warning = text.substr(equals + 1, comma - equals - 1);
  const std::string critical = text.substr(comma + 1);
  if (!warning.empty() && !read_range(warning, "--fan", rule.thresholds.warning, reason)) return false;
  if (!critical.empty() && !read_range(critical, "--fan", rule.thresholds.critical, reason)) return false;
  return true;
}

bool read_count(const std::string& text, int64_t& count) {
  const char* end = text.data() + text.size();
  const std::from_chars_result done = std::from_chars(text.data(), end, count);
  return done.ec == std::errc() && done.ptr == end && !text.empty() && count >= 0 && count <= 1000000;
}

// The check's own words into `rules` and `style`; false with the reason at the first bad one.
bool read_check_words(const std::vector<CommandWord>& own, CheckRules& rules, PluginStyle& style,
                      std::string& reason) {
  for (const CommandWord& word : own) {
    const std::string& value = word.value;
    if (is(word, kDotlessOption)) {
      style.dotless_labels = true;
    } else if (is(word, kWarningOption)) {
      if (!read_range(value, "-w/--warning", rules.all.warning, reason)) return false;
    } else if (is(word, kCriticalOption)) {
      if (!read_range(value, "-c/--critical", rules.all.critical, reason)) return false;
    } else if (is(word, kFanOption)) {
      FanRule rule;
      if (!read_fan_rule(value, rule, reason)) return false;
      rules.fan_rules.push_back(std::move(rule));
    } else if (is(word, kIncludeOption) || is(word, kExcludeOption)) {
      if (value.empty()) {
        reason = std::string(word.option->name) + " needs GLOB";
        return false;
      }
      (is(word, kIncludeOption) ? rules.include : rules.exclude).push_back(value);
    } else if (is(word, kExpectOption)) {
      int64_t count = 0;
      if (!read_count(value, count)) {
        reason = "invalid --expect '" + value + "' (want a count of fans, 0 or more)";
        return false;
      }
      rules.expect = count;
    } else if (is(word, kZeroRpmOption)) {
      if (value != "auto" && value != "alert") {
        reason = "invalid --zero-rpm '" + value + "' (want auto or alert)";
        return false;
      }
      rules.zero_rpm = value == "auto" ? ZeroRpm::kAuto : ZeroRpm::kAlert;
    }
  }
  return true;
}

// The memory of fans that turned, brought up to date with this survey: which fans turned
// before. A memory that cannot be kept (a monitoring user without a folder of its own)
// is read if it can be; without either, the check judges from this reading alone.
void add_memory_rules(const std::vector<FanRecord>& fans, CheckRules& rules) {
  const std::string path = fan_memory_path();
  if (path.empty()) return;
  FanMemory memory;
  std::string note, reason;
  const bool known = read_fan_memory(path, memory, reason);
  // The turning times the check was given are the memory's before this reading: a fan at
  // 0 now was seen turning in an earlier one.
  for (const auto& [id, entry] : memory.fans)
    if (entry.last_turning) rules.turned_before.insert(id);
  // An engine runs the check every minute or so: the file is written when it learns
  // something (a fan, a first turning, a higher speed) or its turning times are a while
  // old, not at every run.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const FanMemory before = memory;
  bool worth_writing = observe_fans(memory, fans, now) || !known;
  for (const auto& [id, entry] : memory.fans) {
    const auto was = before.fans.find(id);
    if (entry.last_turning && was != before.fans.end() &&
        (!was->second.last_turning || *entry.last_turning - *was->second.last_turning >= kMemoryRefreshSeconds)) {
      worth_writing = true;
    }
  }
  if (worth_writing) store_fan_memory(path, memory, note, reason);
}

Result unknown(const std::string& reason) {
  Result result;
  result.out = plugin_unknown(reason);
  result.code = kUnknownCode;
  result.printed = "the check's output";
  return result;
}

constexpr CommandVoice kPluginVoice = {kCheckHelp, unknown, kUnknownCode};

}  // namespace

Result check_command(const std::vector<std::string>& words) {
  SurveySettings settings;
  std::vector<CommandWord> own;
  Result ended;
  if (!read_survey_command(words, kCheckOptions, kPluginVoice, settings, own, ended)) return ended;
  CheckRules rules;
  PluginStyle style;
  std::string reason;
  if (!read_check_words(own, rules, style, reason)) return unknown(reason);
  FanConfig config;
  if (!load_fan_config(fan_config_paths(), config, reason)) return unknown(reason);

  const FanSurvey survey = run_command_survey(settings);
  add_config_rules(config, survey.fans, rules);
  add_memory_rules(survey.fans, rules);
  const CheckOutcome outcome = check_fans(apply_fan_config(config, survey.fans), rules, survey.errors, survey.complete);
  Result result;
  result.out = plugin_output(outcome, style);
  result.code = static_cast<int32_t>(outcome.status);
  result.printed = "the check's output";
  return result;
}

std::vector<NcOptionWord> check_option_words() { return command_option_words(kCheckOptions); }
