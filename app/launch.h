// How a start reaches window mode. The file linked in decides (one per program):
// app/launch/exec.cpp in the console program, which executes the window program,
// and app/launch/in_process.cpp in the window program, which runs the window itself.
// The console program so never maps the window's libraries.
#pragma once

#include <functional>

#include "app/watch/engine.h"

// Readies what window mode needs from more than one thread; called first in main.
void launch_prepare();

// Runs window mode for a start whose command line was `argv`, noting how it ended for
// the exit status (toolkit/run_status.h). Where the window is a program of its own,
// this returns only when that program could not be started.
void launch_window(char** argv);

// Runs the live watch window for a start whose command line was `argv`. The window
// program calls `prepare` for the engine (created with its other consumers listening,
// not started; null when the start is refused, already noted) and runs the window on it
// (app/watch/window.h); the console program executes the window program, which reaches
// this again, and returns only when it could not be started. So the console program
// opens nothing for a watch it hands on.
void launch_watch_window(char** argv, const std::function<WatchEngineHandle()>& prepare);
