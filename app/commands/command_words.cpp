/*
 * Turns a command's words into options and values against a table the caller passes in, and checks
 * the timeout and sysfs folder given with them. One helper splits a single word into an option and
 * a joined value; the full read and the search for help both walk the words with it, so the two
 * agree on which word is an option and which is a value. The words read point into the caller's
 * table, which must outlive them.
 */
#include "app/commands/command_words.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/formats/values.h"

namespace {

const CommandOption* find_long(std::span<const CommandOption> options, std::string_view name) {
  for (const CommandOption& option : options)
    if (name == option.name) return &option;
  return nullptr;
}

const CommandOption* find_short(std::span<const CommandOption> options, std::string_view name) {
  for (const CommandOption& option : options)
    if (option.short_name != nullptr && name == option.short_name) return &option;
  return nullptr;
}

// The option a word starts, the value it carries joined to it, and whether it did.
struct Start {
  const CommandOption* option = nullptr;
  bool joined = false;
  std::string value;
};

// A null option means the word starts none: plain words, "-" and "--" end up here as well as names
// the table lacks.
Start start_of(const std::string& word, std::span<const CommandOption> options) {
  Start start;
  if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
    const size_t equals = word.find('=');
    // Without '=' the position is npos, and substr(0, npos) is the whole word.
    start.option = find_long(options, std::string_view(word).substr(0, equals));
    if (equals != std::string::npos) {
      start.joined = true;
      start.value = word.substr(equals + 1);
    }
  } else if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
    start.option = find_short(options, std::string_view(word).substr(0, 2));
    if (word.size() > 2) {
      start.joined = true;
      // Everything after the two characters is the value: "-w10:" gives -w and "10:", and an '='
      // there would be part of it.
      start.value = word.substr(2);
    }
  }
  return start;
}

std::string display_name(const CommandOption& option) {
  return option.short_name != nullptr ? std::string(option.short_name) + "/" + option.name : option.name;
}

}  // namespace

bool read_command_words(const std::vector<std::string>& words, std::span<const CommandOption> options,
                        std::vector<CommandWord>& read, std::string& reason) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    Start start = start_of(word, options);
    if (start.option == nullptr) {
      reason = "unknown option " + word;
      return false;
    }
    const CommandOption& option = *start.option;
    if (option.value == NcOptionValue::kNone) {
      if (start.joined) {
        // "-hx" or "--help=x": a flag takes no value.
        reason = word.starts_with("--") ? option.name + std::string(" takes no value") : "unknown option " + word;
        return false;
      }
      read.push_back({&option, ""});
      continue;
    }
    if (!start.joined) {
      if (i + 1 == words.size()) {
        reason = display_name(option) + " needs " + option.value_name;
        return false;
      }
      // Moving i on keeps the value from being read as an option: in "--warning --help" the second
      // word is the range.
      start.value = words[++i];
    }
    read.push_back({&option, start.value});
  }
  return true;
}

// Unknown words are passed over rather than refused, so "--bogus --help" still finds "--help".
std::string help_word(const std::vector<std::string>& words, std::span<const CommandOption> options) {
  for (size_t i = 0; i < words.size(); ++i) {
    const Start start = start_of(words[i], options);
    if (start.option == nullptr) continue;
    const std::string_view name = start.option->name;
    if (start.option->value == NcOptionValue::kNone) {
      if (!start.joined && (name == "--help" || name == "--version")) return std::string(name);
    } else if (!start.joined) {
      // Skips the option's value, so a "-h" standing there asks for nothing.
      ++i;
    }
  }
  return "";
}

std::vector<NcOptionWord> command_option_words(std::span<const CommandOption> options) {
  std::vector<NcOptionWord> names;
  for (const CommandOption& option : options) {
    names.push_back({option.name, option.value});
    if (option.short_name != nullptr) names.push_back({option.short_name, option.value});
  }
  return names;
}

bool parse_timeout_seconds(const std::string& text, double& seconds) {
  double value = 0;
  // `seconds` is written only on success, so a caller's default survives a bad value.
  if (!parse_decimal(text, value) || value <= 0 || value > kMaxTimeoutSeconds) return false;
  seconds = value;
  return true;
}

// For example, 10 s leaves the survey 9.5 s, and 2 s leaves it 1.8 s.
double survey_deadline(double timeout_s) {
  // A tenth of the time, and never more than half a second, is left for everything after
  // the survey: formatting, writing and the exit take milliseconds.
  return timeout_s - std::min(0.5, timeout_s / 10);
}

std::string sysfs_root_fault(const std::string& root) {
  struct stat st;
  // stat follows links, so a symbolic link to a folder passes.
  if (stat(root.c_str(), &st) != 0) return root + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return root + ": " + std::strerror(ENOTDIR);
  return "";
}
