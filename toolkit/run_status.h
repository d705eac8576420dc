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

// Notes `event` for this run; safe in a signal handler and from any thread.
void nc_note_run(NcRunEvent event);

// Notes the status a console command gives itself (a run's 2 for a usage or logging
// error, a plugin check's 0 to 3); 0 notes nothing.
void nc_note_run_code(int code);

// Whether `event` was noted.
bool nc_run_noted(NcRunEvent event);

// The exit status of what was noted: the highest status of any event or command code
// noted, 0 when none was. So a lost row (2) outranks a lost connection or a refused screenshot (1): both
// are said on standard error, and the status tells a script that the log has a gap,
// which it could not learn otherwise; a connection that is gone is plain to it anyway.
int nc_run_status();

// The status an event stands for (the rule's table).
int nc_run_event_status(NcRunEvent event);
