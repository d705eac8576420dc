// The process entry: common options first, then window mode, a console run, or
// one of the explicit "--logic" commands.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands/machine_commands.h"
#include "app/commands/watch_command.h"
#include "app/console_log.h"
#include "app/entry.h"
#include "app/launch.h"
#include "app/logic.h"
#include "app/result.h"
#include "app/survey.h"
#include "toolkit/options.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/stdout.h"
#include "toolkit/theme.h"

namespace {

// Descriptors 0, 1 and 2 are open before anything of the program opens a file: a start
// with one closed (`ventolo >&-`) would otherwise hand that number to the first file or
// socket opened, the X connection say, and the report or a diagnostic would be written
// into it. This runs from the executable's pre-initialisation array, which the loader
// calls before any constructor of the program or of a library it loads. Only the C
// library's own start-up comes earlier, and it opens nothing here for a program that is
// not set-user-ID.
void open_standard_descriptors(int, char**, char**) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // A report written there would be lost as on a full disk, and must fail the run.
    if (opened == fd && fd == STDOUT_FILENO) nc_note_stdout_closed();
    if (opened == fd) continue;
    // Without /dev/null (a bare chroot) nothing can take the place: the run would write
    // into whatever it opens next, so it ends here, saying so where it still can.
    static const char kNoNull[] = "ventolo: cannot open /dev/null for a closed standard descriptor\n";
    if (fcntl(STDERR_FILENO, F_GETFD) != -1) (void)!write(STDERR_FILENO, kNoNull, sizeof kNoNull - 1);
    _exit(1);
  }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kOpenStandardDescriptors)(int, char**, char**) =
    open_standard_descriptors;

const char kAppHelp[] = "app options: --logic --selftest (common options come first; --logic ... is verbatim)";

// Prints a console command's result and notes how it went for the exit status: its own
// code (2 for a run's usage and logging errors, a check's plugin status) and whether the
// output reached standard output.
void print_and_note(const Result& result) {
  nc_note_run_code(result.code);
  if (!print_result(result)) nc_note_run(NcRunEvent::kOutputLost);
}

// A one-shot command's answer is its exit status: a sensor stuck in a read must not hold
// it, so its surveys read in a child process. The watch and the guard run on, and read on
// threads of their own.
void read_apart() { survey_read_apart(true); }

void console_run(const std::vector<std::string>& words) {
  read_apart();
  print_and_note(logic_run(words));
}

void unknown_logic_command() {
  nc_say("ventolo: unknown logic command");
  nc_note_run(NcRunEvent::kRefused);
}

// "--logic mock|selftest|run|json|metrics|check|watch|guard ...": commands that bypass the common
// options. `words` starts at the word after "--logic"; `argv` is the whole command line.
void logic_command(const std::vector<std::string>& words, char** argv) {
  if (words.empty()) return unknown_logic_command();
  const std::string& command = words[0];
  if (command == "mock") return print_and_note(mock_result());
  if (command == "selftest") return console_run({"--selftest"});
  if (command == "run") return console_run(std::vector<std::string>(words.begin() + 1, words.end()));
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (command == "json" || command == "metrics" || command == "check") read_apart();
  if (command == "json") return print_and_note(json_command(rest));
  if (command == "metrics") return print_and_note(metrics_command(rest));
  if (command == "check") {
    nc_note_run_kind(NcRunKind::kPlugin);
    return print_and_note(check_command(rest));
  }
  if (command == "watch") {
    return watch_command(rest, [argv](const std::function<WatchEngineHandle()>& prepare) {
      launch_watch_window(argv, prepare);
    });
  }
  if (command == "guard") return print_and_note(guard_command(rest));
  unknown_logic_command();
}

// Everything but the status: each path notes how it went (toolkit/run_status.h).
void run(int argc, char** argv) {
  const std::vector<std::string> log_fields = {"max_temp_millic", "battery_percent"};
  // Help, version and the theme list (1), or an error (2, 3), end the start here; the
  // parser has noted which.
  if (nc_options_parse(argc, argv, "ventolo", "1.0.0", kAppHelp, kAppOptions, log_fields, g_opts) != 0) return;
  g_theme = g_opts.theme;
  // A screenshot is taken of the window; without a display there is none, and printing
  // the console report instead would end as a success with no file written.
  if (!g_opts.screenshot_path.empty() && std::getenv("DISPLAY") == nullptr) {
    nc_say("ventolo: --screenshot needs a display");
    nc_note_run(NcRunEvent::kStartFailed);
    return;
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
  logic_command(std::vector<std::string>(words.begin() + 1, words.end()), argv);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) would end the process by SIGXFSZ,
  // silently and with a metrics file's temporary left behind. Ignored, such a write
  // fails with EFBIG and is reported, and cleaned up, as any failed write is.
  signal(SIGXFSZ, SIG_IGN);
  survey_release_streams_at_exit();
  launch_prepare();
  run(argc, argv);
  // The console log's shutdown row is written before the status is chosen, so that a
  // row it loses (a full disk, a file-size limit) makes the status that of a logging
  // error; the exit handler then finds the log closed.
  console_logic_log_close();
  return nc_run_status();
}
