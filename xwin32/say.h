// How the layer's diagnostics leave it: the layer knows nothing of the program above
// it, so the program hands it one function that says a line (toolkit/say.cpp sets it
// before main runs). Without one, lines go to standard error.
#pragma once

#include <string>

// The program's sink for one line, given without its newline. It must not wait for a
// reader of standard error: the layer may call it while ending the process.
using NCXSayHook = void (*)(const char* line);
void NCXSetSayHook(NCXSayHook hook);

// Says one line of the layer's. On a thread that holds the layer's lock the line is kept
// and said when that thread lets the lock go, so that no write of a diagnostic ever
// holds up the other threads' layer calls.
void layer_say(std::string line);

// Says what this thread kept; called by the lock as its outermost hold ends.
void layer_say_kept();

// Says `line` at once, lock or not: for the layer's last words before it ends the
// process, when no unlock will come.
void layer_say_last(const char* line);

// After the lost connection's line: runs the program's fatal I/O error handler
// (XSetIOErrorHandler), which ends the process as the program's rules say. Returns when
// there is none, or when it returns; the layer then ends the process with status 1.
void layer_lost_connection();
