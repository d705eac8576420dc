#include "app/watch/engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/fmt.h"
#include "app/survey.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the engine knows of one chip between surveys, by its hwmon folder.
struct ChipPace {
  bool slow = false;
  double read_s = 0;            // its latest read took this long
  double last_read_s = -1;      // engine time of its latest read
  std::vector<FanRecord> fans;  // what that read gave, carried while it is not read
};

// Shared by the engine's handle and its thread, so that a thread left in a survey that
// never returns, after watch_stop, still has what it writes into.
struct EngineState {
  WatchSettings settings;
  std::vector<WatchListener> listeners;
  WatchShow show;
  WatchJudge judge;
  std::mutex mu;
  std::condition_variable wake;
  WatchHistory history;
  std::unordered_map<std::string, ChipPace> chips;
  bool stopping = false;
  bool paused = false;
  bool surveying = false;
  double next_s = 0;  // engine time of the next survey
  uint64_t number = 0;
  Clock::time_point started;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The chips not to read at engine time `now_s`: slow ones read less than their period ago.
std::vector<std::string> chips_to_skip(const EngineState& state, double now_s) {
  std::vector<std::string> skip;
  for (const auto& [hwmon, pace] : state.chips) {
    if (pace.slow && pace.last_read_s >= 0 && now_s - pace.last_read_s < state.settings.slow_every_s) {
      skip.push_back(hwmon);
    }
  }
  return skip;
}

// Turns a survey into the sample every consumer gets, and updates what is known of
// each chip's pace.
WatchSample make_sample(EngineState& state, FanSurvey& survey, const std::vector<std::string>& skipped,
                        double time_s, std::time_t wall, std::vector<double>& read_s, std::vector<bool>& slow) {
  for (const ChipReadTime& timed : survey.chip_times) {
    ChipPace& pace = state.chips[timed.hwmon];
    pace.read_s = timed.read_s;
    pace.last_read_s = time_s;
    pace.slow = timed.read_s > state.settings.slow_read_s;
    pace.fans.clear();
  }
  for (const FanRecord& fan : survey.fans) {
    if (auto it = state.chips.find(fan.hwmon); it != state.chips.end() && it->second.last_read_s == time_s) {
      it->second.fans.push_back(fan);
    }
  }
  WatchSample sample;
  sample.number = ++state.number;
  sample.time_s = time_s;
  sample.wall = wall;
  sample.complete = survey.complete;
  sample.duration_s = survey.duration_s;
  sample.errors = std::move(survey.errors);
  sample.fans = std::move(survey.fans);
  for (const std::string& hwmon : skipped) {
    const ChipPace& pace = state.chips[hwmon];
    for (const FanRecord& fan : pace.fans) sample.fans.push_back(fan);
    if (!pace.fans.empty()) {
      const std::string& path = pace.fans.front().path;
      sample.errors.push_back({path.substr(0, path.rfind('/')),
                               fmt("slow to read (%.0f ms): read every %g s, these values are %.0f s old",
                                   pace.read_s * 1000, state.settings.slow_every_s, time_s - pace.last_read_s)});
    }
  }
  sort_records(sample.fans);
  for (const FanRecord& fan : sample.fans) {
    // A skipped chip's fans are the ones carried over.
    sample.fresh.push_back(std::find(skipped.begin(), skipped.end(), fan.hwmon) == skipped.end());
    const auto it = state.chips.find(fan.hwmon);
    read_s.push_back(it != state.chips.end() ? it->second.read_s : 0);
    slow.push_back(it != state.chips.end() && it->second.slow);
  }
  return sample;
}

void engine_thread(std::shared_ptr<EngineState> state) {
  std::unique_lock<std::mutex> lock(state->mu);
  while (!state->stopping) {
    if (state->paused) {
      state->wake.wait(lock);
      continue;
    }
    const double now_s = seconds_since(state->started);
    if (now_s < state->next_s) {
      state->wake.wait_for(lock, std::chrono::duration<double>(state->next_s - now_s));
      continue;
    }
    SurveyRequest request;
    request.sysfs_root = state->settings.sysfs_root;
    request.depth = SurveyDepth::kFull;
    request.deadline_s = state->settings.deadline_s;
    request.skip_chips = chips_to_skip(*state, now_s);
    state->surveying = true;
    lock.unlock();
    FanSurvey survey = survey_records(request);
    const std::time_t wall = std::time(nullptr);
    lock.lock();
    state->surveying = false;
    if (state->stopping) break;
    if (state->paused) continue;  // what was read before the pause is no sample of it
    // Before the chips keep their fans, so that a slow chip's carried records are shown
    // as its read ones were.
    if (state->show) survey.fans = state->show(std::move(survey.fans));
    std::vector<double> read_s;
    std::vector<bool> slow;
    const WatchSample sample = make_sample(*state, survey, request.skip_chips, now_s, wall, read_s, slow);
    watch_history_add(state->history, sample, read_s, slow);
    if (state->judge) state->judge(sample, state->history);
    for (const WatchListener& listener : state->listeners) listener(sample, state->history);
    // The next survey keeps to the schedule from the start; one that ran late is
    // followed at once, and the missed ones are not made up.
    state->next_s += state->settings.interval_s;
    const double after_s = seconds_since(state->started);
    if (state->next_s < after_s) state->next_s = after_s;
  }
  state->wake.notify_all();
}

}  // namespace

struct WatchEngine {
  std::shared_ptr<EngineState> state = std::make_shared<EngineState>();
  std::thread thread;
  bool started = false;
};

void WatchEngineStop::operator()(WatchEngine* engine) const {
  watch_stop(*engine);
  delete engine;
}

WatchEngineHandle watch_create(const WatchSettings& settings) {
  WatchEngineHandle engine(new WatchEngine);
  engine->state->settings = settings;
  engine->state->history.capacity = watch_ring_capacity(settings.history_s, settings.interval_s);
  return engine;
}

void watch_listen(WatchEngine& engine, WatchListener listener) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  engine.state->listeners.push_back(std::move(listener));
}

void watch_judge(WatchEngine& engine, WatchJudge judge) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  engine.state->judge = std::move(judge);
}

void watch_show(WatchEngine& engine, WatchShow show) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  engine.state->show = std::move(show);
}

bool watch_start(WatchEngine& engine, std::string& reason) {
  if (engine.started) return true;
  engine.state->started = Clock::now();
  try {
    engine.thread = std::thread(engine_thread, engine.state);
  } catch (const std::system_error& error) {
    reason = std::string("cannot start the watch's thread: ") + error.what();
    return false;
  }
  engine.started = true;
  return true;
}

void watch_stop(WatchEngine& engine) {
  if (!engine.started) return;
  engine.started = false;
  std::unique_lock<std::mutex> lock(engine.state->mu);
  engine.state->stopping = true;
  const bool in_survey = engine.state->surveying;
  lock.unlock();
  engine.state->wake.notify_all();
  // A survey returns by its deadline, but a view that is closed should not wait even
  // that long; the thread then ends on its own when the survey returns, and sees
  // `stopping` before it calls anyone.
  if (in_survey) engine.thread.detach();
  else engine.thread.join();
}

void watch_pause(WatchEngine& engine, bool paused) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  if (engine.state->paused == paused) return;
  engine.state->paused = paused;
  if (!paused) engine.state->next_s = seconds_since(engine.state->started);
  engine.state->wake.notify_all();
}

bool watch_paused(WatchEngine& engine) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  return engine.state->paused;
}

void watch_read(WatchEngine& engine, const std::function<void(const WatchHistory&)>& reader) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  reader(engine.state->history);
}

WatchHistory watch_history_copy(WatchEngine& engine) {
  std::lock_guard<std::mutex> lock(engine.state->mu);
  return engine.state->history;
}

const WatchSettings& watch_settings(const WatchEngine& engine) { return engine.state->settings; }
