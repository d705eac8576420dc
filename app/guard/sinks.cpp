/*
 * Turns the guard's events into text and sends them to standard error, the desktop and the user's
 * hook. guard_deliver drives the work: it collects ended hooks, says a line for each event, passes
 * on those that may notify to the hook and the desktop, and last retries what is pending. What
 * must survive between calls lives in GuardSinks, where `shown` and `pending` share one key per
 * fan and condition, so a resolution finds the alert it ends. alert_record_rows stands apart: it
 * builds rows for the record and touches no sink.
 */
#include "app/guard/sinks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/fmt.h"
#include "app/formats/values.h"
#include "app/watch/recorder.h"
#include "toolkit/csv_logger.h"
#include "toolkit/say.h"

extern char** environ;

namespace {

// Hooks still running beyond this are a hook that hangs: new events then skip it.
constexpr size_t kMaxHooksRunning = 8;

// The level is not part of the key, so a warning and a failure of the same condition on one fan
// share a single entry in `shown` and `pending`.
std::string key_of(const GuardAlert& alert) { return alert.fan_id + "\n" + guard_condition_name(alert.condition); }

// Gives an empty string for a missing, NaN or infinite value, so a variable built from it is still
// set, but empty.
std::string reading(const std::optional<double>& value, int decimals) {
  return value && std::isfinite(*value) ? format_decimal(*value, decimals) : "";
}

// A speed as read: the history holds whole RPM. (Rounded by hand, since the console
// program maps no maths library.)
std::string rpm_text(double rpm) { return format_integer(static_cast<int64_t>(rpm < 0 ? rpm - 0.5 : rpm + 0.5)); }

std::string name_of(const GuardAlert& alert) {
  // Without a label of its own an alert carries the fan's id as label; the test avoids printing
  // "id (id)".
  return alert.label == alert.fan_id ? alert.fan_id : alert.label + " (" + alert.fan_id + ")";
}

// Starts the hook and returns without waiting for it; guard_reap_hooks collects the process later.
// `sinks.hook` must not be empty, since its first word is the program to run.
void spawn_hook(GuardSinks& sinks, const GuardEvent& event, std::time_t when) {
  if (sinks.hooks_running.size() >= kMaxHooksRunning) {
    nc_say("ventolo: guard: --on-alert not run: " + std::to_string(kMaxHooksRunning) + " of its runs have not ended");
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VENTOLO_", 8) != 0) env.emplace_back(*e);  // ours replace any inherited
  }
  for (std::string& v : alert_environment(event, when)) env.push_back(std::move(v));
  // The pointers are taken only once `env` is complete: a later push_back could move the strings
  // and leave them dangling. `env` and `words` must also outlive the spawn call.
  std::vector<char*> envp, argv;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = sinks.hook;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The hook reads nothing of ours: its standard input is /dev/null; its output joins
  // the guard's (the journal, under systemd).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Signals blocked for the guard's own signalfd must not stay blocked in the hook.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The empty mask set above takes effect only with this flag; without it the child inherits the
  // guard's own mask.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself rather than setting errno, hence strerror(r).
  if (r != 0) {
    nc_say("ventolo: guard: cannot run --on-alert " + sinks.hook[0] + ": " + std::strerror(r));
    return;
  }
  // Recorded only after a successful spawn: a pid of 0 in this list would make waitpid match any
  // child of the process group.
  sinks.hooks_running.push_back(pid);
}

void send_note(GuardSinks& sinks, const GuardEvent& event, double now_s) {
  const std::string key = key_of(event.alert);
  DesktopNote note = alert_note(event, now_s);
  const auto shown = sinks.shown.find(key);
  // Reusing the id lets a resolution take the place of the alert it ends instead of adding a
  // second notification.
  if (shown != sinks.shown.end()) note.replaces_id = shown->second;
  uint32_t id = 0;
  std::string reason;
  if (!desktop_notify(*sinks.notifier, note, now_s, id, reason)) {
    // Only a raised event is kept for another try, stored whole because the later call to
    // guard_deliver no longer has it among its events.
    if (event.kind == GuardEvent::Kind::kRaised) sinks.pending[key] = event;
    // A fault is said when its reason differs from the last one, so a bus that stays away does not
    // repeat the same line at each retry.
    if (reason != sinks.last_notify_fault) nc_say("ventolo: guard: no desktop notification: " + reason);
    sinks.last_notify_fault = reason;
    return;
  }
  if (!sinks.last_notify_fault.empty()) nc_say("ventolo: guard: desktop notifications are delivered again");
  sinks.last_notify_fault.clear();
  sinks.pending.erase(key);
  if (event.kind == GuardEvent::Kind::kRaised) {
    sinks.shown[key] = id;
  } else {
    sinks.shown.erase(key);
  }
}

}  // namespace

bool split_command(const std::string& command, std::vector<std::string>& argv, std::string& reason) {
  argv.clear();
  std::string word;
  // Kept apart from `word` being empty, so that quotes around nothing still make a word: a 'b c'd
  // "" gives three words, a, b cd and an empty one.
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) argv.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) {
        reason = "a ' without its end";
        return false;
      }
      word += command.substr(i + 1, end - i - 1);
      in_word = true;
      // Leaves `i` on the closing quote; the loop's own increment then steps past it.
      i = end;
    } else if (c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= command.size()) {
          reason = "a \" without its end";
          return false;
        }
        if (command[i] == '"') break;
        // The backslash is dropped only before a quote or another backslash; elsewhere it stays,
        // so "a\nb" keeps its four characters.
        if (command[i] == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) ++i;
        word += command[i];
      }
    } else if (c == '\\') {
      if (i + 1 == command.size()) {
        reason = "a \\ with nothing after it";
        return false;
      }
      word += command[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word usually has no blank after it to push it.
  if (in_word) argv.push_back(word);
  if (argv.empty()) {
    reason = "an empty command";
    return false;
  }
  return true;
}

std::vector<std::string> alert_environment(const GuardEvent& event, std::time_t when) {
  const GuardAlert& a = event.alert;
  return {
      std::string("VENTOLO_EVENT=") + (event.kind == GuardEvent::Kind::kRaised ? "raised" : "resolved"),
      std::string("VENTOLO_LEVEL=") + guard_level_name(a.level),
      std::string("VENTOLO_CONDITION=") + guard_condition_name(a.condition),
      "VENTOLO_FAN_ID=" + a.fan_id,
      "VENTOLO_FAN_LABEL=" + a.label,
      "VENTOLO_DETAIL=" + a.detail,
      "VENTOLO_RPM=" + (a.rpm ? rpm_text(*a.rpm) : ""),
      "VENTOLO_TEMP_C=" + reading(a.temp_c, 1),
      "VENTOLO_TIME=" + nc_utc_timestamp_at(when),
  };
}

std::string alert_line(const GuardEvent& event, double now_s) {
  const GuardAlert& a = event.alert;
  if (event.kind == GuardEvent::Kind::kResolved) {
    return "ventolo: guard: resolved: " + name_of(a) + " " + guard_condition_name(a.condition) + ", after " +
           fmt("%.0f s", std::max(0.0, now_s - a.since_s));
  }
  return "ventolo: guard: " + std::string(guard_level_name(a.level)) + ": " + name_of(a) + " " +
         guard_condition_name(a.condition) + ": " + a.detail;
}

// Two commas follow the temperature because the column before the state stays empty. A fan at 0
// RPM with no temperature, raised as a stopped failure, ends its row with
// 0,,,alert:critical:stopped.
std::string alert_record_rows(const std::vector<GuardEvent>& events, std::time_t when) {
  std::string rows;
  for (const GuardEvent& event : events) {
    const GuardAlert& a = event.alert;
    rows += nc_utc_timestamp_at(when) + "," + csv_field(a.fan_id) + "," + csv_field(utf8_or_replacement(a.label)) + ",";
    rows += (a.rpm ? rpm_text(*a.rpm) : "") + ",";
    rows += (a.temp_c && std::isfinite(*a.temp_c) ? format_decimal(*a.temp_c, 3) : "") + ",,";
    rows += event.kind == GuardEvent::Kind::kRaised
                ? std::string("alert:") + guard_level_name(a.level) + ":" + guard_condition_name(a.condition)
                : std::string("resolved:") + guard_condition_name(a.condition);
    rows += '\n';
  }
  return rows;
}

// Leaves `replaces_id` alone, since only send_note knows what is already on the desktop.
DesktopNote alert_note(const GuardEvent& event, double now_s) {
  const GuardAlert& a = event.alert;
  DesktopNote note;
  if (event.kind == GuardEvent::Kind::kResolved) {
    note.summary = "Fan back to normal: " + a.label;
    note.body = name_of(a) + ": " + guard_condition_name(a.condition) + " ended after " +
                fmt("%.0f s", std::max(0.0, now_s - a.since_s)) + (a.rpm ? ", now " + rpm_text(*a.rpm) + " RPM" : "");
    note.urgency = NotifyUrgency::kNormal;
    note.icon = "dialog-information";
    note.category = "device";
    return note;
  }
  const bool failure = a.level == GuardLevel::kFailure;
  note.summary = (failure ? "Fan failure: " : "Fan warning: ") + a.label;
  note.body = name_of(a) + ": " + guard_condition_name(a.condition) + ", " + a.detail;
  note.urgency = failure ? NotifyUrgency::kCritical : NotifyUrgency::kNormal;
  note.icon = failure ? "dialog-error" : "dialog-warning";
  note.category = failure ? "device.error" : "device";
  return note;
}

void guard_deliver(GuardSinks& sinks, const std::vector<GuardEvent>& events, const std::vector<GuardAlert>& active,
                   double now_s, std::time_t when) {
  // Done before any spawn, so hooks that have ended free their places under kMaxHooksRunning.
  guard_reap_hooks(sinks);
  for (const GuardEvent& event : events) {
    nc_say(alert_line(event, now_s));
    const std::string key = key_of(event.alert);
    // A resolution goes where its alert went: an alert that notified no one ends quietly.
    const bool was_shown = sinks.shown.count(key) != 0;
    const bool was_pending = sinks.pending.count(key) != 0;
    if (event.kind == GuardEvent::Kind::kResolved && was_pending) {
      sinks.pending.erase(key);
      continue;
    }
    // An alert raised inside the renotify window stops here with only its line said; its
    // resolution still goes on if a notification is recorded under its key.
    if (!event.alert.notify && !(event.kind == GuardEvent::Kind::kResolved && was_shown)) continue;
    if (!sinks.hook.empty()) spawn_hook(sinks, event, when);
    if (sinks.notify && sinks.notifier) send_note(sinks, event, now_s);
  }
  // Alerts raised while the bus was away, still lasting: try again.
  for (auto it = sinks.pending.begin(); it != sinks.pending.end();) {
    // Copied, and the iterator advanced first, because both the erase below and a successful
    // send_note remove this entry from the map.
    const GuardEvent waiting = it->second;
    ++it;
    const bool lasting = std::any_of(active.begin(), active.end(), [&](const GuardAlert& alert) {
      return key_of(alert) == key_of(waiting.alert);
    });
    if (!lasting) {
      sinks.pending.erase(key_of(waiting.alert));
      continue;
    }
    if (sinks.notify && sinks.notifier) send_note(sinks, waiting, now_s);
  }
}

void guard_reap_hooks(GuardSinks& sinks) {
  sinks.hooks_running.erase(std::remove_if(sinks.hooks_running.begin(), sinks.hooks_running.end(),
                                           [](pid_t pid) {
                                             int status = 0;
                                             const pid_t r = waitpid(pid, &status, WNOHANG);
                                             // waitpid gives 0 while the hook runs, which keeps it
                                             // in the list. ECHILD means there is no such child
                                             // left to wait for; keeping that pid would take up a
                                             // place for good.
                                             return r == pid || (r < 0 && errno == ECHILD);
                                           }),
                            sinks.hooks_running.end());
}
