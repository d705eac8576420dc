// Starts a windowed program on a private X server and tells, from the server's own
// events, how long after exec its first frame was complete; with --idle also its
// resident memory 3 s after exec and the CPU time it used over the 10 s after that;
// with --session its memory while someone uses it; with --watch S the CPU time it used over
// the S seconds after its first frame, the pixels it drew meanwhile, and its memory then.
// A --watch run counts the program's whole tree: it starts in a cgroup (v2) of its own,
// made for the run, whose CPU counts every process it ever held, those that ended
// unwaited-for included (a program that reads in short-lived children), and whose
// memory is the PSS of every process in it, summed. Where no cgroup can be made, the
// program's own process alone is counted, and the run says so ("tree": false).
//
//   bench_window_probe [--runs N] [--settle MS] [--screen WxH]
//                      [--idle | --session [--later S] | --watch S] -- PROGRAM [ARGS...]
//
// Prints one JSON object per run on standard output, with the start on the monotonic
// clock (started_at_ms) for laying a trace of the program beside it. The program's top-level windows
// are watched with the DAMAGE extension from the moment they are created, and the
// first burst of drawing after the map ends when the window has seen no drawing for
// the settle time (300 ms). Whenever drawing arrived, the window's pixels are read
// back through MIT-SHM and hashed: the first frame was complete at the last drawing
// before the first read-back that equals the settled picture. A program that draws
// the same picture twice is thus not charged for the second time; its burst end is
// reported too. Times are taken when the events arrive; nothing polls the screen.
//
// A session plays a user through XTest: 100 clicks spread over the three buttons of
// ventolo's layout, 100 navigation keys in its report view, 20 covers and uncovers of
// the whole window by another one, then nothing for --later seconds (60). Proportional
// and resident memory (PSS, RSS) are read at 3 s and after each of those stages. Each
// input waits for the drawing it caused to end, so the program is never handed a
// backlog. A program of another layout (a peer monitor) gets the same input at the
// same places.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Options {
  int runs = 1;
  int settle_ms = 300;
  int screen_width = 1280, screen_height = 1024;
  bool idle = false;
  bool session = false;
  int later_s = 60;
  int watch_s = 0;  // 0: no watch
  std::vector<std::string> argv;
};

// Proportional and resident set sizes, in KiB; -1 when unknown.
struct Memory {
  long pss_kib = -1;
  long rss_kib = -1;
};

// One reading of a session: when it was taken, and what it read.
struct MemoryPoint {
  std::string when;
  Memory memory;
};

struct RunResult {
  bool ok = false;
  std::string why;
  double map_ms = 0, first_frame_ms = 0, burst_end_ms = 0;
  // When the program was started, on the monotonic clock that tracers also use, so
  // that a trace of the program can be laid beside these times.
  double started_at_ms = 0;
  int damage_events = 0;
  long rss_kib = -1;
  double idle_cpu_ms = -1;
  int idle_damage_events = 0;
  std::vector<MemoryPoint> session;
  // --watch: over the seconds after the first frame.
  double watch_cpu_ms = -1;
  int watch_damage_events = 0;
  int64_t watch_damaged_pixels = 0;
  Memory watch_memory;
  bool watch_tree = false;  // the figures above count every process of the program's cgroup
};

// The X connection and the DAMAGE extension's first event number.
struct Server {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  int width = 0, height = 0;  // the screen's
  uint8_t damage_event = 0;
};

bool connect_server(Server& server, std::string& why) {
  server.conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(server.conn)) {
    why = "cannot connect to the X server";
    return false;
  }
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(server.conn, &xcb_damage_id);
  if (damage == nullptr || !damage->present) {
    why = "the X server has no DAMAGE extension";
    return false;
  }
  server.damage_event = damage->first_event;
  free(xcb_damage_query_version_reply(server.conn, xcb_damage_query_version(server.conn, 1, 1), nullptr));
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(server.conn, &xcb_shm_id);
  if (shm == nullptr || !shm->present) {
    why = "the X server has no MIT-SHM extension";
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(server.conn)).data;
  server.root = screen->root;
  server.width = screen->width_in_pixels;
  server.height = screen->height_in_pixels;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(server.conn, server.root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(server.conn);
  return true;
}

// A cgroup (v2) made for one run of the program, removed with whatever is still in it.
class RunGroup {
 public:
  RunGroup() {
    const std::string mount = cgroup2_mount();
    if (mount.empty()) return;
    path_ = mount + "/ventolo-probe-" + std::to_string(getpid());
    if (mkdir(path_.c_str(), 0755) != 0) {
      path_.clear();
      return;
    }
    procs_ = open((path_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (procs_ < 0) remove();
  }
  ~RunGroup() { remove(); }
  RunGroup(const RunGroup&) = delete;
  RunGroup& operator=(const RunGroup&) = delete;

  bool ok() const { return procs_ >= 0; }
  // cgroup.procs, open for writing: a child writes "0" into it to move itself in.
  int procs_descriptor() const { return procs_; }

  // CPU time of every process the group has held, in milliseconds, or -1.
  double cpu_ms() const {
    std::ifstream stat(path_ + "/cpu.stat");
    for (std::string line; std::getline(stat, line);) {
      if (line.rfind("usage_usec ", 0) == 0) return std::strtod(line.c_str() + 11, nullptr) / 1e3;
    }
    return -1;
  }

  // PSS and RSS summed over the processes in the group now: PSS shares each page among
  // the processes that map it, so the sum counts a page the program's processes share
  // once. (RSS counts it in each.)
  Memory memory() const;

 private:
  // Where the unified hierarchy is mounted: /sys/fs/cgroup, or /sys/fs/cgroup/unified
  // beside the controllers of the first version.
  static std::string cgroup2_mount() {
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
      const size_t dash = line.find(" - ");
      if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
      char point[4096];
      if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %4095s", point) == 1) return point;
    }
    return "";
  }

  void remove() {
    if (procs_ >= 0) close(procs_);
    procs_ = -1;
    if (path_.empty()) return;
    // Whatever the program left behind ends with the group.
    if (std::FILE* kill_file = std::fopen((path_ + "/cgroup.kill").c_str(), "w")) {
      std::fputs("1", kill_file);
      std::fclose(kill_file);
    }
    for (int i = 0; i < 500 && rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    path_.clear();
  }

  std::string path_;
  int procs_ = -1;
};

Memory memory_of(pid_t pid);

Memory RunGroup::memory() const {
  Memory sum;
  std::ifstream procs(path_ + "/cgroup.procs");
  for (std::string line; std::getline(procs, line);) {
    const Memory one = memory_of(static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10)));
    if (one.pss_kib < 0) continue;  // it ended meanwhile
    sum.pss_kib = std::max(sum.pss_kib, 0L) + one.pss_kib;
    sum.rss_kib = std::max(sum.rss_kib, 0L) + one.rss_kib;
  }
  return sum;
}

// Starts the program with its standard output thrown away: ours carries the results.
// With `procs` (a cgroup.procs open for writing), in that cgroup from before its exec on.
pid_t spawn(const std::vector<std::string>& argv, int procs = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (procs >= 0) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Only calls that are safe in the child of a process that may have threads.
    const int null = open("/dev/null", O_WRONLY);
    if (write(procs, "0", 1) != 1 || null < 0 || dup2(null, 1) < 0) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The totals of every mapping of `pid`, from the kernel's roll-up of its smaps.
Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) m.pss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
    if (line.rfind("Rss:", 0) == 0) m.rss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return m;
}

// CPU time of every thread of `pid` so far, in milliseconds, or -1.
double cpu_ms(pid_t pid) {
  clockid_t clock;
  timespec ts;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A shared segment the server writes a window's pixels into, as large as the
// screen. It is made before the program starts, and its pages are made and
// mapped on both sides then (our writes, then one read-back of the screen):
// made during a run, by the server's first read-back into it, they would hold
// the server, and so the program under test, by a millisecond or more.
class ReadBack {
 public:
  ReadBack(xcb_connection_t* conn, xcb_window_t root, int width, int height) : conn_(conn) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, 0);
    if (at != reinterpret_cast<void*>(-1)) {
      seg_ = xcb_generate_id(conn);
      xcb_generic_error_t* error =
          xcb_request_check(conn, xcb_shm_attach_checked(conn, seg_, static_cast<uint32_t>(id_), 0));
      if (error == nullptr) {
        std::memset(at, 0, bytes);
        data_ = static_cast<const uint64_t*>(at);
        capacity_ = bytes;
        free(read(root, width, height));
      } else {
        free(error);
        shmdt(at);
      }
    }
    shmctl(id_, IPC_RMID, nullptr);  // freed once both sides have detached
  }
  ~ReadBack() {
    if (data_ == nullptr) return;
    xcb_shm_detach(conn_, seg_);
    xcb_flush(conn_);
    shmdt(data_);
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // A hash of the pixels of a window of that size now, or 0 when they could not be read.
  uint64_t hash(xcb_window_t window, int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (data_ == nullptr || bytes > capacity_) return 0;
    xcb_shm_get_image_reply_t* reply = read(window, width, height);
    if (reply == nullptr) return 0;
    free(reply);
    uint64_t h = 1469598103934665603ull;  // FNV-1a over 64-bit words
    for (size_t i = 0; i < bytes / 8; ++i) h = (h ^ data_[i]) * 1099511628211ull;
    return h == 0 ? 1 : h;
  }

 private:
  xcb_shm_get_image_reply_t* read(xcb_drawable_t drawable, int width, int height) {
    return xcb_shm_get_image_reply(
        conn_,
        xcb_shm_get_image(conn_, drawable, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
        nullptr);
  }

  xcb_connection_t* conn_;
  int id_ = -1;
  xcb_shm_seg_t seg_ = 0;
  const uint64_t* data_ = nullptr;
  size_t capacity_ = 0;
};

// Watches the program's windows until `until`, or until `done` says to stop.
class Watcher {
 public:
  explicit Watcher(Server& server) : s_(server), reader_(server.conn, server.root, server.width, server.height) {}

  // Handles the events that arrive before `until`; stops early when `done()` is true.
  // With `read_back`, reads the window's pixels back after each batch of drawing.
  template <typename Done>
  void pump(Clock::time_point until, Done done, bool read_back) {
    while (!done()) {
      const double left = ms_between(Clock::now(), until);
      if (left <= 0) return;
      int timeout = static_cast<int>(left) + 1;
      if (main_ != 0 && damage_events_ > 0) timeout = std::min(timeout, 20);
      pollfd pfd{xcb_get_file_descriptor(s_.conn), POLLIN, 0};
      poll(&pfd, 1, timeout);
      while (xcb_generic_event_t* event = xcb_poll_for_event(s_.conn)) {
        handle(event, Clock::now());
        free(event);
      }
      if (xcb_connection_has_error(s_.conn)) return;
      if (read_back && unread_drawing_ && main_ != 0) {
        unread_drawing_ = false;
        snapshots_.push_back({last_drawing_, reader_.hash(main_, main_width_, main_height_)});
      }
    }
  }

  // The last drawing before the first read-back that equals the settled picture.
  Clock::time_point first_complete() {
    const uint64_t settled = main_ != 0 ? reader_.hash(main_, main_width_, main_height_) : 0;
    for (const auto& [when, hash] : snapshots_) {
      if (settled != 0 && hash == settled) return when;
    }
    return last_drawing_;
  }

  xcb_window_t main() const { return main_; }
  Clock::time_point mapped_at() const { return mapped_at_; }
  Clock::time_point last_drawing() const { return last_drawing_; }
  int damage_events() const { return damage_events_; }
  // The area of every rectangle the server said was drawn, summed: what reached the screen.
  int64_t damaged_pixels() const { return damaged_pixels_; }

 private:
  void handle(const xcb_generic_event_t* event, Clock::time_point now) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
      auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
      if (created->parent != s_.root) return;
      // Watched from creation on, so that no drawing after the map can be missed.
      xcb_damage_create(s_.conn, xcb_generate_id(s_.conn), created->window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
      xcb_flush(s_.conn);
    } else if (type == XCB_MAP_NOTIFY) {
      auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (main_ != 0 || mapped->event != s_.root || mapped->override_redirect) return;
      // Leader and icon windows are tiny; the program's window is the first real one.
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(s_.conn, xcb_get_geometry(s_.conn, mapped->window), nullptr);
      const bool big = geometry != nullptr && geometry->width >= 64 && geometry->height >= 64;
      if (big) {
        main_ = mapped->window;
        mapped_at_ = now;
        main_width_ = geometry->width;
        main_height_ = geometry->height;
      }
      free(geometry);
    } else if (s_.damage_event != 0 && type == s_.damage_event + XCB_DAMAGE_NOTIFY) {
      auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
      if (main_ == 0 || damage->drawable != main_) return;
      last_drawing_ = now;
      ++damage_events_;
      damaged_pixels_ += int64_t{damage->area.width} * damage->area.height;
      unread_drawing_ = true;
    }
  }

  Server& s_;
  xcb_window_t main_ = 0;
  Clock::time_point mapped_at_{}, last_drawing_{};
  int damage_events_ = 0;
  int64_t damaged_pixels_ = 0;
  bool unread_drawing_ = false;
  int main_width_ = 0, main_height_ = 0;
  ReadBack reader_;
  std::vector<std::pair<Clock::time_point, uint64_t>> snapshots_;
};

// ---- A session of use -----------------------------------------------------------

// Navigation keys for the report view (X keysyms): they move its caret and scroll it.
constexpr xcb_keysym_t kSessionKeys[] = {
    0xff54,  // Down
    0xff56,  // Page_Down
    0xff53,  // Right
    0xff57,  // End
    0xff52,  // Up
    0xff55,  // Page_Up
    0xff51,  // Left
    0xff50,  // Home
};

// Returns once the window has drawn nothing for a while after the input just
// sent (at most 2 s later, for input that draws nothing at all).
void wait_quiet(Watcher& watcher) {
  constexpr auto kQuiet = std::chrono::milliseconds(40);
  const Clock::time_point sent = Clock::now();
  watcher.pump(
      sent + std::chrono::seconds(2), [&] { return Clock::now() - std::max(sent, watcher.last_drawing()) >= kQuiet; },
      false);
}

// Plays the session described at the top; false with `why` when it could not.
bool run_session(Watcher& watcher, pid_t pid, Clock::time_point start, const Options& opts,
                 std::vector<MemoryPoint>& points, std::string& why) {
  auto read_point = [&](std::string when) {
    points.push_back({std::move(when), memory_of(pid)});
    if (points.back().memory.pss_kib >= 0 && points.back().memory.rss_kib >= 0) return true;
    why = "the program ended during the session";
    return false;
  };
  auto never = [] { return false; };
  watcher.pump(start + std::chrono::seconds(3), never, false);
  if (!read_point("at 3 s")) return false;
  vt_e2e::XSession input(std::getenv("DISPLAY"));
  if (!input.ok()) {
    why = "cannot open a second connection for the input";
    return false;
  }
  const xcb_window_t window = watcher.main();
  const vt_e2e::Rect buttons[] = {vt_e2e::kReadButton, vt_e2e::kSelftestButton, vt_e2e::kMockButton};
  for (int i = 0; i < 100; ++i) {
    const vt_e2e::Rect& button = buttons[i % std::size(buttons)];
    input.click(window, button.cx(), button.cy());
    wait_quiet(watcher);
  }
  if (!read_point("after 100 clicks")) return false;
  input.click(window, vt_e2e::kView.cx(), vt_e2e::kView.cy());
  input.focus(window);
  wait_quiet(watcher);
  for (int i = 0; i < 100; ++i) {
    input.key(kSessionKeys[i % std::size(kSessionKeys)]);
    wait_quiet(watcher);
  }
  if (!read_point("after 100 keys")) return false;
  const vt_e2e::XSession::Geometry where = input.geometry(window);
  for (int i = 0; i < 20; ++i) {
    const xcb_window_t cover =
        input.cover(where.x, where.y, where.width + 2 * where.border, where.height + 2 * where.border);
    wait_quiet(watcher);
    input.uncover(cover);
    wait_quiet(watcher);
  }
  if (!read_point("after 20 covers")) return false;
  watcher.pump(Clock::now() + std::chrono::seconds(opts.later_s), never, false);
  return read_point(std::to_string(opts.later_s) + " s later");
}

// ---- One run ------------------------------------------------------------------------

RunResult measure(Server& server, const Options& opts) {
  RunResult r;
  Watcher watcher(server);
  const Clock::time_point start = Clock::now();
  r.started_at_ms = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
  std::unique_ptr<RunGroup> group;
  if (opts.watch_s > 0) {
    group = std::make_unique<RunGroup>();
    if (!group->ok()) group.reset();
  }
  const pid_t pid = spawn(opts.argv, group ? group->procs_descriptor() : -1);
  if (pid < 0) {
    r.why = "cannot start " + opts.argv[0];
    return r;
  }
  const auto settle = std::chrono::milliseconds(opts.settle_ms);
  watcher.pump(
      start + std::chrono::seconds(20),
      [&] { return watcher.main() != 0 && watcher.damage_events() > 0 && Clock::now() - watcher.last_drawing() >= settle; },
      true);
  if (watcher.main() == 0 || watcher.damage_events() == 0) {
    r.why = watcher.main() == 0 ? "no window was mapped within 20 s" : "the window was never drawn";
    stop(pid);
    return r;
  }
  r.map_ms = ms_between(start, watcher.mapped_at());
  r.first_frame_ms = ms_between(start, watcher.first_complete());
  r.burst_end_ms = ms_between(start, watcher.last_drawing());
  r.damage_events = watcher.damage_events();
  if (opts.idle) {
    auto never = [] { return false; };
    watcher.pump(start + std::chrono::seconds(3), never, false);
    r.rss_kib = memory_of(pid).rss_kib;
    const int drawn_before = watcher.damage_events();
    const double cpu_before = cpu_ms(pid);
    watcher.pump(start + std::chrono::seconds(13), never, false);
    const double cpu_after = cpu_ms(pid);
    if (cpu_before >= 0 && cpu_after >= 0) r.idle_cpu_ms = cpu_after - cpu_before;
    r.idle_damage_events = watcher.damage_events() - drawn_before;
  }
  if (opts.watch_s > 0) {
    const int drawn_before = watcher.damage_events();
    const int64_t pixels_before = watcher.damaged_pixels();
    auto cpu_now = [&] { return group ? group->cpu_ms() : cpu_ms(pid); };
    const double cpu_before = cpu_now();
    watcher.pump(Clock::now() + std::chrono::seconds(opts.watch_s), [] { return false; }, false);
    const double cpu_after = cpu_now();
    if (cpu_before >= 0 && cpu_after >= 0) r.watch_cpu_ms = cpu_after - cpu_before;
    r.watch_damage_events = watcher.damage_events() - drawn_before;
    r.watch_damaged_pixels = watcher.damaged_pixels() - pixels_before;
    r.watch_memory = group ? group->memory() : memory_of(pid);
    r.watch_tree = group != nullptr;
  }
  if (opts.session && !run_session(watcher, pid, start, opts, r.session, r.why)) {
    stop(pid);
    return r;
  }
  stop(pid);
  r.ok = true;
  return r;
}

void print(const RunResult& r) {
  if (!r.ok) {
    std::printf("{\"ok\": false, \"why\": \"%s\"}\n", r.why.c_str());
  } else {
    std::printf("{\"ok\": true, \"map_ms\": %.3f, \"first_frame_ms\": %.3f, \"burst_end_ms\": %.3f, "
                "\"damage_events\": %d, \"started_at_ms\": %.3f",
                r.map_ms, r.first_frame_ms, r.burst_end_ms, r.damage_events, r.started_at_ms);
    if (r.rss_kib >= 0) std::printf(", \"rss_kib\": %ld", r.rss_kib);
    if (r.idle_cpu_ms >= 0) {
      std::printf(", \"idle_cpu_ms\": %.4f, \"idle_damage_events\": %d", r.idle_cpu_ms, r.idle_damage_events);
    }
    if (r.watch_cpu_ms >= 0) {
      std::printf(", \"watch_cpu_ms\": %.4f, \"watch_damage_events\": %d, \"watch_damaged_pixels\": %lld, "
                  "\"watch_pss_kib\": %ld, \"watch_rss_kib\": %ld, \"tree\": %s",
                  r.watch_cpu_ms, r.watch_damage_events, static_cast<long long>(r.watch_damaged_pixels),
                  r.watch_memory.pss_kib, r.watch_memory.rss_kib, r.watch_tree ? "true" : "false");
    }
    if (!r.session.empty()) {
      std::printf(", \"session\": [");
      for (size_t i = 0; i < r.session.size(); ++i) {
        const MemoryPoint& point = r.session[i];
        std::printf("%s{\"when\": \"%s\", \"pss_kib\": %ld, \"rss_kib\": %ld}", i == 0 ? "" : ", ",
                    point.when.c_str(), point.memory.pss_kib, point.memory.rss_kib);
      }
      std::printf("]");
    }
    std::printf("}\n");
  }
  std::fflush(stdout);
}

bool parse(int argc, char** argv, Options& opts) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    const bool has_value = i + 1 < argc;
    if (arg == "--idle") opts.idle = true;
    else if (arg == "--session") opts.session = true;
    else if (arg == "--later" && has_value) opts.later_s = std::atoi(argv[++i]);
    else if (arg == "--watch" && has_value) opts.watch_s = std::atoi(argv[++i]);
    else if (arg == "--runs" && has_value) opts.runs = std::atoi(argv[++i]);
    else if (arg == "--settle" && has_value) opts.settle_ms = std::atoi(argv[++i]);
    else if (arg == "--screen" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d", &opts.screen_width, &opts.screen_height) != 2) return false;
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) opts.argv.push_back(argv[i]);
  const int modes = int{opts.idle} + int{opts.session} + int{opts.watch_s > 0};
  return !opts.argv.empty() && opts.runs > 0 && opts.settle_ms > 0 && modes <= 1 && opts.watch_s >= 0 &&
         opts.later_s >= 0 && opts.screen_width > 0 && opts.screen_height > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!parse(argc, argv, opts)) {
    std::fprintf(stderr,
                 "usage: bench_window_probe [--runs N] [--settle MS] [--screen WxH]"
                 " [--idle | --session [--later S] | --watch S] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  vt_test::Xvfb xvfb(opts.screen_width, opts.screen_height);
  if (!xvfb.ok()) {
    std::printf("{\"ok\": false, \"why\": \"%s\"}\n", xvfb.why().c_str());
    return 1;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  Server server;
  std::string why;
  if (!connect_server(server, why)) {
    std::printf("{\"ok\": false, \"why\": \"%s\"}\n", why.c_str());
    return 1;
  }
  int failures = 0;
  for (int run = 0; run < opts.runs; ++run) {
    RunResult r = measure(server, opts);
    print(r);
    if (!r.ok) ++failures;
  }
  xcb_disconnect(server.conn);
  return failures == 0 ? 0 : 1;
}
