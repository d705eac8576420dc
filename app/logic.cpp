#include "app/logic.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "app/console_log.h"
#include "app/fmt.h"
#include "app/survey.h"

namespace {

// Window options: a console run refuses them instead of silently ignoring them.
const char* const kGuiOptions[] = {"--theme", "--geometry", "--fullscreen", "--screenshot"};

// The words the console run takes: its options, the help and version words and the
// one word its final check keeps.
const NcOptionWord kConsoleWords[] = {
    {"--selftest", NcOptionValue::kNone}, {"--help", NcOptionValue::kNone},
    {"-h", NcOptionValue::kNone},         {"--version", NcOptionValue::kNone},
    {"--logging", NcOptionValue::kFile},  {"--interval", NcOptionValue::kSeconds},
    {"--verbose", NcOptionValue::kNone},  {"--quiet", NcOptionValue::kNone},
};

const char* const kConsoleHelp[] = {
    "ventolo - fan speeds from /sys/hwmon",
    "Usage: ventolo [--selftest]",
    "  --selftest  probe hwmon fans (or report none) and exit 0",
    "  --help      show this help",
    "common console options:",
    "  --help                 show this help and exit 0",
    "  --version              print app name + version and exit 0",
    "  --logging FILE.csv     CSV log, append (header timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm)",
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)",
    "  --verbose / --quiet    common-option diagnostics",
};

struct ConsoleSettings {
  std::string log_path;
  double interval = 5;
  int verbosity = 0;
  std::vector<std::string> kept;
};

// Whether `word` is `option` itself or `option` followed by "=" and a value; the value is
// stored in `value` for the second form.
enum class OptionForm { kNone, kBare, kWithValue };
OptionForm option_form(std::string_view word, std::string_view option, std::string_view& value) {
  if (word == option) return OptionForm::kBare;
  if (word.size() > option.size() && word.substr(0, option.size()) == option && word[option.size()] == '=') {
    value = word.substr(option.size() + 1);
    return OptionForm::kWithValue;
  }
  return OptionForm::kNone;
}

bool fail(Result& result, std::string message) {
  result.err.push_back(std::move(message));
  result.code = 2;
  return false;
}

bool interval_acceptable(const std::string& text, double& seconds) {
  const char* begin = text.c_str();
  char* end = nullptr;
  double value = std::strtod(begin, &end);
  if (end != begin + text.size() || std::isnan(value) || value > 1e308 || !(value > 0)) return false;
  seconds = value;
  return true;
}

// The first pass over the words: refuses window options, takes the console options and
// keeps every other word for the final check. False (with the message) on an error.
bool console_precheck_logic(const std::vector<std::string>& words, ConsoleSettings& settings, Result& result) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string_view value;
    for (const char* gui : kGuiOptions) {
      if (option_form(word, gui, value) != OptionForm::kNone) {
        return fail(result, fmt("ventolo: error: console-only app: GUI option %s is not supported", gui));
      }
    }
    if (OptionForm form = option_form(word, "--logging", value); form != OptionForm::kNone) {
      if (form == OptionForm::kBare) {
        if (i + 1 == words.size()) return fail(result, "ventolo: error: --logging needs a file");
        value = words[++i];
      }
      if (value.empty()) return fail(result, "ventolo: error: --logging needs a file");
      settings.log_path = std::string(value);
      continue;
    }
    if (OptionForm form = option_form(word, "--interval", value); form != OptionForm::kNone) {
      if (form == OptionForm::kBare) {
        if (i + 1 == words.size()) return fail(result, "ventolo: error: --interval needs a value (seconds > 0)");
        value = words[++i];
      }
      std::string text(value);
      if (!interval_acceptable(text, settings.interval)) {
        return fail(result, fmt("ventolo: error: invalid --interval '%s' (want seconds > 0)", text.c_str()));
      }
      continue;
    }
    if (word == "--verbose") {
      settings.verbosity = 1;
    } else if (word == "--quiet") {
      settings.verbosity = -1;
    } else {
      settings.kept.push_back(word);
    }
  }
  return true;
}

bool is_help_word(std::string_view word) { return word == "--help" || word == "-h" || word == "--version"; }

}  // namespace

Result logic_run_in(const std::vector<std::string>& words, const std::string& sysfs_root) {
  Result result;
  bool help_seen = false;
  for (const std::string& word : words) help_seen = help_seen || is_help_word(word);

  ConsoleSettings settings;
  if (!console_precheck_logic(words, settings, result)) return result;

  if (help_seen) {
    // The help word may have been taken as an option's value; then the run goes on.
    for (const std::string& word : settings.kept) {
      if (!is_help_word(word)) continue;
      if (word == "--version") {
        result.out += "ventolo 0.1.0\n";
        result.printed = "the version text";
      } else {
        for (const char* line : kConsoleHelp) (result.out += line) += '\n';
        result.printed = "the help text";
      }
      return result;
    }
  }

  if (!settings.log_path.empty() && !console_logic_log(result, settings.log_path)) return result;
  if (settings.verbosity == 1) {
    result.err.push_back(fmt("ventolo: console options: logging=%s interval=%gs verbosity=1",
                             settings.log_path.empty() ? "off" : settings.log_path.c_str(), settings.interval));
  }

  for (const std::string& word : settings.kept) {
    if (word != "--selftest") {
      fail(result, fmt("ventolo: unknown option %s", word.c_str()));
      return result;
    }
  }
  survey_report(result, !settings.kept.empty(), sysfs_root);
  return result;
}

std::vector<NcOptionWord> console_option_words() { return {std::begin(kConsoleWords), std::end(kConsoleWords)}; }

Result logic_run(const std::vector<std::string>& words) { return logic_run_in(words, "/sys"); }
