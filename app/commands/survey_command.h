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

// The start of json and metrics: their help when `words` ask for it, else every word read,
// the shared ones into `settings` and the others into `own`, and the root checked. False
// when the run ends there, with `ended` its result (the help, or the error).
bool read_survey_command(const std::vector<std::string>& words, std::span<const CommandOption> options,
                         std::span<const char* const> help, SurveySettings& settings,
                         std::vector<CommandWord>& own, Result& ended);

// The full records below the settings' root, sorted as machine-readable outputs list
// them, within the settings' timeout.
FanSurvey run_command_survey(const SurveySettings& settings);

// `lines` as the text of a help, each with its newline.
std::string help_text(std::span<const char* const> lines);

// A console error of a command: the message, code 2, nothing on standard output.
Result command_error(const std::string& reason);
