#include "app/report_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Reports waiting beyond this are dropped; one report larger than it still
// goes when nothing else waits, so a reader that keeps up loses nothing.
constexpr size_t kQueuedBytesMax = size_t{8} << 20;
// A pipe that polls writable takes this much at once without blocking, so the
// writer stays in poll, where it can be stopped, rather than in write.
constexpr size_t kWriteChunk = PIPE_BUF;
// At the close, a reader that takes nothing for this long is given up on.
constexpr auto kStallLimit = std::chrono::seconds(1);
// Without a wake pipe the writer looks for the stop request this often.
constexpr int kPipelessPoll_ms = 50;

struct ReportCopy {
  std::mutex mu;
  std::condition_variable changed;  // a report queued, bytes written, the stop asked, the writer ended
  std::deque<std::string> queue;    // reports not yet written, the front one perhaps in part
  size_t front_written = 0;         // bytes of the front report already written
  size_t queued_bytes = 0;          // bytes of the queue not yet written
  unsigned long long reports = 0;   // non-empty reports handed over
  unsigned long long dropped = 0;   // reports dropped before any byte of them was written
  int write_errno = 0;              // a failed write's error; nothing more is written after one
  bool stop = false;
  bool ended = false;  // the writer has returned
  int wake[2] = {-1, -1};
  std::thread writer;
};

// Never destroyed: the writer may still be in a write when the process ends.
ReportCopy* g_copy = nullptr;

// Waits until standard output takes bytes or the stop is asked; then writes
// at most one chunk of the front report.
void write_reports(ReportCopy& c) {
  std::unique_lock lock(c.mu);
  for (;;) {
    c.changed.wait(lock, [&] { return c.stop || (!c.queue.empty() && c.write_errno == 0); });
    if (c.stop) break;
    // Only this thread removes reports, so the front one stays while unlocked.
    const std::string& front = c.queue.front();
    const char* data = front.data() + c.front_written;
    const size_t length = std::min(front.size() - c.front_written, kWriteChunk);
    lock.unlock();
    pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {c.wake[0], POLLIN, 0}};
    const bool has_wake = c.wake[0] >= 0;
    ssize_t written = 0;
    int error = 0;
    if (poll(fds, has_wake ? 2 : 1, has_wake ? -1 : kPipelessPoll_ms) > 0 && fds[0].revents != 0) {
      written = write(STDOUT_FILENO, data, length);
      if (written < 0) error = errno;
    }
    lock.lock();
    if (written > 0) {
      c.front_written += static_cast<size_t>(written);
      c.queued_bytes -= static_cast<size_t>(written);
      if (c.front_written == front.size()) {
        c.queue.pop_front();
        c.front_written = 0;
      }
    } else if (error != 0 && error != EAGAIN && error != EINTR) {
      // A closed reader or a full disk: what waits is lost, and so is what comes.
      c.write_errno = error;
      c.dropped += c.queue.size();
      c.queue.clear();
      c.queued_bytes = 0;
      c.front_written = 0;
    }
    c.changed.notify_all();
  }
  c.ended = true;
  c.changed.notify_all();
}

}  // namespace

void report_copy_start() {
  if (g_copy != nullptr) return;
  auto* c = new ReportCopy();
  if (pipe2(c->wake, O_CLOEXEC | O_NONBLOCK) != 0) c->wake[0] = c->wake[1] = -1;
  try {
    c->writer = std::thread(write_reports, std::ref(*c));
  } catch (const std::system_error&) {
    // No writer: the reports are printed as the console prints them.
    for (int fd : c->wake)
      if (fd >= 0) close(fd);
    delete c;
    return;
  }
  g_copy = c;
}

void report_copy(const Result& result) {
  if (g_copy == nullptr) {
    print_result(result);
    return;
  }
  for (const std::string& line : result.err) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (result.out.empty()) return;
  ReportCopy& c = *g_copy;
  std::lock_guard lock(c.mu);
  ++c.reports;
  if (c.write_errno != 0 || (!c.queue.empty() && c.queued_bytes + result.out.size() > kQueuedBytesMax)) {
    ++c.dropped;
    return;
  }
  c.queue.push_back(result.out);
  c.queued_bytes += result.out.size();
  c.changed.notify_all();
}

bool report_copy_finish() {
  if (g_copy == nullptr) return true;
  ReportCopy& c = *g_copy;
  std::unique_lock lock(c.mu);
  // A reader that keeps taking gets everything, however slowly.
  while (!c.queue.empty() && c.write_errno == 0) {
    const size_t before = c.queued_bytes;
    if (!c.changed.wait_for(lock, kStallLimit, [&] { return c.queued_bytes != before || c.write_errno != 0; }))
      break;
  }
  const bool stalled = !c.queue.empty();
  c.stop = true;
  c.changed.notify_all();
  if (c.wake[1] >= 0) {
    const char one = 1;
    const ssize_t ignored = write(c.wake[1], &one, 1);
    (void)ignored;
  }
  const bool ended = c.changed.wait_for(lock, kStallLimit, [&] { return c.ended; });
  const unsigned long long unwritten = c.dropped + c.queue.size();
  if (unwritten > 0 && c.write_errno != 0) {
    std::fprintf(stderr, "ventolo: error: cannot write the report: %s (%llu of %llu reports not written)\n",
                 std::strerror(c.write_errno), unwritten, c.reports);
  } else if (unwritten > 0) {
    std::fprintf(stderr, "ventolo: standard output was not read: %llu of %llu reports not written\n", unwritten,
                 c.reports);
  }
  std::fflush(stderr);
  lock.unlock();
  if (!ended) {
    c.writer.detach();
    return false;
  }
  c.writer.join();
  return !stalled;
}
