// The console run log: an append-only CSV file that gets a fixed header once, one "sample"
// row per console run naming it, and a "shutdown" row when the process exits or a run
// switches to another file.
#pragma once

#include <cstdio>
#include <string>

#include "app/result.h"

// The log file currently open, exactly as the option named it, and its stream (null when
// no log is open). Process-wide: the log stays open across console runs.
extern std::string console_logic_log_path;
extern FILE* console_logic_log_fp;

// The header line of the console log, without its newline.
extern const char* const kConsoleLogHeader;

// Appends one sample row to the log at `path` (non-empty), opening it first when needed.
// On failure adds one message to `result.err`, sets `result.code` to 2 and returns false.
bool console_logic_log(Result& result, const std::string& path);

// Writes the shutdown row to the open log and closes it; does nothing when none is open.
// Registered as an exit handler whenever a log file is opened.
void console_logic_log_close();
