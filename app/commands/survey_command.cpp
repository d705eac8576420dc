/*
 * Turns a command's words into the settings of one survey, or into the result that ends the run
 * early, and then performs that survey. read_survey_command answers help first, passes each word
 * it read through take_survey_word, leaves the others to the caller and checks the root last;
 * run_command_survey is for after it has returned true. The CommandVoice decides how help and
 * errors come out, and command_error is the console form of an error that callers can pass in as
 * part of it.
 */
#include "app/commands/survey_command.h"

#include <string_view>

#include "app/entry.h"
#include "app/formats/values.h"

bool take_survey_word(const CommandWord& word, SurveySettings& settings, bool& taken, std::string& reason) {
  taken = false;
  // Comparing through string_view compares the characters; two const char* names would compare by
  // address.
  if (std::string_view(word.option->name) == kSysfsOption.name) {
    taken = true;
    if (word.value.empty()) {
      reason = "--sysfs needs DIR";
      return false;
    }
    settings.sysfs_root = word.value;
  } else if (std::string_view(word.option->name) == kTimeoutOption.name) {
    taken = true;
    if (!parse_timeout_seconds(word.value, settings.timeout_s)) {
      reason = "invalid -t/--timeout '" + word.value + "' (want seconds above 0, at most " +
               format_integer(kMaxTimeoutSeconds) + ")";
      return false;
    }
  }
  return true;
}

bool read_survey_command(const std::vector<std::string>& words, std::span<const CommandOption> options,
                         const CommandVoice& voice, SurveySettings& settings, std::vector<CommandWord>& own,
                         Result& ended) {
  // Asked before the words are read, so a help request that help_word finds is answered without
  // read_command_words judging the rest.
  if (const std::string asked = help_word(words, options); !asked.empty()) {
    ended = Result();
    ended.code = voice.help_code;
    if (asked == "--version") {
      ended.out = std::string("ventolo ") + kAppVersion + "\n";
      ended.printed = "the version text";
    } else {
      ended.out = help_text(voice.help);
      ended.printed = "the help text";
    }
    return false;
  }
  std::vector<CommandWord> read;
  std::string reason;
  if (!read_command_words(words, options, read, reason)) {
    ended = voice.error(reason);
    return false;
  }
  for (const CommandWord& word : read) {
    bool taken = false;
    if (!take_survey_word(word, settings, taken, reason)) {
      ended = voice.error(reason);
      return false;
    }
    if (!taken && std::string_view(word.option->name) != kHelpOption.name) own.push_back(word);
  }
  if (std::string fault = sysfs_root_fault(settings.sysfs_root); !fault.empty()) {
    ended = voice.error(fault);
    return false;
  }
  return true;
}

FanSurvey run_command_survey(const SurveySettings& settings) {
  SurveyRequest request;
  request.sysfs_root = settings.sysfs_root;
  request.depth = SurveyDepth::kFull;
  request.deadline_s = survey_deadline(settings.timeout_s);
  FanSurvey survey = survey_records(request);
  sort_records(survey.fans);
  return survey;
}

std::string help_text(std::span<const char* const> lines) {
  std::string text;
  for (const char* line : lines) (text += line) += '\n';
  return text;
}

// "unknown option --x" becomes "ventolo: unknown option --x", while "--sysfs needs DIR" becomes
// "ventolo: error: --sysfs needs DIR".
Result command_error(const std::string& reason) {
  Result result;
  // An unknown word reads as it does for the console run.
  result.err.push_back((reason.starts_with("unknown option ") ? "ventolo: " : "ventolo: error: ") + reason);
  result.code = 2;
  return result;
}
