#pragma once

#include <string>

// Writes `text` to standard output, through the terminal rule (toolkit/terminal_text.h),
// and flushes it. False when any of it did not reach the
// stream's file (a full disk, a closed file): `reason` then says why, and the stream's
// error flag is cleared for whoever writes next. Text that never reached its reader must
// not end a run as a success, so both the write and the flush are checked.
// A standard output that was closed when the program started counts as failing with
// EBADF: its place is held by /dev/null, so that no file takes its number, but nothing
// written there reaches anyone (`ventolo --logic check >&-`). Empty text is no failure.
bool nc_write_stdout(const std::string& text, std::string& reason);

// Notes that standard output was closed at the start. Callable before any constructor runs.
void nc_note_stdout_closed();
