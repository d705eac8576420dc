// The watch on a terminal: the alternate screen, one line per fan with a sparkline of its
// last samples, redrawn in place at every sample and at every change of size. q or
// Ctrl-C ends it; the terminal is given back as it was however the view ends.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "app/watch/engine.h"

// How the frame is drawn for the terminal at hand.
struct TerminalLook {
  int width = 80;
  int height = 24;
  bool utf8 = true;    // Unicode blocks for the sparklines; plain ASCII otherwise
  bool colour = true;  // states in colour; none with NO_COLOR or TERM=dumb
  // TERM=dumb: a terminal that takes no control sequence at all, which gets each frame
  // below the last instead of in its place.
  bool dumb = false;
};

// The look for standard output's terminal and this environment: its size (80 x 24 when
// it cannot say), the locale's character set, NO_COLOR and TERM.
TerminalLook terminal_look();

// The whole screen for `history`: a title line, a line of column names, one line per fan
// in the order they were first seen, and, where they do not all fit, a last line saying
// how many are left out. Lines end in "\r\n" but the last, and each clears what is left
// of its line, so that writing the frame from the top left corner over the previous one
// replaces it without clearing first (no flicker); for a dumb terminal, plain lines and
// a blank one after them. Labels are passed through the
// terminal rule (toolkit/terminal_text.h) for `fd`.
std::string watch_terminal_frame(const WatchHistory& history, const WatchSettings& settings,
                                 const TerminalLook& look, std::time_t wall, int fd);

// The last `width` points of `ring` as a sparkline, scaled between the lowest and the
// highest speed among them: eight heights of block in UTF-8, eight ASCII characters
// otherwise, a blank for a gap. Shorter when the ring holds fewer points.
std::string watch_sparkline(const WatchRing& ring, size_t width, bool utf8);

// Starts `engine` (created, not started) and shows it until q, Ctrl-C or a signal
// (SIGTERM, SIGHUP) ends the view; Ctrl-Z gives the terminal back until the view is
// continued. Stops the engine before it returns.
void watch_terminal_run(WatchEngine& engine);
