// "--logic guard": the watch with no view. The engine samples the fans; after every sample
// the rules (app/guard/rules.h) judge the history on the engine's thread, and this thread
// delivers what they raise (app/guard/sinks.h) and keeps the memory of fans that turned.
// It runs until SIGINT, SIGTERM or SIGHUP, and then exits 0: for a user unit, so alerts
// come with no window open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

#include "app/commands/machine_commands.h"
#include "app/commands/survey_command.h"
#include "app/fan_config.h"
#include "app/fan_memory.h"
#include "app/formats/values.h"
#include "app/guard/sinks.h"
#include "app/guard/watch_alerts.h"
#include "app/survey.h"
#include "app/watch/engine.h"
#include "app/watch/recorder.h"
#include "toolkit/say.h"

namespace {

constexpr CommandOption kIntervalOption = {"--interval", nullptr, NcOptionValue::kSeconds, "SECONDS"};
constexpr CommandOption kOnAlertOption = {"--on-alert", nullptr, NcOptionValue::kText, "COMMAND"};
constexpr CommandOption kNoNotifyOption = {"--no-notify", nullptr, NcOptionValue::kNone, ""};
constexpr CommandOption kRecordOption = {"--record", nullptr, NcOptionValue::kFile, "FILE.csv"};
constexpr CommandOption kGuardOptions[] = {kIntervalOption, kOnAlertOption, kNoNotifyOption, kRecordOption,
                                           kSysfsOption,    kTimeoutOption, kHelpOption};

constexpr const char* kGuardHelp[] = {
    "Usage: ventolo --logic guard [--interval SECONDS] [--on-alert COMMAND] [--no-notify]",
    "                             [--record FILE.csv] [--sysfs DIR] [-t SECONDS]",
    "Watches the fans with no view and raises an alert when one stops or stalls (after the",
    "stall time of fans.toml, 5 s unless set), freezes, ignores its duty or runs too hot.",
    "An alert is a line on standard error, a desktop notification, and COMMAND.",
    "  --interval SECONDS      between two samples (default 2)",
    "  --on-alert COMMAND      run COMMAND (split into words, no shell) when an alert starts",
    "                          or ends, with VENTOLO_EVENT, _LEVEL, _CONDITION, _FAN_ID,",
    "                          _FAN_LABEL, _DETAIL, _RPM, _TEMP_C and _TIME set",
    "  --no-notify             send no desktop notifications",
    "  --record FILE.csv       append the watch's rows (timestamp,id,label,rpm,temp_c,duty,state)",
    "                          and one row per alert, its state alert:LEVEL:CONDITION or",
    "                          resolved:CONDITION",
    "  --sysfs DIR             read DIR/class/hwmon instead of /sys/class/hwmon",
    "  -t, --timeout SECONDS   each sample returns within this (default and at most: the",
    "                          interval); a fan not read by then is timeout for that sample",
    "  -h, --help              show this help",
    "Names and limits come from /etc/ventolo/fans.toml and ~/.config/ventolo/fans.toml; the",
    "fans seen turning are kept in ~/.local/state/ventolo/fans.json (see the manual page).",
    "Exit status: 0 after SIGINT, SIGTERM or SIGHUP; 2 for a usage or configuration error.",
};


// What the engine's thread hands this one after a sample.
struct Handed {
  std::vector<GuardEvent> events;
  std::vector<GuardAlert> active;
  std::vector<FanRecord> fans;
  double time_s = 0;
  std::time_t wall = 0;
};

// The one way from the engine's thread to this one. `mu` guards `queue`; `wake_write` is set
// before the engine starts and not changed after, so it is read without the lock.
struct Mailbox {
  std::mutex mu;
  std::deque<Handed> queue;
  int wake_write = -1;
};

// Steady time, so that a change of the wall clock neither delays nor hurries the next write of the
// memory.
double steady_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An empty path means no memory is kept. `fault_said` lets a failure be told once rather than at
// each try; a store that works clears it, so a later failure is told again.
void keep_memory(const std::string& path, FanMemory& memory, bool& fault_said) {
  if (path.empty()) return;
  std::string note, reason;
  if (!store_fan_memory(path, memory, note, reason)) {
    if (!fault_said) nc_say("ventolo: guard: the memory of fans is not kept: " + reason);
    fault_said = true;
    return;
  }
  if (!note.empty()) nc_say("ventolo: guard: " + note);
  fault_said = false;
}

}  // namespace

// Everything that can be refused is settled first: words, configuration, memory, signals and the
// record file. Only then does the engine start, and the loop below delivers what its thread hands
// over until a signal comes. The order matters: the survey server starts before other threads
// exist, the signals are blocked before the engine's thread can inherit the mask, and the
// listeners are in place before the first sample.
Result guard_command(const std::vector<std::string>& words) {
  SurveySettings settings;
  std::vector<CommandWord> own;
  Result ended;
  if (!read_survey_command(words, kGuardOptions, {kGuardHelp, command_error, 0}, settings, own, ended)) return ended;
  double interval_s = 2.0;
  std::string record_path;
  GuardSinks sinks;
  for (const CommandWord& word : own) {
    const std::string_view name = word.option->name;
    // One side is a string_view, so this compares the text and not the pointers.
    if (name == kIntervalOption.name) {
      if (!parse_timeout_seconds(word.value, interval_s)) {
        return command_error("invalid --interval '" + word.value + "' (want seconds above 0, at most " +
                             std::to_string(kMaxTimeoutSeconds) + ")");
      }
    } else if (name == kRecordOption.name) {
      if (word.value.empty()) return command_error("--record needs FILE.csv");
      record_path = word.value;
    } else if (name == kOnAlertOption.name) {
      std::string reason;
      if (!split_command(word.value, sinks.hook, reason)) return command_error("invalid --on-alert: " + reason);
    } else if (name == kNoNotifyOption.name) {
      sinks.notify = false;
    }
  }
  FanConfig config;
  if (std::string reason; !load_fan_config(fan_config_paths(), config, reason)) return command_error(reason);

  const std::string memory_path = fan_memory_path();
  FanMemory memory;
  bool memory_fault_said = false;
  // Unlike a bad configuration, an unreadable memory does not stop the guard: it is reported and
  // replaced by an empty one.
  if (std::string reason; !memory_path.empty() && !read_fan_memory(memory_path, memory, reason)) {
    nc_say("ventolo: guard: " + reason + "; starting from what is seen now");
    memory = FanMemory{};
  }
  // The rules get their own set of ids, moved to them below, while `memory` stays with this
  // thread; the two threads share neither.
  std::set<std::string> turned;
  for (const auto& [id, entry] : memory.fans)
    if (entry.last_turning) turned.insert(id);

  // While the guard has one thread: a signal then ends it at once, whatever a read does.
  survey_server_start();

  // The signals that end the guard are taken by a signalfd, blocked in every thread (the
  // engine's inherits the mask), so none interrupts a survey.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
  // Kept so that each way out from here on can put the caller's mask back.
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  int wake[2] = {-1, -1};
  // Both ends are non-blocking: the loop can drain the pipe until it is empty, and a full pipe
  // cannot hold up the engine's thread.
  if (signals < 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return command_error(std::string("cannot wait for signals: ") + std::strerror(errno));
  }

  WatchSettings watch;
  watch.sysfs_root = settings.sysfs_root;
  watch.interval_s = interval_s;
  // The shorter of timeout and interval counts, so a sample ends before the next is due: with an
  // interval of 2 s and a timeout of 10 s the deadline is 1.8 s.
  watch.deadline_s = survey_deadline(std::min(settings.timeout_s, interval_s));
  WatchEngineHandle engine = watch_create(watch);
  Mailbox mailbox;
  mailbox.wake_write = wake[1];
  // The alerts of a sample go into the record with its rows: the guard's judge runs
  // before the recorder, and leaves them here, on the engine's thread.
  std::string alert_rows;
  // The listener holds references to `mailbox`, `record_path` and `alert_rows`, locals of this
  // function, so the engine must be stopped before they go out of scope.
  guard_watch(*engine, config, std::move(turned),
              [&](const WatchSample& sample, const std::vector<GuardEvent>& events, const std::vector<GuardAlert>& active) {
                // Gathered only when there is a recorder to empty it; otherwise the string would
                // grow for as long as the guard runs.
                if (!record_path.empty()) alert_rows += alert_record_rows(events, sample.wall);
                // Filled before the lock is taken, so that the copying does not keep the other
                // thread waiting.
                Handed handed;
                handed.events = events;
                handed.active = active;
                handed.fans = sample.fans;
                handed.time_s = sample.time_s;
                handed.wall = sample.wall;
                {
                  std::lock_guard<std::mutex> lock(mailbox.mu);
                  mailbox.queue.push_back(std::move(handed));
                }
                // The byte follows the entry, so a reader woken by it finds the entry in the
                // queue. A write that fails because the pipe is full loses nothing: the bytes
                // already there wake the reader.
                const char byte = 1;
                (void)!::write(mailbox.wake_write, &byte, 1);
              });
  std::string reason;
  // exchange hands the rows over and leaves the string empty, so an alert is recorded once.
  if (!record_path.empty() &&
      !watch_record_to(*engine, record_path, reason, [&alert_rows](const WatchSample&) { return std::exchange(alert_rows, {}); })) {
    ::close(signals), ::close(wake[0]), ::close(wake[1]);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return command_error(reason);
  }
  if (sinks.notify) sinks.notifier = desktop_notifier_create();
  if (!watch_start(*engine, reason)) {
    ::close(signals), ::close(wake[0]), ::close(wake[1]);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return command_error(reason);
  }
  if (!config.files.empty()) {
    std::string files;
    for (const std::string& f : config.files) files += (files.empty() ? "" : ", ") + f;
    nc_say("ventolo: guard: fans as " + files + " names them");
  }

  // Counted from the start, so the first write for age alone comes kMemoryRefreshSeconds from now;
  // something newly learned is written sooner.
  double memory_written_s = steady_s();
  for (bool running = true; running;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // Wakes after a second even without a sample, so that finished hooks are reaped and the memory
    // is refreshed on time.
    const int n = ::poll(fds, 2, 1000);
    // An interrupted poll is no failure: both revents are 0 and the round goes on to its upkeep.
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      // Taken from the descriptor, so that the signal is no longer pending once the mask
      // is put back: the guard ends as asked, with 0.
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      // The round is still finished: alerts already queued are delivered and the memory is written
      // before the loop ends.
      running = false;
    }
    char drain[64];
    // Drained before the queue is taken. A sample queued after the swap then leaves its byte in
    // the pipe and the next poll returns at once; drained afterwards, that byte could be lost and
    // the alert would wait for the timeout.
    while (::read(wake[0], drain, sizeof drain) > 0) {
    }
    std::deque<Handed> taken;
    {
      std::lock_guard<std::mutex> lock(mailbox.mu);
      // Takes the whole queue in one step, so notifications and hooks run without the lock and do
      // not block the engine's thread.
      taken.swap(mailbox.queue);
    }
    bool worth_writing = false;
    for (const Handed& handed : taken) {
      guard_deliver(sinks, handed.events, handed.active, handed.time_s, handed.wall);
      // observe_fans stands on the left of || so that it runs for each sample; the other way
      // round, the first sample worth writing would keep the later ones out of the memory.
      worth_writing = observe_fans(memory, handed.fans, static_cast<int64_t>(handed.wall)) || worth_writing;
    }
    guard_reap_hooks(sinks);
    if (worth_writing || steady_s() - memory_written_s >= kMemoryRefreshSeconds || !running) {
      keep_memory(memory_path, memory, memory_fault_said);
      // Set even when the store failed, so a folder that cannot be written is not tried again at
      // each wake for age alone.
      memory_written_s = steady_s();
    }
  }
  // After watch_stop no listener runs again, so the wake pipe can go.
  watch_stop(*engine);
  ::close(signals), ::close(wake[0]), ::close(wake[1]);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return Result();
}

std::vector<NcOptionWord> guard_option_words() { return command_option_words(kGuardOptions); }
