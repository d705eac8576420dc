#include "xwin32/say.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "xwin32/layer_lock.h"
#include "xwin32/xlib.h"

namespace {

std::atomic<NCXSayHook> g_hook{nullptr};
// Lines said while this thread held the layer's lock.
thread_local std::vector<std::string> t_kept;

void say_line(const std::string& line) {
  if (const NCXSayHook hook = g_hook.load(); hook != nullptr) {
    hook(line.c_str());
    return;
  }
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void NCXSetSayHook(NCXSayHook hook) { g_hook.store(hook); }

void layer_say(std::string line) {
  if (LayerLock::held_here()) {
    t_kept.push_back(std::move(line));
    return;
  }
  say_line(line);
}

void layer_say_kept() {
  std::vector<std::string> lines;
  lines.swap(t_kept);
  for (const std::string& line : lines) say_line(line);
}

void layer_say_last(const char* line) {
  layer_say_kept();
  say_line(line);
}

namespace {
std::atomic<XIOErrorHandler> g_io_error_handler{nullptr};
}  // namespace

extern "C" XIOErrorHandler XSetIOErrorHandler(XIOErrorHandler handler) {
  return g_io_error_handler.exchange(handler);
}

void layer_lost_connection() {
  // The display is not handed over: nothing of it may be used any more.
  if (const XIOErrorHandler handler = g_io_error_handler.load(); handler != nullptr) handler(nullptr);
}
