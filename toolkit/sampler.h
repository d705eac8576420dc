// The common runtime of window mode: a thread that writes a sample row to the
// CSV log at every interval, captures the window once when asked, ends the
// process when SIGINT or SIGTERM arrives, and ends itself when its owner asks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/csv_logger.h"
#include "xwin32/xlib.h"

extern NcCsvLogger g_logger;            // the window mode's sample log
extern std::mutex g_log_mu;             // serialises every use of g_logger once the thread runs
extern std::atomic<int32_t> g_nc_stop;  // set to 1 by the stop handler, never cleared
extern int32_t g_nc_wait[2];            // read and write end of the wake pipe, -1 without one

// Starts the runtime when a log or a screenshot was asked for: the wake pipe,
// the log (an unopenable log prints "error: ..." and exits with status 2),
// the SIGTERM/SIGINT handlers and the thread.
void nc_start_common(Display* display, Window window);

// Asks the thread to end and waits until it has, so that the owner's own
// return and exit run without it; the log is left open for the exit handler's
// shutdown row. Does nothing when no thread was started.
void nc_stop_common();

// The thread body. It ends the process after a stop signal or a capture, and
// returns only when nc_stop_common asked it to.
void nc_common_thread(Display* display, Window window);

// The two sample values in column order: the highest thermal-zone reading
// (millidegrees) and the first readable battery capacity; empty when none.
std::vector<std::string> nc_log_values();
std::vector<std::string> nc_log_values_in(const std::string& sysfs_root);

// Writes the shutdown row and closes g_logger under g_log_mu; safe to repeat.
void nc_close_logger();

// Whether a row of g_logger could not be written (the first such row is said on standard
// error, and noted for the run's status: toolkit/run_status.h).
bool nc_log_rows_lost();

// The signal handler: sets g_nc_stop and writes one byte to the wake pipe.
void nc_stop_handler(int signal_number);

// Waits up to `seconds`, returning at once when the wake pipe holds a byte.
void nc_wake_wait(double seconds);
// The poll timeout for a remaining wait: 0 for none left, whole milliseconds
// plus one (so the deadline has passed on return), capped at INT_MAX.
int nc_wake_timeout_ms(double remaining_s);

// The sampler's timing, kept apart from clocks and I/O.
struct NcSchedule {
  bool logging = false;     // a sample row is due every interval
  bool screenshot = false;  // a capture is due at 2 seconds
  double interval_s = 5.0;
  double next_sample_s = 0.0;  // seconds after the start
};

struct NcSamplerHooks {
  std::function<int64_t()> elapsed_ms;   // monotonic milliseconds since the thread started
  std::function<bool()> stop_requested;  // checked at every pass
  std::function<void()> sample;          // writes one "sample" row
  std::function<void(double)> wait;      // a wake wait of so many seconds
};

enum class NcSamplerEnd { kStop, kScreenshot };

// Runs the schedule (first row at once, then one per interval without
// catch-up bursts, the capture at 2.0 s before any sample test) until a stop
// is requested or the capture is due, and says which.
NcSamplerEnd nc_run_schedule(NcSchedule& schedule, const NcSamplerHooks& hooks);
