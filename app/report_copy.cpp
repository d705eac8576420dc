#include "app/report_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "toolkit/say.h"
#include "toolkit/terminal_text.h"

namespace {

// Texts waiting beyond this, per stream, are dropped; one text larger than it
// still goes when nothing else waits, so a reader that keeps up loses nothing.
constexpr size_t kQueuedBytesMax = size_t{8} << 20;
// A pipe that polls writable takes this much at once without blocking, so the
// writer stays in poll, where it can be stopped, rather than in write.
constexpr size_t kWriteChunk = PIPE_BUF;
// At the end, a reader that takes nothing for this long is given up on.
constexpr auto kStallLimit = std::chrono::seconds(1);
// Without a wake pipe the writer looks for new work and the stop this often.
constexpr int kPipelessPoll_ms = 50;

struct Text {
  std::string bytes;
  uint64_t order;      // when it was handed over, across both streams
  bool shown = false;  // `bytes` are as the stream's reader may be shown them
};

// One standard stream and what waits for it.
struct Stream {
  explicit Stream(int stream_fd) : fd(stream_fd) {}
  const int fd;
  std::deque<Text> queue;          // texts not yet written, the front one perhaps in part
  size_t front_written = 0;        // bytes of the front text already written
  size_t queued_bytes = 0;         // bytes of the queue not yet written
  unsigned long long handed = 0;   // non-empty texts handed over
  unsigned long long dropped = 0;  // texts dropped before any byte of them was written
  int write_errno = 0;             // a failed write's error; nothing more is written after one
  bool given_up = false;           // the end came and its reader took nothing for too long

  bool pending() const { return !queue.empty() && write_errno == 0 && !given_up; }
};

enum class Phase { kRunning, kFinishing, kFinished };

struct ReportCopy {
  std::mutex mu;
  std::condition_variable changed;  // a text queued, bytes written, the stop asked, the writer ended
  Stream out{STDOUT_FILENO};
  Stream err{STDERR_FILENO};
  uint64_t next_order = 0;
  bool polling = false;  // the writer waits in poll and needs the wake pipe to see new texts
  bool stop = false;
  bool ended = false;  // the writer has returned
  Phase phase = Phase::kRunning;
  bool finished_well = false;  // report_copy_finish's answer, once kFinished
  int wake[2] = {-1, -1};
  std::thread writer;
};

// Never destroyed: the writer may still be in a write when the process ends.
ReportCopy* g_copy = nullptr;

void wake_writer(const ReportCopy& c) {
  if (c.wake[1] < 0) return;
  const char one = 1;
  // The write end is non-blocking: a full pipe already wakes the writer.
  const ssize_t ignored = write(c.wake[1], &one, 1);
  (void)ignored;
}

// Under c.mu. `text` is raw: the terminal rule is applied as it is written.
void enqueue(ReportCopy& c, Stream& s, std::string text) {
  ++s.handed;
  if (s.write_errno != 0 || s.given_up || (!s.queue.empty() && s.queued_bytes + text.size() > kQueuedBytesMax)) {
    ++s.dropped;
    return;
  }
  s.queued_bytes += text.size();
  s.queue.push_back({std::move(text), c.next_order++});
  c.changed.notify_all();
  if (c.polling) wake_writer(c);
}

// Of the streams that polled writable, the one to write next: the one in the
// middle of a text, else the one whose text was handed over first. So a text
// is never cut by another when both streams go to one terminal or pipe, and a
// stream nobody reads never holds up the other.
Stream* next_stream(Stream* const ready[], int count) {
  Stream* chosen = nullptr;
  for (int i = 0; i < count; ++i) {
    Stream* s = ready[i];
    if (!s->pending()) continue;
    if (s->front_written > 0) return s;
    if (chosen == nullptr || s->queue.front().order < chosen->queue.front().order) chosen = s;
  }
  return chosen;
}

// Waits until a stream with texts takes bytes or the stop is asked; then
// writes at most one chunk of that stream's front text.
void write_streams(ReportCopy& c) {
  std::unique_lock lock(c.mu);
  for (;;) {
    c.changed.wait(lock, [&] { return c.stop || c.out.pending() || c.err.pending(); });
    if (c.stop) break;
    Stream* polled[2];
    pollfd fds[3];
    int streams = 0;
    for (Stream* s : {&c.out, &c.err}) {
      if (!s->pending()) continue;
      polled[streams] = s;
      fds[streams++] = {s->fd, POLLOUT, 0};
    }
    const bool has_wake = c.wake[0] >= 0;
    if (has_wake) fds[streams] = {c.wake[0], POLLIN, 0};
    c.polling = true;
    lock.unlock();
    const int ready = poll(fds, static_cast<nfds_t>(streams + (has_wake ? 1 : 0)), has_wake ? -1 : kPipelessPoll_ms);
    if (has_wake && (fds[streams].revents & POLLIN) != 0) {
      char bytes[64];
      while (read(c.wake[0], bytes, sizeof bytes) > 0) {
      }
    }
    lock.lock();
    c.polling = false;
    if (ready <= 0) continue;
    Stream* writable[2];
    int count = 0;
    for (int i = 0; i < streams; ++i)
      if (fds[i].revents != 0) writable[count++] = polled[i];
    Stream* s = next_stream(writable, count);
    if (s == nullptr) continue;
    // Only this thread removes or changes texts, so the front one stays while unlocked.
    Text& next = s->queue.front();
    if (!next.shown) {
      // Where it is written, as every writer of ventolo's output does.
      std::string shown = nc_text_for_fd(s->fd, next.bytes);
      s->queued_bytes -= next.bytes.size() - shown.size();
      next.bytes = std::move(shown);
      next.shown = true;
    }
    const std::string& front = next.bytes;
    const char* data = front.data() + s->front_written;
    const size_t length = std::min(front.size() - s->front_written, kWriteChunk);
    lock.unlock();
    const ssize_t written = write(s->fd, data, length);
    const int error = written < 0 ? errno : 0;
    lock.lock();
    if (written > 0) {
      s->front_written += static_cast<size_t>(written);
      s->queued_bytes -= static_cast<size_t>(written);
      if (s->front_written == front.size()) {
        s->queue.pop_front();
        s->front_written = 0;
      }
    } else if (error != 0 && error != EAGAIN && error != EINTR) {
      // A closed reader or a full disk: what waits is lost, and so is what comes.
      s->write_errno = error;
      s->dropped += s->queue.size();
      s->queue.clear();
      s->queued_bytes = 0;
      s->front_written = 0;
    }
    c.changed.notify_all();
  }
  c.ended = true;
  c.changed.notify_all();
}

// Under c.mu: waits while `s` has texts and its reader keeps taking them; a
// reader that takes nothing for kStallLimit is given up on. False then.
bool drain(ReportCopy& c, Stream& s, std::unique_lock<std::mutex>& lock) {
  while (s.pending()) {
    const size_t before = s.queued_bytes;
    if (!c.changed.wait_for(lock, kStallLimit, [&] { return s.queued_bytes != before || !s.pending(); })) {
      s.given_up = true;
      return false;
    }
  }
  return true;
}

// The diagnostics' route (toolkit/say.h) while the writer runs.
void say_through_writer(const std::string& text) {
  ReportCopy& c = *g_copy;
  std::lock_guard lock(c.mu);
  enqueue(c, c.err, text);
}

}  // namespace

void report_copy_start() {
  if (g_copy != nullptr) return;
  auto* c = new ReportCopy();
  if (pipe2(c->wake, O_CLOEXEC | O_NONBLOCK) != 0) c->wake[0] = c->wake[1] = -1;
  try {
    c->writer = std::thread(write_streams, std::ref(*c));
  } catch (const std::system_error&) {
    // No writer: the reports and diagnostics are printed as the console prints them.
    for (int fd : c->wake)
      if (fd >= 0) close(fd);
    delete c;
    return;
  }
  g_copy = c;
  // Every line said from now on, by any thread and layer, goes through the writer too;
  // whoever ends the process lets them go out first.
  nc_route_diagnostics(say_through_writer, report_copy_finish);
}

void report_copy(const Result& result) {
  if (g_copy == nullptr) {
    print_result(result);
    return;
  }
  ReportCopy& c = *g_copy;
  std::lock_guard lock(c.mu);
  if (!result.out.empty()) enqueue(c, c.out, result.out);
  for (const std::string& line : result.err) enqueue(c, c.err, line + "\n");
}

bool report_copy_finish() {
  if (g_copy == nullptr) return true;
  ReportCopy& c = *g_copy;
  std::unique_lock lock(c.mu);
  if (c.phase != Phase::kRunning) {
    // Another thread is finishing (the sampler ending the process while the
    // window closes): its answer is this one's.
    c.changed.wait(lock, [&] { return c.phase == Phase::kFinished; });
    return c.finished_well;
  }
  c.phase = Phase::kFinishing;
  // A reader that keeps taking gets everything, however slowly.
  const bool out_drained = drain(c, c.out, lock);
  const unsigned long long unwritten = c.out.dropped + c.out.queue.size();
  char count[200] = "";
  if (unwritten > 0 && c.out.write_errno != 0) {
    std::snprintf(count, sizeof count, "ventolo: error: cannot write the report: %s (%llu of %llu reports not written)\n",
                  std::strerror(c.out.write_errno), unwritten, c.out.handed);
  } else if (unwritten > 0) {
    std::snprintf(count, sizeof count, "ventolo: standard output was not read: %llu of %llu reports not written\n",
                  unwritten, c.out.handed);
  }
  // Said after every diagnostic before it, by the writer: a standard error
  // nobody reads must not hold up the end either.
  if (count[0] != '\0') enqueue(c, c.err, count);
  const bool err_drained = drain(c, c.err, lock);
  c.stop = true;
  c.changed.notify_all();
  wake_writer(c);
  const bool ended = c.changed.wait_for(lock, kStallLimit, [&] { return c.ended; });
  lock.unlock();
  if (ended) c.writer.join();
  else c.writer.detach();
  lock.lock();
  c.finished_well = ended && out_drained && err_drained;
  c.phase = Phase::kFinished;
  c.changed.notify_all();
  return c.finished_well;
}
