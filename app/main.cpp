// The process entry: common options first, then window mode, a console run, or
// one of the explicit "--logic" commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands/machine_commands.h"
#include "app/entry.h"
#include "app/launch.h"
#include "app/logic.h"
#include "app/result.h"
#include "toolkit/options.h"
#include "toolkit/theme.h"

namespace {

const char kAppHelp[] = "app options: --logic --selftest (common options come first; --logic ... is verbatim)";

// The run's status, or 1 when its report could not be written (as for a
// screenshot that cannot be written), unless the run already failed.
int printed_status(const Result& result) {
  if (print_result(result)) return result.code;
  return result.code != 0 ? result.code : 1;
}

int console_run(const std::vector<std::string>& words) { return printed_status(logic_run(words)); }

int unknown_logic_command() {
  std::fputs("ventolo: unknown logic command\n", stderr);
  return 2;
}

// "--logic mock|selftest|run|json|metrics|check ...": commands that bypass the common options.
// `words` starts at the word after "--logic".
int logic_command(const std::vector<std::string>& words) {
  if (words.empty()) return unknown_logic_command();
  const std::string& command = words[0];
  if (command == "mock") return printed_status(mock_result());
  if (command == "selftest") return console_run({"--selftest"});
  if (command == "run") return console_run(std::vector<std::string>(words.begin() + 1, words.end()));
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (command == "json") return printed_status(json_command(rest));
  if (command == "metrics") return printed_status(metrics_command(rest));
  if (command == "check") return printed_status(check_command(rest));
  return unknown_logic_command();
}

}  // namespace

int main(int argc, char** argv) {
  launch_prepare();

  const std::vector<std::string> log_fields = {"max_temp_millic", "battery_percent"};
  switch (nc_options_parse(argc, argv, "ventolo", "1.0.0", kAppHelp, kAppOptions, log_fields, g_opts)) {
    case 0:
      break;
    case 1:
      return 0;
    case 3:
      return 1;  // help, version or theme list lost (said on standard error)
    default:
      return 2;
  }
  // A screenshot is taken of the window; without a display there is none, and printing
  // the console report instead would end as a success with no file written.
  if (!g_opts.screenshot_path.empty() && std::getenv("DISPLAY") == nullptr) {
    std::fputs("ventolo: --screenshot needs a display\n", stderr);
    return 1;
  }

  // The program path, then the words the parser left; they point into argv and
  // g_opts.rest, which live until exit.
  static std::vector<const char*> nc_rest;
  nc_rest.push_back(argc > 0 ? argv[0] : "ventolo");
  for (const std::string& word : g_opts.rest) nc_rest.push_back(word.c_str());
  const size_t n = nc_rest.size();

  if (n == 1) {
    // An empty DISPLAY still asks for window mode; opening it then fails visibly.
    if (std::getenv("DISPLAY") != nullptr) return launch_window(argv);
    return console_run({});
  }
  const std::vector<std::string> words(nc_rest.begin() + 1, nc_rest.end());
  if (words[0] != "--logic") return console_run(words);
  return logic_command(std::vector<std::string>(words.begin() + 1, words.end()));
}
