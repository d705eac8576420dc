// The live window of the watch ("ventolo - watch"), in the window program only: the
// console program reaches it through app/launch.h, so that it never maps the window's
// libraries.
#pragma once

#include "app/watch/engine.h"

// Runs the live window on `engine` until the window is closed (q, Escape or the window
// manager), and notes how it ended for the exit status (toolkit/run_status.h). `engine`
// is created and not started: the caller's other consumers (the recorder) listen
// already; the window adds its own listener, starts the engine, and stops it before it
// returns. The interval and the history window are watch_settings(engine).
void watch_window_run(WatchEngine& engine);
