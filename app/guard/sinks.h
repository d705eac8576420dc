// Where the guard's alerts go: a line on standard error (the journal, under systemd), a
// desktop notification (app/guard/desktop_notify.h), and the user's hook (--on-alert),
// run without a shell with the event in VENTOLO_* variables:
//   VENTOLO_EVENT      raised | resolved
//   VENTOLO_LEVEL      warning | critical
//   VENTOLO_CONDITION  stopped | frozen | duty | hot
//   VENTOLO_FAN_ID, VENTOLO_FAN_LABEL, VENTOLO_DETAIL
//   VENTOLO_RPM, VENTOLO_TEMP_C  the latest reading (empty when none)
//   VENTOLO_TIME       when, RFC 3339 UTC
// A notification and the hook go out once per alert (an alert raised again within ten
// minutes of the last notification for the same fan and condition sends neither); the
// line on standard error is said for every alert. A notification that could not be
// delivered (no bus, no service) is tried again while the alert lasts, so an alert
// raised while the bus was away reaches the desktop once it is back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/guard/desktop_notify.h"
#include "app/guard/rules.h"

// Splits a command line into words as a shell would without expanding anything:
// blanks separate words, '...' keeps everything, "..." keeps everything but \" and \\,
// and \ outside quotes keeps the next character. False with why for an unfinished
// quote or an empty command.
bool split_command(const std::string& command, std::vector<std::string>& argv, std::string& reason);

// The VENTOLO_* variables of `event` at `when`, as "NAME=value".
std::vector<std::string> alert_environment(const GuardEvent& event, std::time_t when);

// The line said on standard error for `event` (without newline).
std::string alert_line(const GuardEvent& event, double now_s);

// The rows of `events` for the watch's record (app/watch/recorder.h), in its columns:
// the fan's reading, and as its state "alert:LEVEL:CONDITION" or "resolved:CONDITION".
std::string alert_record_rows(const std::vector<GuardEvent>& events, std::time_t when);

// The notification for `event`.
DesktopNote alert_note(const GuardEvent& event, double now_s);

struct GuardSinks {
  bool notify = true;             // send desktop notifications
  std::vector<std::string> hook;  // --on-alert's words; empty for none
  DesktopNotifierHandle notifier;
  std::map<std::string, uint32_t> shown;      // notification id of each active alert, by key
  std::map<std::string, GuardEvent> pending;  // raised alerts whose notification is still to go
  std::vector<pid_t> hooks_running;
  std::string last_notify_fault;  // said once until a delivery succeeds again
};

// Delivers `events` (from guard_step) at steady time `now_s`, wall time `when`, and
// retries pending notifications for alerts that are still `active`.
void guard_deliver(GuardSinks& sinks, const std::vector<GuardEvent>& events, const std::vector<GuardAlert>& active,
                   double now_s, std::time_t when);

// Collects hooks that have ended; never waits.
void guard_reap_hooks(GuardSinks& sinks);
