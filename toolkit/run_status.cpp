#include "toolkit/run_status.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "toolkit/say.h"
#include "xwin32/xlib.h"

namespace {

// One bit per event; lock-free, so that the stop handler may note its signal.
std::atomic<uint32_t> g_noted{0};
// The highest code a command gave itself.
std::atomic<int> g_code{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

uint32_t bit(NcRunEvent event) { return uint32_t{1} << static_cast<unsigned>(event); }

}  // namespace

namespace {

// Every quick_exit of either program (the layer's on a lost connection, the window's
// when a stream did not drain) ends here, after the handlers registered later (the
// log's shutdown row) have run: with the status of all that was noted by then.
void end_with_run_status() {
  nc_flush_diagnostics();
  _exit(nc_run_status());
}

int note_lost_connection(Display*) {
  nc_note_run(NcRunEvent::kConnectionLost);
  return 0;  // the layer then ends the process through quick_exit
}

const bool g_endings_installed = [] {
  std::at_quick_exit(end_with_run_status);
  XSetIOErrorHandler(note_lost_connection);
  return true;
}();

}  // namespace

int nc_run_event_status(NcRunEvent event) {
  switch (event) {
    case NcRunEvent::kClosed:
    case NcRunEvent::kSignal:
    case NcRunEvent::kScreenshotWritten:
      return 0;
    case NcRunEvent::kStartFailed:
    case NcRunEvent::kConnectionLost:
    case NcRunEvent::kScreenshotRefused:
    case NcRunEvent::kOutputLost:
      return 1;
    case NcRunEvent::kRefused:
    case NcRunEvent::kRowsLost:
      return 2;
  }
  return 2;
}

void nc_note_run(NcRunEvent event) {
  (void)g_endings_installed;
  g_noted.fetch_or(bit(event));
}

void nc_note_run_code(int code) {
  for (int now = g_code.load(); code > now && !g_code.compare_exchange_weak(now, code);) {
  }
}

bool nc_run_noted(NcRunEvent event) { return (g_noted.load() & bit(event)) != 0; }

int nc_run_status() {
  int status = g_code.load();
  for (unsigned e = 0; e <= static_cast<unsigned>(NcRunEvent::kRowsLost); ++e) {
    const auto event = static_cast<NcRunEvent>(e);
    if (nc_run_noted(event) && nc_run_event_status(event) > status) status = nc_run_event_status(event);
  }
  return status;
}
