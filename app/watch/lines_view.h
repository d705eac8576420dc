// The watch as JSON Lines: one "ventolo.fans/2" document per line per sample on standard
// output, for a program that reads it (`ventolo --logic watch --console | jq`).
#pragma once

#include "app/watch/engine.h"

// Starts `engine` (created, not started) and writes its samples until a signal ends the
// run (SIGINT, SIGTERM, SIGHUP: status 0) or standard output cannot be written (noted
// as output lost); stops the engine before it returns.
void watch_lines_run(WatchEngine& engine);
