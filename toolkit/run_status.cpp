#include "toolkit/run_status.h"

#include <atomic>
#include <cstdint>

namespace {

// One bit per event; lock-free, so that the stop handler may note its signal.
std::atomic<uint32_t> g_noted{0};
// The worst code a command gave itself, by its kind's ranking.
std::atomic<int> g_code{0};
std::atomic<NcRunKind> g_kind{NcRunKind::kProgram};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

constexpr int kPluginUnknown = 3;

uint32_t bit(NcRunEvent event) { return uint32_t{1} << static_cast<unsigned>(event); }

// How bad a code is in the run's kind: a program's codes are their own rank; a plugin
// ranks OK, UNKNOWN, WARNING, CRITICAL.
int rank(int code) {
  if (g_kind.load() == NcRunKind::kProgram) return code;
  switch (code) {
    case 0: return 0;
    case kPluginUnknown: return 1;
    case 1: return 2;
    case 2: return 3;
  }
  return 1;  // no plugin status: as good as unknown
}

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

void nc_note_run_kind(NcRunKind kind) { g_kind.store(kind); }

void nc_note_run(NcRunEvent event) { g_noted.fetch_or(bit(event)); }

void nc_note_run_code(int code) {
  for (int now = g_code.load(); rank(code) > rank(now) && !g_code.compare_exchange_weak(now, code);) {
  }
}

bool nc_run_noted(NcRunEvent event) { return (g_noted.load() & bit(event)) != 0; }

int nc_run_status() {
  const bool plugin = g_kind.load() == NcRunKind::kPlugin;
  int status = g_code.load();
  for (unsigned e = 0; e <= static_cast<unsigned>(NcRunEvent::kRowsLost); ++e) {
    const auto event = static_cast<NcRunEvent>(e);
    if (!nc_run_noted(event) || nc_run_event_status(event) == 0) continue;
    if (plugin) return kPluginUnknown;
    if (nc_run_event_status(event) > status) status = nc_run_event_status(event);
  }
  return status;
}
