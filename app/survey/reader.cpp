// The reader and its deadline. A read of a sysfs attribute can take hundreds of
// milliseconds, or never return (a hung driver, a FUSE file nobody answers), and no
// signal frees a thread stuck in one. So the reads run on workers and the caller only
// waits, until the survey is done or its deadline passes. One worker reads chip after
// chip; when it makes no progress for a while, another takes the chips not yet begun, so
// one stuck chip never stops the rest. Workers are detached and share the survey's state
// with the caller, so a worker still stuck after the caller has gone writes only into
// state that outlives both.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/fmt.h"
#include "app/survey.h"
#include "app/survey/chip.h"
#include "app/survey/chip_lock.h"
#include "app/survey/ids.h"
#include "app/survey/reader.h"

namespace {

// A worker that has made no progress for this fraction of the deadline is taken for
// stuck, and another takes the chips nobody has begun: long enough that a slow but
// working driver rarely costs a second worker, short enough that the chips behind a stuck
// one are read well within the deadline, whatever it is.
constexpr double kStallFraction = 0.1;
constexpr auto kStallWaitMost = std::chrono::milliseconds(300);
constexpr auto kStallWaitLeast = std::chrono::milliseconds(10);

// What a chip an earlier survey left stuck in a read says, in place of reading it again.
constexpr const char* kEarlierRunWaits = "an earlier run is still waiting for it";

struct ChipSlot {
  std::string hwmon;            // fixed since the listing
  std::vector<FanRecord> fans;  // through the chip's sink, as they are read
  ChipIdentity identity;        // through the chip's sink, once read
  std::vector<SurveyError> errors;  // through the chip's sink
  bool begun = false;
  bool done = false;
  bool stuck = false;      // an earlier survey's read of it has not returned: not read this time
  bool abandoned = false;  // this survey gave up waiting for its read
  double read_s = -1;      // how long its read took, once done (-1: not read)
};

struct SurveyRun {
  std::mutex mu;
  std::condition_variable finished;
  SurveyRequest request;
  std::string hwmon_dir;
  std::string timeout_reason;
  // Written by the worker that lists the chips, then only read.
  bool listed = false;
  std::string devices_prefix;
  std::vector<SurveyError> listing_errors;
  std::vector<ChipSlot> chips;
  size_t next_chip = 0;  // chips are begun in listing order
  size_t chips_done = 0;
  bool gave_up = false;  // the deadline passed: workers begin no further chip
  std::chrono::steady_clock::time_point gives_up;  // when it stops waiting
  SurveyProgress progress;
  int pooled = 0;  // threads of the pool working for this survey (under mu)
};

// The chips that workers are inside right now, by folder, across the surveys of this
// process. A chip that a survey gave up waiting for is stuck: later surveys (another click
// in the window) report it as timed out at once rather than queue a thread behind it. A
// chip that another survey is reading now, and still waits for, is read again: two
// surveys at once each get their answer. Never destroyed, since workers may outlive main.
struct BusyChip {
  int readers = 0;    // workers inside it
  int abandoned = 0;  // of them, those whose survey gave up waiting
  std::vector<FanRecord> fans;  // what the first survey to give up knew of it
  ChipIdentity identity;
};
struct BusyChips {
  std::mutex mu;  // taken before any survey's own
  std::unordered_map<std::string, BusyChip> chips;
};
BusyChips& busy_chips() {
  static BusyChips* busy = new BusyChips;
  return *busy;
}

// How long this thread has stood ready to run while others had the CPU, in nanoseconds:
// the second field of its schedstat (0 where the kernel keeps none). The file stays open for
// the thread's life: read twice a chip, it should cost one call each time.
int64_t cpu_wait_ns() {
  struct Schedstat {
    int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    ~Schedstat() {
      if (fd >= 0) close(fd);
    }
  };
  thread_local Schedstat stat;
  if (stat.fd < 0) return 0;
  char text[96];
  const ssize_t n = pread(stat.fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* after_run = nullptr;
  std::strtoll(text, &after_run, 10);
  return std::strtoll(after_run, nullptr, 10);
}

void list_chips(SurveyRun& run) {
  std::vector<ChipSlot> chips;
  std::vector<SurveyError> errors;
  for (std::string& name : list_chip_folders(run.hwmon_dir, errors)) chips.emplace_back().hwmon = std::move(name);
  std::string devices_prefix;
  if (run.request.depth == SurveyDepth::kFull) {
    char resolved[PATH_MAX];
    if (realpath(survey_join_path(run.request.sysfs_root, "devices").c_str(), resolved) != nullptr) {
      devices_prefix = std::string(resolved) + "/";
    }
  }
  std::lock_guard<std::mutex> lock(run.mu);
  run.chips = std::move(chips);
  run.listing_errors = std::move(errors);
  run.devices_prefix = std::move(devices_prefix);
  run.listed = true;
  run.progress.step();
}

// Ends chip `i` of `run` (under its lock); true when it was the last.
bool chip_done(SurveyRun& run, size_t i) {
  run.chips[i].done = true;
  run.progress.step();
  return ++run.chips_done == run.chips.size();
}

// Reads chip `i` of `run`, unless the caller asked to leave it or an earlier survey left
// a worker stuck in it.
void survey_chip(SurveyRun& run, size_t i) {
  const std::string dir = survey_join_path(run.hwmon_dir, run.chips[i].hwmon);
  const std::vector<std::string>& skip = run.request.skip_chips;
  if (std::find(skip.begin(), skip.end(), run.chips[i].hwmon) != skip.end()) {
    std::unique_lock<std::mutex> lock(run.mu);
    const bool last = chip_done(run, i);
    lock.unlock();
    if (last) run.finished.notify_all();
    return;
  }
  BusyChips& busy = busy_chips();
  {
    std::lock_guard<std::mutex> busy_lock(busy.mu);
    auto it = busy.chips.find(dir);
    if (it != busy.chips.end() && it->second.abandoned > 0) {
      // What the stuck survey read of it then is no reading of now.
      std::vector<FanRecord> fans;
      for (const FanRecord& known : it->second.fans) {
        FanRecord& fan = fans.emplace_back();
        fan.hwmon = known.hwmon;
        fan.channel = known.channel;
        fan.channel_number = known.channel_number;
        fan.path = known.path;
        fan.label = known.label;
        fan.state = FanState::kTimeout;
        fan.reason = kEarlierRunWaits;
      }
      std::unique_lock<std::mutex> lock(run.mu);
      ChipSlot& slot = run.chips[i];
      slot.fans = std::move(fans);
      slot.identity = it->second.identity;
      slot.stuck = true;
      const bool last = chip_done(run, i);
      lock.unlock();
      if (last) run.finished.notify_all();
      return;
    }
  }
  // Another process's reader may be stuck in it (an earlier run's).
  ChipLock chip_lock;
  ChipIdentity holder;
  const ChipLockState locked =
      chip_lock.take(dir, run.gives_up, holder);
  if (locked == ChipLockState::kLeftStuck) {
    // Its folder lists without the driver; its attributes are the driver's.
    std::vector<FanRecord> fans = list_chip_fans(dir, run.chips[i].hwmon, kEarlierRunWaits);
    std::unique_lock<std::mutex> lock(run.mu);
    ChipSlot& slot = run.chips[i];
    slot.fans = std::move(fans);
    slot.identity = holder;
    slot.stuck = true;
    const bool last = chip_done(run, i);
    lock.unlock();
    if (last) run.finished.notify_all();
    return;
  }
  {
    std::lock_guard<std::mutex> busy_lock(busy.mu);
    ++busy.chips[dir].readers;
  }
  ChipSlot& slot = run.chips[i];
  ChipSink sink{run.mu, slot.fans, slot.identity, slot.errors, run.progress};
  if (locked == ChipLockState::kTaken) sink.lock = &chip_lock;
  const auto began = std::chrono::steady_clock::now();
  const int64_t waited_before = cpu_wait_ns();
  read_chip(dir, slot.hwmon, run.request.depth, run.devices_prefix, run.timeout_reason, sink);
  // What the chip itself took: the time this thread stood ready while others had the CPU
  // (a loaded machine) is no slowness of the chip's.
  const double waited_s = static_cast<double>(std::max<int64_t>(cpu_wait_ns() - waited_before, 0)) / 1e9;
  const double read_s =
      std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() - waited_s, 0.0);
  std::lock_guard<std::mutex> busy_lock(busy.mu);
  std::unique_lock<std::mutex> lock(run.mu);
  slot.read_s = read_s;
  BusyChip& entry = busy.chips[dir];
  --entry.readers;
  if (slot.abandoned) --entry.abandoned;
  if (entry.readers == 0) busy.chips.erase(dir);
  const bool last = chip_done(run, i);
  lock.unlock();
  // Told after the lock is let go, so that the woken caller does not wait for it. The
  // caller holds its own reference to the run, so it outlives this.
  if (last) run.finished.notify_all();
}

// A worker: lists the chips if nobody has, then reads chips nobody has begun, until the
// survey gives up.
void survey_worker(std::shared_ptr<SurveyRun> run) {
  std::unique_lock<std::mutex> lock(run->mu);
  if (!run->listed) {
    lock.unlock();
    list_chips(*run);
    lock.lock();
    if (run->chips.empty()) {
      lock.unlock();
      run->finished.notify_all();
      return;
    }
  }
  while (!run->gave_up && run->next_chip < run->chips.size()) {
    const size_t i = run->next_chip++;
    run->chips[i].begun = true;
    lock.unlock();
    survey_chip(*run, i);
    lock.lock();
  }
}

// Workers of every survey that have not ended, for survey_wait_for_workers.
std::atomic<int> g_live_workers{0};

void run_worker(std::shared_ptr<SurveyRun> run) {
  survey_worker(std::move(run));
  // Counted out only once this worker's hold on the run is let go.
  g_live_workers.fetch_sub(1);
}

// The threads a process that surveys again and again keeps between its surveys: a worker
// that has finished waits for the next survey's work instead of ending, which saves the
// making and unmaking of a thread at every survey. One left in a read never comes back.
struct WorkerPool {
  std::mutex mu;
  std::condition_variable wake;
  bool keep = false;
  int idle = 0;
  std::vector<std::shared_ptr<SurveyRun>> handed;  // work for the idle threads
};
WorkerPool& worker_pool() {
  static WorkerPool* pool = new WorkerPool;  // its threads may outlive main
  return *pool;
}

void pooled_worker(std::shared_ptr<SurveyRun> run) {
  WorkerPool& pool = worker_pool();
  for (;;) {
    survey_worker(run);
    g_live_workers.fetch_sub(1);
    {
      std::lock_guard<std::mutex> lock(run->mu);
      --run->pooled;
    }
    // Told after the lock is let go; the survey waits for its pooled workers to be done.
    run->finished.notify_all();
    run.reset();
    std::unique_lock<std::mutex> lock(pool.mu);
    if (!pool.keep) return;
    ++pool.idle;
    pool.wake.wait(lock, [&] { return !pool.handed.empty() || !pool.keep; });
    --pool.idle;
    if (pool.handed.empty()) return;
    run = std::move(pool.handed.back());
    pool.handed.pop_back();
  }
}

// Adds a worker to `workers`, or hands the work to a pooled thread; false when the system
// would not start another thread.
bool start_worker(const std::shared_ptr<SurveyRun>& run, std::vector<std::thread>& workers) {
  g_live_workers.fetch_add(1);
  WorkerPool& pool = worker_pool();
  std::unique_lock<std::mutex> pool_lock(pool.mu);
  if (pool.keep) {
    ++run->pooled;  // the caller's alone until a worker has it, or under its lock
    if (pool.idle > static_cast<int>(pool.handed.size())) {
      pool.handed.push_back(run);
      pool_lock.unlock();
      pool.wake.notify_one();
      return true;
    }
    pool_lock.unlock();
    try {
      std::thread(pooled_worker, run).detach();
      return true;
    } catch (const std::system_error&) {
      --run->pooled;
      g_live_workers.fetch_sub(1);
      return false;
    }
  }
  pool_lock.unlock();
  try {
    workers.emplace_back(run_worker, run);
    return true;
  } catch (const std::system_error&) {
    g_live_workers.fetch_sub(1);
    return false;
  }
}

bool survey_over(const SurveyRun& run) { return run.listed && run.chips_done == run.chips.size(); }

std::chrono::steady_clock::duration stall_wait(double deadline_s) {
  const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(deadline_s, 0.0) * kStallFraction));
  return std::clamp<std::chrono::steady_clock::duration>(scaled, kStallWaitLeast, kStallWaitMost);
}

}  // namespace

FanSurvey survey_in_this_process(const SurveyRequest& request, double wait_s) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(std::max(wait_s, 0.0)));
  const auto stall = stall_wait(wait_s);
  auto run = std::make_shared<SurveyRun>();
  run->request = request;
  run->hwmon_dir = survey_join_path(survey_join_path(request.sysfs_root, "class"), "hwmon");
  run->timeout_reason = fmt("no answer within %g s", request.deadline_s);
  run->gives_up = deadline;

  // Started before the lock is taken, so that the worker never waits for the caller.
  std::vector<std::thread> workers;
  if (!start_worker(run, workers)) {
    // No thread to be had: read here, without the deadline, rather than not at all.
    survey_worker(run);
  }
  std::unique_lock<std::mutex> lock(run->mu);
  while (!survey_over(*run)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // A stall counts from the last step that finished, the listing included.
    const auto stalled_at = run->progress.at + stall;
    if (now >= stalled_at) {
      // Every worker is stuck: one more for the chips nobody has begun, if any.
      if (run->listed && run->next_chip < run->chips.size()) start_worker(run, workers);
      run->progress.at = now;  // the new worker's time starts now
      continue;
    }
    run->finished.wait_until(lock, std::min(deadline, stalled_at));
  }
  lock.unlock();

  FanSurvey survey;
  std::vector<ChipRead> chips;
  bool workers_finishing = false;
  {
    // The busy table's lock first, so that a worker ending now either ends before the
    // chips it leaves are marked or finds them marked.
    BusyChips& busy = busy_chips();
    std::lock_guard<std::mutex> busy_lock(busy.mu);
    lock.lock();
    run->gave_up = true;
    // Every chip done: no worker is in a read, each is at most leaving its loop.
    workers_finishing = survey_over(*run);
    survey.complete = workers_finishing;
    if (!run->listed) survey.errors.push_back({run->hwmon_dir, run->timeout_reason});
    for (const SurveyError& error : run->listing_errors) survey.errors.push_back(error);
    // What the chips hold now. A chip that is done is no worker's any more and is moved;
    // the others are copied, for a worker still stuck in one may write to it later.
    chips.reserve(run->chips.size());
    for (ChipSlot& slot : run->chips) {
      if (slot.done && slot.read_s >= 0) survey.chip_times.push_back({slot.hwmon, slot.read_s});
      ChipRead& chip = chips.emplace_back();
      chip.hwmon = slot.hwmon;
      const bool finished = slot.done && !slot.stuck;
      if (finished) {
        chip.fans = std::move(slot.fans);
        chip.identity = std::move(slot.identity);
        chip.errors = std::move(slot.errors);
        continue;
      }
      survey.complete = false;
      chip.fans = slot.fans;
      chip.identity = slot.identity;
      chip.errors = slot.errors;
      // The read that did not return: the first fan still waiting, or the chip itself
      // when it never listed its fans (it shows none, and says so among the errors).
      std::string stuck_at = survey_join_path(run->hwmon_dir, slot.hwmon);
      for (const FanRecord& fan : chip.fans) {
        if (fan.state == FanState::kTimeout) {
          stuck_at = fan.path;
          break;
        }
      }
      chip.errors.push_back({stuck_at, slot.stuck ? kEarlierRunWaits : run->timeout_reason});
      if (slot.begun && !slot.done) {
        slot.abandoned = true;
        BusyChip& entry = busy.chips[survey_join_path(run->hwmon_dir, slot.hwmon)];
        if (entry.abandoned++ == 0) {
          entry.fans = chip.fans;
          entry.identity = chip.identity;
        }
      }
    }
    lock.unlock();
  }
  // Workers that are finishing are waited for, so that none outlives the survey: the
  // process's exit would have to wait for it, and a leak checker would find what it still
  // holds. Only a worker that may be stuck in a read is left to itself.
  for (std::thread& worker : workers) {
    if (workers_finishing) worker.join();
    else worker.detach();
  }
  if (workers_finishing) {
    lock.lock();
    run->finished.wait(lock, [&] { return run->pooled == 0; });
    lock.unlock();
  }

  if (request.depth == SurveyDepth::kFull) {
    assign_ids(chips);
  } else {
    // The report shows no id: its records keep the folder's number, which is no key.
    for (ChipRead& chip : chips) {
      for (FanRecord& fan : chip.fans) {
        fan.id = chip.hwmon + ":" + fan.channel;
        fan.id_stable = false;
      }
    }
  }
  size_t fans = 0;
  for (const ChipRead& chip : chips) fans += chip.fans.size();
  survey.fans.reserve(fans);
  for (ChipRead& chip : chips) {
    for (FanRecord& fan : chip.fans) survey.fans.push_back(std::move(fan));
    for (SurveyError& error : chip.errors) survey.errors.push_back(std::move(error));
  }
  survey.duration_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return survey;
}

void survey_keep_workers(bool keep) {
  WorkerPool& pool = worker_pool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    pool.keep = keep;
  }
  if (!keep) pool.wake.notify_all();
}

bool survey_wait_for_workers(double max_s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(max_s));
  while (g_live_workers.load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool survey_reads_pending() {
  BusyChips& busy = busy_chips();
  std::lock_guard<std::mutex> lock(busy.mu);
  for (const auto& [dir, chip] : busy.chips)
    if (chip.abandoned > 0) return true;
  return false;
}

namespace {

// A thread stuck in a read keeps the process, and with it every descriptor, alive after
// exit until the read returns: a reader of standard output or error would wait for end
// of file as long. So the last exit handler hands both over to /dev/null, after every
// other handler has written what it had to.
void release_streams_of_stuck_reads() {
  if (!survey_reads_pending()) return;
  std::fflush(stdout);
  std::fflush(stderr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    return;
  }
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

}  // namespace

void survey_release_streams_at_exit() {
  static const bool registered = std::atexit(release_streams_of_stuck_reads) == 0;
  (void)registered;
}
