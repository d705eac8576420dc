// "--logic watch": the fans live. The words, their checks and the choice of view; the
// engine and the views are app/watch/.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/fan_config.h"
#include "app/result.h"
#include "app/watch/engine.h"
#include "toolkit/options.h"

// Where the samples go.
enum class WatchView {
  kWindow,    // the live window (the window program)
  kTerminal,  // the terminal view, on standard output's terminal
  kLines,     // one JSON document per line per sample
};

struct WatchCommand {
  WatchSettings settings;
  WatchView view = WatchView::kLines;
  std::string record_path;  // --record, empty for none
  bool fast_interval = false;  // below half a second: said once at the start
  FanConfig config;            // the user's fans.toml: the guard's alerts show in the views
};

// Reads the words after "watch" into `command`, and picks the view from them, DISPLAY
// and whether standard output is a terminal. False when the run ends there, with `ended`
// its result (the help, or a usage error).
bool read_watch_command(const std::vector<std::string>& words, WatchCommand& command, Result& ended);

// How the live window is reached: launch_watch_window (app/launch.h) with the start's
// command line, which only the programs' own main links.
using WatchWindowStart = std::function<void(const std::function<WatchEngineHandle()>& prepare)>;

// Runs the watch until it is ended (q, Ctrl-C, a signal, the window closed); its help
// or usage error, and how the run went, are noted for the exit status.
void watch_command(const std::vector<std::string>& words, const WatchWindowStart& start_window);

// Its option words, for the completion.
std::vector<NcOptionWord> watch_option_words();

// A --history value: seconds, or a number followed by s, m or h ("90s", "15m", "1.5h"),
// above 0 and at most 24 h. False when `text` is not one.
bool parse_history_duration(const std::string& text, double& seconds);
