// What the three machine-readable commands share: the options every one of them takes
// (--sysfs, -t, --help) and the one survey each runs.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/commands/command_words.h"
#include "app/result.h"
#include "app/survey.h"

// The words every one of them takes, to be listed with a command's own.
inline constexpr CommandOption kSysfsOption = {"--sysfs", nullptr, NcOptionValue::kFile, "DIR"};
inline constexpr CommandOption kTimeoutOption = {"--timeout", "-t", NcOptionValue::kSeconds, "SECONDS"};
inline constexpr CommandOption kHelpOption = {"--help", "-h", NcOptionValue::kNone, ""};

struct SurveySettings {
  std::string sysfs_root = "/sys";
  double timeout_s = 10;  // the command's answer comes within this
};

// Takes `word` into `settings` when it is --sysfs or -t. False with the reason for a
// value that is not one; sets `taken` when the word was one of them.
bool take_survey_word(const CommandWord& word, SurveySettings& settings, bool& taken, std::string& reason);

// How a command answers what ends it before its survey. A console command's error is one
// line on standard error with status 2 and its help is status 0; a plugin's error is its
// UNKNOWN line on standard output, which the engine shows, and its help and version are
// UNKNOWN too, since they checked nothing.
struct CommandVoice {
  std::span<const char* const> help;
  Result (*error)(const std::string& reason);  // the result for a word it cannot take
  int32_t help_code;                           // the status of its help and version
};

// The one start of every command that surveys: its help or version when `words` ask for
// it, else every word read, the shared ones into `settings` and the others, in order,
// into `own`, and the root checked. False when the run ends there, with `ended` its
// result in the command's voice. A command takes `own` from here with its own rules.
bool read_survey_command(const std::vector<std::string>& words, std::span<const CommandOption> options,
                         const CommandVoice& voice, SurveySettings& settings, std::vector<CommandWord>& own,
                         Result& ended);

// The full records below the settings' root, sorted as machine-readable outputs list
// them, within the settings' timeout.
FanSurvey run_command_survey(const SurveySettings& settings);

// `lines` as the text of a help, each with its newline.
std::string help_text(std::span<const char* const> lines);

// A console error of a command: the message, code 2, nothing on standard output.
Result command_error(const std::string& reason);
