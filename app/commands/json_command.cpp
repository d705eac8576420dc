// "--logic json": the fan records as one JSON document on standard output.
#include <ctime>

#include "app/commands/machine_commands.h"
#include "app/commands/survey_command.h"
#include "app/fan_config.h"
#include "app/formats/json.h"

namespace {

constexpr CommandOption kJsonOptions[] = {kSysfsOption, kTimeoutOption, kHelpOption};

constexpr const char* kJsonHelp[] = {
    "Usage: ventolo --logic json [--sysfs DIR] [-t SECONDS]",
    "Prints every fan input as one JSON document (schema \"ventolo.fans/2\", described by",
    "ventolo-fans.schema.json in the documentation folder).",
    "  --sysfs DIR             read DIR/class/hwmon instead of /sys/class/hwmon (a copied tree)",
    "  -t, --timeout SECONDS   answer within this, whatever a sensor does (default 10); a fan",
    "                          that has not answered by then is \"timeout\"",
    "  -h, --help              show this help",
    "Exit status: 0 with the document printed, 2 for a usage error.",
};

}  // namespace

Result json_command(const std::vector<std::string>& words) {
  SurveySettings settings;
  std::vector<CommandWord> own;  // it has none
  Result ended;
  // A false return covers help as well as errors, so `ended` goes back as it stands: code 0 for
  // --help, from the 0 passed here, and code 2 for a bad word, from command_error.
  if (!read_survey_command(words, kJsonOptions, {kJsonHelp, command_error, 0}, settings, own, ended)) return ended;
  FanConfig config;
  // Loaded before the survey, so that a refused configuration ends the command with code 2 before
  // a sensor is read.
  if (std::string reason; !load_fan_config(fan_config_paths(), config, reason)) return command_error(reason);

  // Taken before the survey, which can last as long as the timeout: the document carries the
  // moment the reading began, not the moment it ended.
  const std::time_t time = std::time(nullptr);
  const FanSurvey survey = run_command_survey(settings);
  Result result;
  result.out = fans_json(apply_fan_config(config, survey.fans), survey.errors, time);
  result.printed = "the JSON document";
  return result;
}

std::vector<NcOptionWord> json_option_words() { return command_option_words(kJsonOptions); }
