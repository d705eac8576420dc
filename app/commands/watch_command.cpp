/*
 * Reads the watch's words into a WatchCommand, builds the engine from it and hands that engine to
 * one of three views. read_watch_command settles everything that can be refused from the words,
 * the root and the configuration, so no engine exists until they are accepted. prepared_engine
 * then starts the survey server, creates the engine and attaches the guard's rules and the
 * recorder, in that order. The terminal and line views get the engine directly, whereas the window
 * gets a function that prepares it, to be called from its own start. Outcomes are noted for the
 * exit status rather than returned.
 */
#include "app/commands/watch_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "app/commands/survey_command.h"
#include "app/fan_memory.h"
#include "app/guard/watch_alerts.h"
#include "app/formats/values.h"
#include "app/survey.h"
#include "app/watch/lines_view.h"
#include "app/watch/recorder.h"
#include "app/watch/terminal_view.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/stdout.h"

namespace {

constexpr CommandOption kIntervalOption = {"--interval", nullptr, NcOptionValue::kSeconds, "SECONDS"};
constexpr CommandOption kHistoryOption = {"--history", nullptr, NcOptionValue::kText, "DURATION"};
constexpr CommandOption kWindowOption = {"--window", nullptr, NcOptionValue::kNone, ""};
constexpr CommandOption kConsoleOption = {"--console", nullptr, NcOptionValue::kNone, ""};
constexpr CommandOption kRecordOption = {"--record", nullptr, NcOptionValue::kFile, "FILE.csv"};

constexpr CommandOption kWatchOptions[] = {
    kIntervalOption, kHistoryOption, kWindowOption, kConsoleOption,
    kRecordOption,   kSysfsOption,   kTimeoutOption, kHelpOption,
};

constexpr double kDefaultInterval = 2.0;
constexpr double kDefaultHistory = 15 * 60.0;
constexpr double kMaxHistory = 24 * 3600.0;
// Below this every sensor is read more than twice a second, which some drivers feel.
constexpr double kFastInterval = 0.5;

constexpr const char* kWatchHelp[] = {
    "Usage: ventolo --logic watch [--interval SECONDS] [--history DURATION] [--window | --console]",
    "                             [--record FILE.csv] [--sysfs DIR] [-t SECONDS]",
    "Shows every fan live, with the history of each: its speed, nearest temperature, duty",
    "and state, and their min/avg/max since the start. With DISPLAY set and no --console,",
    "in a window; otherwise on the terminal when standard output is one, else as one JSON",
    "document (schema \"ventolo.fans/2\") per line per sample, for jq and other programs.",
    "  --interval SECONDS      read the fans every SECONDS (default 2; below 0.5 is allowed)",
    "  --history DURATION      keep this much of each fan's history: seconds, or a number",
    "                          with s, m or h (default 15m, at most 24h)",
    "  --window                the live window (needs DISPLAY)",
    "  --console               the terminal view or JSON Lines, never the window",
    "  --record FILE.csv       append one row per fan per sample to FILE.csv, header",
    "                          timestamp,id,label,rpm,temp_c,duty,state (a file with another",
    "                          first line is refused)",
    "  --sysfs DIR             read DIR/class/hwmon instead of /sys/class/hwmon (a copied tree)",
    "  -t, --timeout SECONDS   each reading answers within this, whatever a sensor does",
    "                          (default: the interval, from 0.5 to 10); a fan that has not",
    "                          answered by then is \"timeout\", and the others go on",
    "  -h, --help              show this help",
    "A chip whose reading takes longer than 20 ms is \"slow\": it is read every 10 s only.",
    "In the terminal: q or Ctrl-C ends. Exit status: 0 when ended, 1 when the window could",
    "not be started, 2 for a usage error or rows of FILE.csv that were not written.",
};

// Options are told apart by the text of their names, so two entries with the same name would count
// as the same option.
bool is(const CommandWord& word, const CommandOption& option) {
  return std::string_view(word.option->name) == option.name;
}

// An explicit --window is chosen even without DISPLAY, which lets watch_command say what is
// missing instead of quietly using another view. Without either option, DISPLAY set gives the
// window; with it unset, a terminal gives kTerminal and a pipe gives kLines. Only the variable's
// presence counts, so an empty DISPLAY is still set.
WatchView chosen_view(bool window, bool console) {
  if (window || (!console && std::getenv("DISPLAY") != nullptr)) return WatchView::kWindow;
  return isatty(STDOUT_FILENO) == 1 ? WatchView::kTerminal : WatchView::kLines;
}

// The engine, with the recorder listening when asked; null when the record file was
// refused (said and noted).
WatchEngineHandle prepared_engine(const WatchCommand& command) {
  // Before the engine's thread, a view's or the window's: q, a signal or a closed window
  // then ends the watch at once, whatever a read does.
  survey_server_start();
  WatchEngineHandle engine = watch_create(command.settings);
  // The guard's rules run in the watch too, so that its alerts show while they last;
  // the watch only reads the memory of fans that turned, which the guard and the check keep.
  std::set<std::string> turned;
  FanMemory memory;
  std::string ignored;
  // The memory is optional here: with no path, or a file that cannot be read, `turned` stays
  // empty, the reason is dropped and the watch goes on.
  if (const std::string path = fan_memory_path(); !path.empty() && read_fan_memory(path, memory, ignored)) {
    for (const auto& [id, entry] : memory.fans)
      if (entry.last_turning) turned.insert(id);
  }
  // `turned` is moved from and must not be used below this call.
  guard_watch(*engine, command.config, std::move(turned));
  if (!command.record_path.empty()) {
    std::string error;
    // A refused file is said and noted here, so a caller that gets null only has to stop.
    // Returning also lets go of the engine made above.
    if (!watch_record_to(*engine, command.record_path, error)) {
      nc_say("ventolo: error: " + error);
      nc_note_run(NcRunEvent::kRefused);
      return nullptr;
    }
  }
  // Comes after the recorder, so the notice that the watch goes on is not printed for a run that a
  // refused file has just ended.
  if (command.fast_interval) {
    nc_say("ventolo: an interval below 0.5 s reads every sensor more than twice a second, which some "
           "drivers and buses feel; the watch goes on");
  }
  return engine;
}

}  // namespace

// "1.5h" loses its h and becomes 1.5 * 3600 = 5400 seconds, and a plain "90" keeps the unit 1.
// "25h" gives 90000, above the limit of 86400, and is refused. `seconds` is written only on
// success, so a caller's default survives a bad value.
bool parse_history_duration(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  double unit = 1;
  std::string_view number = text;
  switch (text.back()) {
    case 's': unit = 1; number.remove_suffix(1); break;
    case 'm': unit = 60; number.remove_suffix(1); break;
    case 'h': unit = 3600; number.remove_suffix(1); break;
    default: break;
  }
  double value = 0;
  // Written as !(value > 0) rather than value <= 0, so that a NaN would be refused too.
  if (!parse_decimal(number, value) || !(value > 0)) return false;
  value *= unit;
  // Checked after the multiplication, since the limit is in seconds: 24 passes as hours, and
  // exactly 24h is still allowed.
  if (value > kMaxHistory) return false;
  seconds = value;
  return true;
}

bool read_watch_command(const std::vector<std::string>& words, WatchCommand& command, Result& ended) {
  if (help_word(words, kWatchOptions) == "--help") {
    ended = Result();
    ended.out = help_text(kWatchHelp);
    ended.printed = "the help text";
    return false;
  }
  std::vector<CommandWord> read;
  std::string reason;
  if (!read_command_words(words, kWatchOptions, read, reason)) {
    ended = command_error(reason);
    return false;
  }
  SurveySettings survey;
  // `timeout_given` is needed because SurveySettings already holds 10 seconds: its value alone
  // cannot tell a typed "-t 10" from no -t at all.
  bool timeout_given = false, window = false, console = false;
  WatchSettings& settings = command.settings;
  // The defaults go in before the loop, so that a word can replace them and a later word replaces
  // an earlier one.
  settings.interval_s = kDefaultInterval;
  settings.history_s = kDefaultHistory;
  for (const CommandWord& word : read) {
    bool taken = false;
    if (!take_survey_word(word, survey, taken, reason)) {
      ended = command_error(reason);
      return false;
    }
    if (taken) {
      timeout_given = timeout_given || is(word, kTimeoutOption);
    } else if (is(word, kIntervalOption)) {
      double interval = 0;
      // Zero, negative numbers, NaN and infinity are all refused, whatever parse_decimal lets
      // through. There is no upper limit, unlike for --history.
      if (!parse_decimal(word.value, interval) || !(interval > 0) || !std::isfinite(interval)) {
        ended = command_error("invalid --interval '" + word.value + "' (want seconds above 0)");
        return false;
      }
      settings.interval_s = interval;
    } else if (is(word, kHistoryOption)) {
      if (!parse_history_duration(word.value, settings.history_s)) {
        ended = command_error("invalid --history '" + word.value + "' (want a duration above 0, at most 24h: 90s, 15m, 2h)");
        return false;
      }
    } else if (is(word, kWindowOption)) {
      window = true;
    } else if (is(word, kConsoleOption)) {
      console = true;
    } else if (is(word, kRecordOption)) {
      if (word.value.empty()) {
        ended = command_error("--record needs FILE.csv");
        return false;
      }
      command.record_path = word.value;
    }
  }
  // Checked after the loop, so the order of the two words does not matter.
  if (window && console) {
    ended = command_error("--window and --console exclude each other");
    return false;
  }
  if (std::string fault = sysfs_root_fault(survey.sysfs_root); !fault.empty()) {
    ended = command_error(fault);
    return false;
  }
  settings.sysfs_root = survey.sysfs_root;
  // A reading that hangs holds its survey up to the deadline; within one interval, the
  // fans that answer are never shown later than the next sample would be. Half a second
  // at least, so that a loaded machine does not make a fast watch's healthy chips time out.
  const double timeout_s = timeout_given ? survey.timeout_s : std::clamp(settings.interval_s, 0.5, 10.0);
  settings.deadline_s = survey_deadline(timeout_s);
  // Strictly below: an interval of exactly 0.5 brings no notice.
  command.fast_interval = settings.interval_s < kFastInterval;
  command.view = chosen_view(window, console);
  if (!load_fan_config(fan_config_paths(), command.config, reason)) {
    ended = command_error(reason);
    return false;
  }
  return true;
}

void watch_command(const std::vector<std::string>& words, const WatchWindowStart& start_window) {
  WatchCommand command;
  Result ended;
  if (!read_watch_command(words, command, ended)) {
    // Help and usage errors both arrive here. The code is noted before printing, and output that
    // could not be written is noted on top of it.
    nc_note_run_code(ended.code);
    if (!print_result(ended)) nc_note_run(NcRunEvent::kOutputLost);
    return;
  }
  if (command.view == WatchView::kWindow) {
    // Reached only through an explicit --window, since chosen_view picks the window by itself only
    // when DISPLAY is set.
    if (std::getenv("DISPLAY") == nullptr) {
      nc_say("ventolo: --window needs a display (DISPLAY is not set)");
      nc_note_run(NcRunEvent::kStartFailed);
      return;
    }
    // The function holds `command` by reference, and `command` lives in this frame: start_window
    // may call it only before it returns. It can yield null, when the record file was refused.
    return start_window([&command] { return prepared_engine(command); });
  }
  WatchEngineHandle engine = prepared_engine(command);
  if (!engine) return;
  if (command.view == WatchView::kTerminal) watch_terminal_run(*engine);
  else watch_lines_run(*engine);
}

std::vector<NcOptionWord> watch_option_words() { return command_option_words(kWatchOptions); }
