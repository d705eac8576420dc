// "--logic metrics": the fan records as Prometheus text, on standard output or in a file
// that a textfile collector reads.
#include "app/commands/machine_commands.h"
#include "app/commands/survey_command.h"
#include "app/fan_config.h"
#include "app/formats/prometheus.h"
#include "app/replace_file.h"

namespace {

// Not one of the shared words, so take_survey_word leaves it untaken and read_survey_command hands
// it over in `own`.
constexpr CommandOption kOutputOption = {"--output", nullptr, NcOptionValue::kFile, "FILE"};
constexpr CommandOption kMetricsOptions[] = {kSysfsOption, kTimeoutOption, kOutputOption, kHelpOption};

constexpr const char* kMetricsHelp[] = {
    "Usage: ventolo --logic metrics [--sysfs DIR] [-t SECONDS] [--output FILE]",
    "Prints every fan input in the Prometheus text format (0.0.4): the families",
    "ventolo_fan_rpm, _min_rpm, _max_rpm, _target_rpm, _pwm_ratio, _alarm, _fault and _state,",
    "each labelled id, chip, device, fan and label, and ventolo_survey_duration_seconds and",
    "ventolo_survey_success.",
    "  --sysfs DIR             read DIR/class/hwmon instead of /sys/class/hwmon (a copied tree)",
    "  -t, --timeout SECONDS   answer within this, whatever a sensor does (default 10)",
    "  --output FILE           replace FILE atomically instead of printing (mode 0644), for",
    "                          node_exporter's textfile collector: FILE ends in .prom",
    "  -h, --help              show this help",
    "Exit status: 0 with the metrics written, 2 for a usage error or a FILE not written",
    "(which then stays as it was).",
};

}  // namespace

Result metrics_command(const std::vector<std::string>& words) {
  SurveySettings settings;
  std::vector<CommandWord> own;
  Result ended;
  if (!read_survey_command(words, kMetricsOptions, {kMetricsHelp, command_error, 0}, settings, own, ended)) return ended;
  std::string output;
  // An empty value is refused here, so after the loop an empty `output` can only mean that the
  // option was not given; the choice between printing and writing below relies on that. Should
  // `own` hold the option more than once, the last value wins.
  for (const CommandWord& word : own) {  // --output, the only one
    if (word.value.empty()) return command_error("--output needs FILE");
    output = word.value;
  }
  FanConfig config;
  if (std::string reason; !load_fan_config(fan_config_paths(), config, reason)) return command_error(reason);

  const FanSurvey survey = run_command_survey(settings);
  // The survey's duration and completeness travel inside the text. An incomplete survey is still
  // written out, and no branch here turns it into an error.
  const std::string text = fans_prometheus(apply_fan_config(config, survey.fans), {survey.duration_s, survey.complete});
  Result result;
  // With a file, the writing happens in the else-if condition itself: on success `out` and
  // `printed` stay unset, so the metrics do not also go to standard output, and on failure the
  // reason becomes a console error with code 2.
  if (output.empty()) {
    result.out = text;
    result.printed = "the metrics";
  } else if (std::string reason; !replace_file(output, text, reason)) {
    return command_error(reason);
  }
  return result;
}

std::vector<NcOptionWord> metrics_option_words() { return command_option_words(kMetricsOptions); }
