// The survey in a child process. A read stuck in the kernel (a driver hung on its bus)
// holds its thread, and no process can end while one of its threads is in such a read:
// a program that must give its exit status on time cannot read on threads of its own. So
// it forks a child that surveys on its threads, as a long-running program does in its
// own process, and hands the records back over a pipe as one message; the caller waits
// for it with poll until its deadline. A child that is left in a read ends by itself when
// the read returns: it holds none of the caller's descriptors (its standard streams are
// /dev/null, the others closed), so nothing waits for it, and whatever it does later
// reaches no output of the caller's. The child's own deadline is a little shorter than the
// caller's, so that the records of every chip that answered arrive in time.
//
// A pipe rather than shared memory: the records are of any size, the caller is woken by
// poll when they arrive, and a closed read end is all it takes to discard what a late
// child would still write.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/fmt.h"
#include "app/survey.h"
#include "app/survey/chip.h"
#include "app/survey/chip_lock.h"
#include "app/survey/reader.h"

namespace {

std::atomic<bool> g_read_apart{false};

// A request is a folder, a few numbers and chip names: far below this.
constexpr uint64_t kMostKeptRequest = 1 << 16;

// ---- The message: the survey, field by field, in the order of its structs.

// Every field of a record is handed over; one added to the record needs a line in both
// functions below, and the size here.
static_assert(sizeof(FanRecord) == 528, "FanRecord changed: hand its new fields over in put() and take() too");

struct Writer {
  std::string bytes;
  template <typename T>
  void raw(const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(const std::string& value) {
    raw(static_cast<uint64_t>(value.size()));
    bytes += value;
  }
  template <typename T>
  void maybe(const std::optional<T>& value) {
    raw(static_cast<uint8_t>(value.has_value()));
    if (value) put(*value);
  }
  void put(const std::string& value) { text(value); }
  void put(int64_t value) { raw(value); }
  void put(double value) { raw(value); }
  void put(bool value) { raw(static_cast<uint8_t>(value)); }
};

struct Reader {
  const char* at;
  const char* end;
  bool ok = true;
  template <typename T>
  void raw(T& value) {
    if (static_cast<size_t>(end - at) < sizeof value) {
      ok = false;
      return;
    }
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
  }
  void text(std::string& value) {
    uint64_t size = 0;
    raw(size);
    if (!ok || size > static_cast<size_t>(end - at)) {
      ok = false;
      return;
    }
    value.assign(at, size);
    at += size;
  }
  template <typename T>
  void maybe(std::optional<T>& value) {
    uint8_t present = 0;
    raw(present);
    value.reset();
    if (!ok || present == 0) return;
    T taken{};
    take(taken);
    value = taken;
  }
  void take(std::string& value) { text(value); }
  void take(int64_t& value) { raw(value); }
  void take(double& value) { raw(value); }
  void take(bool& value) {
    uint8_t byte = 0;
    raw(byte);
    value = byte != 0;
  }
};

std::string encode(const FanSurvey& survey) {
  Writer w;
  w.raw(static_cast<uint64_t>(survey.fans.size()));
  for (const FanRecord& fan : survey.fans) {
    w.text(fan.id);
    w.put(fan.id_stable);
    w.text(fan.chip);
    w.text(fan.device);
    w.text(fan.hwmon);
    w.text(fan.channel);
    w.raw(static_cast<int64_t>(fan.channel_number));
    w.maybe(fan.label);
    w.text(fan.path);
    w.maybe(fan.rpm);
    w.maybe(fan.temp_c);
    w.text(fan.temp_channel);
    w.maybe(fan.temp_label);
    w.maybe(fan.temp_max_c);
    w.maybe(fan.temp_crit_c);
    w.maybe(fan.min_rpm);
    w.maybe(fan.max_rpm);
    w.maybe(fan.target_rpm);
    w.maybe(fan.alarm);
    w.maybe(fan.fault);
    w.maybe(fan.pwm);
    w.maybe(fan.pwm_enable);
    w.maybe(fan.fan_enable);
    w.maybe(fan.zero_rpm);
    w.raw(static_cast<uint8_t>(fan.state));
    w.text(fan.reason);
  }
  w.raw(static_cast<uint64_t>(survey.errors.size()));
  for (const SurveyError& error : survey.errors) {
    w.text(error.path);
    w.text(error.reason);
  }
  w.raw(survey.duration_s);
  w.put(survey.complete);
  w.raw(static_cast<uint64_t>(survey.chip_times.size()));
  for (const ChipReadTime& timed : survey.chip_times) {
    w.text(timed.hwmon);
    w.raw(timed.read_s);
  }
  return std::move(w.bytes);
}

// Reads a count and checks it against what is left (each entry takes at least a byte).
bool count_of(Reader& r, size_t& count) {
  uint64_t n = 0;
  r.raw(n);
  if (!r.ok || n > static_cast<size_t>(r.end - r.at)) return false;
  count = static_cast<size_t>(n);
  return true;
}

bool decode(const std::string& bytes, FanSurvey& survey) {
  Reader r{bytes.data(), bytes.data() + bytes.size()};
  size_t count = 0;
  if (!count_of(r, count)) return false;
  survey.fans.resize(count);
  for (FanRecord& fan : survey.fans) {
    r.text(fan.id);
    r.take(fan.id_stable);
    r.text(fan.chip);
    r.text(fan.device);
    r.text(fan.hwmon);
    r.text(fan.channel);
    int64_t channel_number = 0;
    r.raw(channel_number);
    fan.channel_number = static_cast<int>(std::clamp<int64_t>(channel_number, INT_MIN, INT_MAX));
    r.maybe(fan.label);
    r.text(fan.path);
    r.maybe(fan.rpm);
    r.maybe(fan.temp_c);
    r.text(fan.temp_channel);
    r.maybe(fan.temp_label);
    r.maybe(fan.temp_max_c);
    r.maybe(fan.temp_crit_c);
    r.maybe(fan.min_rpm);
    r.maybe(fan.max_rpm);
    r.maybe(fan.target_rpm);
    r.maybe(fan.alarm);
    r.maybe(fan.fault);
    r.maybe(fan.pwm);
    r.maybe(fan.pwm_enable);
    r.maybe(fan.fan_enable);
    r.maybe(fan.zero_rpm);
    uint8_t state = 0;
    r.raw(state);
    if (state >= kFanStateCount) return false;
    fan.state = static_cast<FanState>(state);
    r.text(fan.reason);
    if (!r.ok) return false;
  }
  if (!count_of(r, count)) return false;
  survey.errors.resize(count);
  for (SurveyError& error : survey.errors) {
    r.text(error.path);
    r.text(error.reason);
  }
  r.raw(survey.duration_s);
  r.take(survey.complete);
  if (!count_of(r, count)) return false;
  survey.chip_times.resize(count);
  for (ChipReadTime& timed : survey.chip_times) {
    r.text(timed.hwmon);
    r.raw(timed.read_s);
  }
  return r.ok && r.at == r.end;
}

}  // namespace

std::string survey_encode_request(const SurveyRequest& request) {
  Writer w;
  w.text(request.sysfs_root);
  w.raw(static_cast<uint8_t>(request.depth));
  w.raw(request.deadline_s);
  w.raw(static_cast<uint64_t>(request.skip_chips.size()));
  for (const std::string& chip : request.skip_chips) w.text(chip);
  return std::move(w.bytes);
}

bool survey_decode_request(const std::string& bytes, SurveyRequest& request) {
  Reader r{bytes.data(), bytes.data() + bytes.size()};
  r.text(request.sysfs_root);
  uint8_t depth = 0;
  r.raw(depth);
  if (depth > static_cast<uint8_t>(SurveyDepth::kFull)) return false;
  request.depth = static_cast<SurveyDepth>(depth);
  r.raw(request.deadline_s);
  size_t count = 0;
  if (!r.ok || !count_of(r, count)) return false;
  request.skip_chips.resize(count);
  for (std::string& chip : request.skip_chips) r.text(chip);
  return r.ok && r.at == r.end && request.deadline_s >= 0 && request.deadline_s <= 3600;
}

namespace {

// ---- The child

// Closes every descriptor but the standard ones and those in `keep` (ascending).
void close_all_but(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0u, 0);
}

// On a socket, whose reader may have gone (a caller that gave up on this child), without
// the signal that would end the child.
bool write_all(int fd, const char* data, size_t size, bool socket = false) {
  while (size > 0) {
    const ssize_t n = socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A read this child gave up on holds its chip's lock while it lasts, which tells later
// surveys that the chip is stuck; ending now would free a read the kernel lets go of (a
// sleep a signal interrupts) and the next survey would wait for the chip all over again.
// So the child stays, holding nothing of the caller's, until such reads have returned,
// looking less and less often, or for an hour at most.
void wait_for_given_up_reads() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  auto pause = std::chrono::milliseconds(20);
  while (survey_reads_pending() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(2));
  }
}

// The child's own deadline is a little shorter than the caller's: its records then have
// time to come.
double child_wait_s(const SurveyRequest& request) {
  const double deadline_s = std::max(request.deadline_s, 0.0);
  return deadline_s - std::min(0.1, deadline_s / 20);
}

// Sends the records of one survey on `out`: the length first, then whether this child will
// answer another request, then the records, in one write, so that the caller wakes once.
bool send_answer(int out, const FanSurvey& survey, bool again, bool socket) {
  const std::string records = encode(survey);
  const uint64_t size = records.size();
  std::string message(reinterpret_cast<const char*>(&size), sizeof size);
  message += static_cast<char>(again ? 1 : 0);
  message += records;
  return write_all(out, message.data(), message.size(), socket);
}

bool read_all(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The next request a kept child is sent; false when its caller has gone (or sent no
// whole request).
bool next_request(int in, SurveyRequest& request) {
  uint64_t size = 0;
  if (!read_all(in, reinterpret_cast<char*>(&size), sizeof size) || size > kMostKeptRequest) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  return read_all(in, bytes.data(), bytes.size()) && survey_decode_request(bytes, request);
}

// A kept child (`kept`, on a socket) answers request after request until a survey leaves
// one of its threads behind, in a read given up on or one not yet ended: it then says so
// in its answer and stops taking requests, and its caller starts a fresh one. A one-shot
// child (on a pipe) answers once.
[[noreturn]] void child_main(SurveyRequest request, int out, bool kept) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  } else {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
  }
  close_all_but({out, chip_lock_folder_descriptor()});
  // What a person sees in the process list while it waits for a read.
  prctl(PR_SET_NAME, "ventolo-reader");
  // One allocator arena for the child's few threads: a new one per thread would cost it
  // more than the reads.
  mallopt(M_ARENA_MAX, 1);
  // A kept child surveys the same chips again and again: what their listings say is kept,
  // and so are its workers.
  survey_keep_listings(kept);
  survey_keep_workers(kept);
  bool sent = true;
  for (;;) {
    const FanSurvey survey = survey_in_this_process(request, child_wait_s(request));
    // Every worker of this survey has ended (none is in a read): the next survey starts
    // from nothing left over, as in a fresh child.
    const bool again = kept && survey_wait_for_workers(0);
    sent = send_answer(out, survey, again, kept);
    if (!sent || !again || !next_request(out, request)) break;
  }
  close(out);
  wait_for_given_up_reads();
  // No exit handler of the caller's runs here: they are the caller's to run.
  _exit(sent ? 0 : 1);
}

// ---- The caller

// Whether this process has threads besides the caller's: a child forked from it could
// find a lock held by one of them (the allocator's, a survey's) that nobody would ever let
// go, so such a process reads on its own threads instead.
bool other_threads() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return true;
  text[n] = '\0';
  // The fields after the command's name (which may hold anything, up to its last ')'):
  // state is the first, the number of threads the 18th.
  const char* at = std::strrchr(text, ')');
  for (int field = 0; at != nullptr && field < 18; ++field) at = std::strchr(at + 1, ' ');
  return at == nullptr || std::strtol(at + 1, nullptr, 10) != 1;
}

// Children that have not been waited for: one left in a read ends when the read returns.
std::mutex g_children_mu;
std::vector<pid_t> g_children;

void reap_children() {
  std::lock_guard<std::mutex> lock(g_children_mu);
  std::erase_if(g_children, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Reads the child's message from `in` until `deadline`, with whether the child will
// answer again; false when it did not come whole.
bool receive(int in, std::chrono::steady_clock::time_point deadline, std::string& message, bool& again) {
  constexpr size_t kHead = sizeof(uint64_t) + 1;  // the length, and whether it answers again
  std::string bytes;
  uint64_t size = 0;
  bool sized = false;
  char buffer[65536];
  for (;;) {
    if (!sized && bytes.size() >= kHead) {
      std::memcpy(&size, bytes.data(), sizeof size);
      sized = true;
      if (size > (uint64_t{1} << 32)) return false;
    }
    if (sized && bytes.size() - kHead >= size) {
      again = bytes[sizeof size] == 1;
      message = bytes.substr(kHead, size);
      return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{in, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the child ended without a whole message
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// What a survey says of itself when its child never answered: nothing read, in time.
FanSurvey unanswered(const SurveyRequest& request, double seconds) {
  FanSurvey survey;
  survey.complete = false;
  survey.errors.push_back({survey_join_path(survey_join_path(request.sysfs_root, "class"), "hwmon"),
                           fmt("no answer within %g s", request.deadline_s)});
  survey.duration_s = seconds;
  return survey;
}

}  // namespace

void survey_read_apart(bool apart) { g_read_apart.store(apart); }

bool survey_reads_apart() { return g_read_apart.load(); }

bool survey_single_threaded() { return !other_threads(); }

int survey_fork_reader(const SurveyRequest& request, pid_t& pid, bool kept) {
  int fds[2];
  const int made = kept ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC);
  if (made != 0) return -1;
  pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    child_main(request, fds[1], kept);
  }
  close(fds[1]);
  return fds[0];
}

bool survey_send_request(int child, const SurveyRequest& request) {
  const std::string bytes = survey_encode_request(request);
  if (bytes.size() > kMostKeptRequest) return false;
  const uint64_t size = bytes.size();
  std::string message(reinterpret_cast<const char*>(&size), sizeof size);
  message += bytes;
  // The child has taken every earlier request: this one fits in the socket's buffer, and
  // a child that has not is no child to wait for.
  ssize_t n;
  do n = send(child, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(message.size());
}

FanSurvey survey_take_answer(int in, const SurveyRequest& request, std::chrono::steady_clock::time_point started,
                             bool* again) {
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(std::max(request.deadline_s, 0.0)));
  std::string message;
  bool answers_again = false;
  const bool received = receive(in, deadline, message, answers_again);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  FanSurvey survey;
  const bool whole = received && decode(message, survey);
  if (again != nullptr) *again = whole && answers_again;
  if (!whole) return unanswered(request, seconds);
  survey.duration_s = seconds;
  return survey;
}

FanSurvey survey_in_child(const SurveyRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  if (other_threads()) return survey_in_this_process(request, std::max(request.deadline_s, 0.0));
  reap_children();
  pid_t pid = -1;
  const int in = survey_fork_reader(request, pid, false);
  if (in < 0) return survey_in_this_process(request, std::max(request.deadline_s, 0.0));
  FanSurvey survey = survey_take_answer(in, request, started);
  close(in);
  {
    std::lock_guard<std::mutex> lock(g_children_mu);
    g_children.push_back(pid);
  }
  // A child that answered is ending, and is waited for here or by the next survey; one
  // left in a read by a later survey, or by nobody once this process has ended.
  reap_children();
  return survey;
}
