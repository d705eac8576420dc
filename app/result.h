// The outcome of one console run, and the routines that make and print it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Result {
  std::string out;               // text for standard output
  std::vector<std::string> err;  // diagnostic lines, each without its newline
  int32_t code = 0;              // exit status of the run
  // What `out` holds, for the message when it cannot be written ("the help text").
  const char* printed = "the report";
};

// Writes `out` to standard output and each `err` line, with a newline, to standard error.
// A terminal is shown control bytes as "?" (toolkit/terminal_text.h); a pipe or a file
// gets the bytes as they are. False (after saying so on standard error, naming
// `printed`) when `out` could not be written.
bool print_result(const Result& result);

// The example report shown by "--logic mock" and by the window's example button.
Result mock_result();
