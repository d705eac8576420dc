#include "toolkit/sampler.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "toolkit/options.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/screenshot.h"
#include "toolkit/sysfs_read.h"

NcCsvLogger g_logger;
std::mutex g_log_mu;
std::atomic<int32_t> g_nc_stop{0};
int32_t g_nc_wait[2] = {-1, -1};

// The handler touches the flag, so it must not hide a lock.
static_assert(std::atomic<int32_t>::is_always_lock_free);

namespace {

constexpr double kScreenshotAt_s = 2.0;
constexpr int kPipelessStep_ms = 5;

// The owner's request to end the thread (nc_stop_common), apart from the
// signals' g_nc_stop: a signal ends the process, the owner's request only the
// thread, which the owner then waits for.
std::atomic<int32_t> g_owner_stop{0};
// The running thread, never destroyed: a std::thread still joinable when
// the process ends would abort it.
std::thread* g_common_thread = nullptr;

bool stop_requested() { return g_nc_stop.load() != 0 || g_owner_stop.load() != 0; }

void wake_the_thread() {
  if (g_nc_wait[1] < 0) return;
  const char one = 1;
  // The write end is non-blocking: a full pipe already wakes the thread.
  const ssize_t ignored = write(g_nc_wait[1], &one, 1);
  (void)ignored;
}
constexpr double kIdleWait_s = 3600.0;
constexpr double kLongestWait_s = 2147483.0;  // INT_MAX milliseconds, rounded down to whole seconds

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Reads one decimal integer from a sysfs attribute, as the fan survey reads its files.
bool read_attribute_long(const char* path, long& value) { return nc_sysfs_read_long(AT_FDCWD, path, value) == 0; }

std::string max_thermal_millic(const std::string& sysfs_root) {
  const std::string dir_path = sysfs_root + "/class/thermal";
  DirHandle dir(opendir(dir_path.c_str()));
  if (!dir) return "";
  long max = -1;
  while (const dirent* entry = readdir(dir.get())) {
    if (std::strncmp(entry->d_name, "thermal_zone", 12) != 0) continue;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s/temp", dir_path.c_str(), entry->d_name);
    long value = 0;
    if (read_attribute_long(path, value) && value > max) max = value;
  }
  return max == -1 ? "" : std::to_string(max);
}

std::string first_battery_percent(const std::string& sysfs_root) {
  const std::string dir_path = sysfs_root + "/class/power_supply";
  DirHandle dir(opendir(dir_path.c_str()));
  if (!dir) return "";
  while (const dirent* entry = readdir(dir.get())) {
    if (std::strncmp(entry->d_name, "BAT", 3) != 0) continue;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s/capacity", dir_path.c_str(), entry->d_name);
    long value = 0;
    if (read_attribute_long(path, value)) return std::to_string(value);
  }
  return "";
}

double monotonic_s() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A row of g_logger was lost; guarded by g_log_mu.
bool g_rows_lost = false;

// Under g_log_mu, after a row of g_logger failed. Only the first lost row is said, in the
// console's words: a full disk fails every row, and the next row that fits ends nothing.
void row_lost(const std::string& error) {
  if (g_rows_lost) return;
  g_rows_lost = true;
  nc_note_run(NcRunEvent::kRowsLost);
  nc_say("ventolo: error: " + error);
}

void take_sample() {
  std::lock_guard lock(g_log_mu);
  std::string error;
  if (!g_logger.log(nc_log_values(), "sample", error)) row_lost(error);
}

// After a sample: the next one an interval later, or, when the thread fell
// more than an interval behind, an interval from now rather than a burst.
void advance(NcSchedule& schedule, double elapsed_s) {
  schedule.next_sample_s += schedule.interval_s;
  if (elapsed_s >= schedule.next_sample_s) schedule.next_sample_s = elapsed_s + schedule.interval_s;
}

[[noreturn]] void capture_and_exit(Display* display, Window window) {
  std::string error;
  XLockDisplay(display);
  const bool ok = nc_screenshot_window(display, window, 0, 0, g_opts.screenshot_path, error);
  XUnlockDisplay(display);
  nc_note_run(ok ? NcRunEvent::kScreenshotWritten : NcRunEvent::kScreenshotRefused);
  if (!ok) nc_say("error: " + error);
  else if (g_opts.verbosity >= 0) nc_say("screenshot written to " + g_opts.screenshot_path);
  nc_close_logger();
  nc_flush_diagnostics();
  _exit(nc_run_status());
}

}  // namespace

std::vector<std::string> nc_log_values_in(const std::string& sysfs_root) {
  return {max_thermal_millic(sysfs_root), first_battery_percent(sysfs_root)};
}

std::vector<std::string> nc_log_values() { return nc_log_values_in("/sys"); }

void nc_close_logger() {
  std::lock_guard lock(g_log_mu);
  std::string error;
  if (!g_logger.close(error)) row_lost(error);
}

bool nc_log_rows_lost() {
  std::lock_guard lock(g_log_mu);
  return g_rows_lost;
}

void nc_stop_handler(int) {
  const int saved_errno = errno;
  g_nc_stop.store(1);
  wake_the_thread();
  errno = saved_errno;
}

void nc_stop_common() {
  if (g_common_thread == nullptr) return;
  g_owner_stop.store(1);
  wake_the_thread();
  // A capture under way ends the process itself; otherwise the thread returns
  // at its next look at the flags, within a wait step.
  if (g_common_thread->joinable()) g_common_thread->join();
}

int nc_wake_timeout_ms(double remaining_s) {
  if (!(remaining_s > 0)) return 0;
  if (remaining_s > kLongestWait_s) return INT_MAX;
  return static_cast<int>(remaining_s * 1000.0) + 1;
}

void nc_wake_wait(double seconds) {
  const double deadline = monotonic_s() + seconds;
  const int timeout_ms = nc_wake_timeout_ms(deadline - monotonic_s());
  if (timeout_ms == 0) return;
  if (g_nc_wait[0] < 0) {
    // Without a pipe nothing can wake the wait, so it sleeps in short steps
    // and looks at the stop requests between them.
    for (int64_t left_ms = timeout_ms; left_ms > 0 && !stop_requested(); left_ms -= kPipelessStep_ms)
      poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left_ms, kPipelessStep_ms)));
    return;
  }
  // The byte is never read, so once a stop was requested every wait ends at
  // once. A signal interrupting the poll ends the wait early; the caller looks again.
  pollfd wake{g_nc_wait[0], POLLIN, 0};
  poll(&wake, 1, timeout_ms);
}

NcSamplerEnd nc_run_schedule(NcSchedule& schedule, const NcSamplerHooks& hooks) {
  schedule.next_sample_s = 0;
  if (schedule.logging) {
    hooks.sample();
    schedule.next_sample_s = schedule.interval_s;
  }
  for (;;) {
    if (hooks.stop_requested()) return NcSamplerEnd::kStop;
    const double elapsed_s = static_cast<double>(hooks.elapsed_ms()) / 1000.0;
    const bool sample_due = schedule.logging && elapsed_s >= schedule.next_sample_s;
    bool has_deadline = schedule.logging;
    double deadline_s = schedule.next_sample_s;
    if (schedule.screenshot) {
      // The capture goes first: no row is written at or after 2 seconds.
      if (elapsed_s >= kScreenshotAt_s) return NcSamplerEnd::kScreenshot;
      if (sample_due) {
        hooks.sample();
        advance(schedule, elapsed_s);
      }
      has_deadline = true;
      deadline_s = schedule.logging && schedule.next_sample_s < kScreenshotAt_s ? schedule.next_sample_s
                                                                                : kScreenshotAt_s;
    } else if (sample_due) {
      hooks.sample();
      advance(schedule, elapsed_s);
      deadline_s = schedule.next_sample_s;
    }
    const double wait_s = !has_deadline || schedule.next_sample_s < 0 ? kIdleWait_s : deadline_s - elapsed_s;
    if (wait_s > 0) hooks.wait(wait_s);
  }
}

void nc_common_thread(Display* display, Window window) {
  const auto start = std::chrono::steady_clock::now();
  NcSchedule schedule;
  schedule.logging = !g_opts.logging_path.empty();
  schedule.screenshot = !g_opts.screenshot_path.empty();
  schedule.interval_s = g_opts.interval_s;
  NcSamplerHooks hooks;
  hooks.elapsed_ms = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  hooks.stop_requested = stop_requested;
  hooks.sample = take_sample;
  hooks.wait = nc_wake_wait;
  if (nc_run_schedule(schedule, hooks) == NcSamplerEnd::kScreenshot) capture_and_exit(display, window);
  // The owner asked and waits for this return; it closes the log at its exit.
  if (g_nc_stop.load() == 0) return;
  // A stop signal: the log flushed every row and is closed now, so nothing is
  // lost by skipping exit handlers and stream clean-up.
  nc_note_run(NcRunEvent::kSignal);
  nc_close_logger();
  nc_flush_diagnostics();
  _exit(nc_run_status());
}

void nc_start_common(Display* display, Window window) {
  if (g_opts.logging_path.empty() && g_opts.screenshot_path.empty()) return;

  // Without a pipe the runtime still works; a stop is then noticed when the
  // current wait runs out.
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_nc_wait[0] = wake[0];
    g_nc_wait[1] = wake[1];
    // A stop writes the byte the waits look for; a row waiting for a stalled FIFO then
    // gives up within a second instead of holding up the ending for good.
    nc_log_writes_end_with(g_nc_wait[0]);
  }

  if (!g_opts.logging_path.empty()) {
    std::string error;
    if (!g_logger.open(g_opts.logging_path, "ventolo", {"max_temp_millic", "battery_percent"}, error)) {
      nc_note_run(NcRunEvent::kRefused);
      nc_say("error: " + error);
      nc_flush_diagnostics();
      std::exit(nc_run_status());
    }
    std::atexit(nc_close_logger);
    // A lost display ends the process from whichever thread noticed, through
    // quick_exit; the log still gets its shutdown row.
    std::at_quick_exit(nc_close_logger);
  }

  struct sigaction stop{};
  stop.sa_handler = nc_stop_handler;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  try {
    g_common_thread = new std::thread(nc_common_thread, display, window);
  } catch (const std::system_error& e) {
    nc_say(std::string("ventolo: cannot start the sampler thread: ") + e.what());
    nc_flush_diagnostics();
    std::abort();
  }
}
