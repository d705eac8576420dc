/*
 * Turns signals and sample notices into bytes on one non-blocking pipe, so a single poll can wait
 * for them together with the caller's descriptor. The handlers and watch_wake_sample write
 * letters; watch_wake_wait drains them into flags. The pipe must exist before the handlers are
 * installed and outlast them.
 */
#include "app/watch/view_wake.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "toolkit/run_status.h"

namespace {

int g_wake[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The stop signals' previous actions, then SIGWINCH's and SIGTSTP's.
struct sigaction g_previous[std::size(kStopSignals) + 2];

void write_byte(char byte) {
  // A handler can interrupt code that is about to read errno, so a failed write here must not
  // change it.
  const int saved = errno;
  // A full pipe already holds a wake-up; the byte is not needed.
  (void)!write(g_wake[1], &byte, 1);
  errno = saved;
}

void on_stop(int) {
  nc_note_run(NcRunEvent::kSignal);
  write_byte('T');
}

void on_resize(int) { write_byte('W'); }

void on_suspend(int) { write_byte('Z'); }

}  // namespace

bool watch_wake_begin() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_stop;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &action, &g_previous[i]);
  action.sa_handler = on_resize;
  sigaction(SIGWINCH, &action, &g_previous[std::size(kStopSignals)]);
  action.sa_handler = on_suspend;
  sigaction(SIGTSTP, &action, &g_previous[std::size(kStopSignals) + 1]);
  return true;
}

void watch_wake_end() {
  if (g_wake[0] < 0) return;
  // The old actions return before the pipe closes, so no handler writes to a closed or reused
  // descriptor.
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
  sigaction(SIGWINCH, &g_previous[std::size(kStopSignals)], nullptr);
  sigaction(SIGTSTP, &g_previous[std::size(kStopSignals) + 1], nullptr);
  // The engine was stopped before this: no listener writes any more.
  close(g_wake[0]);
  close(g_wake[1]);
  g_wake[0] = g_wake[1] = -1;
}

void watch_wake_sample() {
  if (g_wake[1] >= 0) write_byte('S');
}

WatchWakeSeen watch_wake_wait(int fd, int timeout_ms) {
  WatchWakeSeen seen;
  pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
  const int n = poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
  // A signal interrupts poll even with SA_RESTART; its byte stays in the pipe for the next call.
  if (n <= 0) return seen;
  if (fds[0].revents & POLLIN) {
    char bytes[64];
    ssize_t got = 0;
    // Reads until the pipe is empty; repeats merge, so "SSW" sets sample and resize once each.
    while ((got = read(g_wake[0], bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        seen.sample = seen.sample || bytes[i] == 'S';
        seen.stop = seen.stop || bytes[i] == 'T';
        seen.resize = seen.resize || bytes[i] == 'W';
        seen.suspend = seen.suspend || bytes[i] == 'Z';
      }
    }
  }
  // Hang-up and error count as input too.
  if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) seen.input = true;
  return seen;
}
