// How a run ended and what went wrong on the way, noted where it happens, and the one
// rule that turns it into the exit status of either program, whichever thread or path
// ends the process. The README's and the manual page's exit-status tables are this rule.
#pragma once

enum class NcRunEvent : unsigned {
  kClosed,             // the window was closed                                    0
  kSignal,             // SIGTERM or SIGINT ended the window                        0
  kScreenshotWritten,  // the screenshot was written                                0
  kStartFailed,        // no window program, display or window                      1
  kConnectionLost,     // the connection to the X server was lost                   1
  kScreenshotRefused,  // the screenshot could not be taken or written              1
  kOutputLost,         // a report, help, version or theme list missed stdout       1
  kRefused,            // a usage, option or logging error refused the run          2
  kRowsLost,           // a row of either log (the shutdown row too) was not written 2
};

// What kind of program this run is, which decides how what was noted becomes its status.
enum class NcRunKind : unsigned {
  kProgram,  // ventolo and its window: 0 success, 1 and 2 as in the table above
  kPlugin,   // a monitoring plugin: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
};

// Notes the kind of this run, before any code is noted; a run is a kProgram unless told.
void nc_note_run_kind(NcRunKind kind);

// Notes `event` for this run; safe in a signal handler and from any thread.
void nc_note_run(NcRunEvent event);

// Notes the status a console command gives itself (a run's 2 for a usage or logging
// error, a plugin check's 0 to 3), combined with those noted before by the kind's rule.
void nc_note_run_code(int code);

// Whether `event` was noted.
bool nc_run_noted(NcRunEvent event);

// The exit status of what was noted, 0 when nothing was.
// - A program: the highest status of any event or command code noted. So a lost row (2)
//   outranks a lost connection or a refused screenshot (1): both are said on standard
//   error, and the status tells a script that the log has a gap, which it could not
//   learn otherwise; a connection that is gone is plain to it anyway.
// - A plugin: UNKNOWN (3) when any event with a status of its own was noted (its answer
//   did not reach standard output, or the run was refused), since the engine then has no
//   answer to show; otherwise its code, of several the worst as plugins rank them:
//   CRITICAL, WARNING, UNKNOWN, OK. The highest number would let not knowing (3) hide a
//   failed fan (2).
int nc_run_status();

// The status an event stands for in a program (the rule's table).
int nc_run_event_status(NcRunEvent event);
