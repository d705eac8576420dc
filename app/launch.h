// How a start reaches window mode. The file linked in decides (one per program):
// app/launch/exec.cpp in the console program, which executes the window program,
// and app/launch/in_process.cpp in the window program, which runs the window itself.
// The console program so never maps the window's libraries.
#pragma once

// Readies what window mode needs from more than one thread; called first in main.
void launch_prepare();

// Runs window mode for a start whose command line was `argv`, noting how it ended for
// the exit status (toolkit/run_status.h). Where the window is a program of its own,
// this returns only when that program could not be started.
void launch_window(char** argv);
