#include "toolkit/say.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "toolkit/terminal_text.h"

namespace {

// Set once, before the threads that say things start; read from any thread.
std::atomic<NcSayRoute> g_route{nullptr};
std::atomic<NcSayFlush> g_flush{nullptr};

// The one writer of standard error without a route: the whole text in one write where
// the stream takes it, so that lines of two threads never interleave.
void write_now(const std::string& text) {
  const std::string shown = nc_text_for_fd(STDERR_FILENO, text);
  size_t done = 0;
  while (done < shown.size()) {
    const ssize_t n = write(STDERR_FILENO, shown.data() + done, shown.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody can be told that standard error failed
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void nc_say_text(const std::string& text) {
  if (text.empty()) return;
  if (const NcSayRoute route = g_route.load(); route != nullptr) {
    route(text);
    return;
  }
  write_now(text);
}

void nc_say(const std::string& line) { nc_say_text(line + "\n"); }

void nc_route_diagnostics(NcSayRoute route, NcSayFlush flush) {
  g_flush.store(flush);
  g_route.store(route);
}

bool nc_flush_diagnostics() {
  const NcSayFlush flush = g_flush.load();
  return flush == nullptr || flush();
}
