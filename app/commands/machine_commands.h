// The commands other programs run: "--logic json" (one JSON document), "--logic metrics"
// (Prometheus text, to standard output or a file replaced atomically) and "--logic check"
// (a monitoring plugin). Each reads the full fan records once, sorted, within its -t.
#pragma once

#include <string>
#include <vector>

#include "app/result.h"
#include "toolkit/options.h"

// `words` are those after the command's own word ("--sysfs", "DIR", ...).
Result json_command(const std::vector<std::string>& words);
Result metrics_command(const std::vector<std::string>& words);
// Its code is the plugin's status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad options,
// help and version included, as plugins do).
Result check_command(const std::vector<std::string>& words);
// Runs until SIGINT, SIGTERM or SIGHUP (then 0); 2 for a usage or configuration error.
Result guard_command(const std::vector<std::string>& words);

// Their option words, for the completion.
std::vector<NcOptionWord> json_option_words();
std::vector<NcOptionWord> metrics_option_words();
std::vector<NcOptionWord> check_option_words();
std::vector<NcOptionWord> guard_option_words();
