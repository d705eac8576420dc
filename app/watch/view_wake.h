// What the thread of a console view (the terminal view, JSON Lines) waits on: one pipe
// that the engine's listener writes to when a sample came, and the signal handlers when
// a signal asks the view to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT), to lay itself out
// again (SIGWINCH) or to give the terminal back while stopped (SIGTSTP). One view runs in a process at a time.
#pragma once

// What arrived since the last wait.
struct WatchWakeSeen {
  bool sample = false;  // a listener said a sample came
  bool stop = false;    // a signal asked the view to end
  bool resize = false;  // the terminal changed size
  bool suspend = false; // Ctrl-Z: the view is to stop itself
  bool input = false;   // the descriptor given to the wait has something to read
};

// Makes the pipe and installs the handlers; the previous ones come back with
// watch_wake_end. False (errno set) when there is no pipe to be had.
bool watch_wake_begin();
void watch_wake_end();

// From any thread: a sample came. Never waits.
void watch_wake_sample();

// Waits until something arrives or `timeout_ms` passes (-1: no limit), watching `fd` as
// well when it is not -1.
WatchWakeSeen watch_wake_wait(int fd, int timeout_ms);
