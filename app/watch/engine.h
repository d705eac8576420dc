// The watch engine: surveys the fans every interval on a thread of its own, never the
// one that draws, keeps their history (app/watch/history.h) and hands every sample to
// the consumers that listen: a view (the terminal, the JSON Lines stream, the live
// window), the recorder, the guard.
//
// Contract:
//   - Surveys run one after another on the engine's thread, the first at once, then one
//     every interval counted from the start (a survey that takes longer than the interval
//     is followed at once by the next; missed ones are not made up). Each returns by its
//     deadline whatever a sensor does: a fan still being read then is `timeout`.
//   - A chip whose read took longer than `slow_read_s` (its own time: a reader held up by
//     the machine's load is not) is "slow": it is read again only
//     once `slow_every_s` has passed since its last read, and meanwhile its fans keep
//     their last records (WatchSample::fresh false, WatchFan::slow true). A slow chip that
//     reads fast again is read at every interval again.
//   - Each survey's records first go through the engine's show step, when one is set:
//     what it leaves out (a fan the user hides) is in no sample and no history, and what
//     it renames is named so everywhere after.
//   - After each survey the history is updated, then every listener is called in the
//     order they were added, on the engine's thread, with the engine's lock held: the
//     sample and the history are consistent and must not be kept past the call (copy
//     what is needed). A listener must be quick (a view wakes its own thread) and must
//     not call watch_stop, watch_read or watch_history_copy (they take the same lock).
//   - While paused no survey runs and no listener is called; the history keeps what it
//     had. Resuming surveys at once.
//   - watch_stop returns without waiting for a survey in a read that does not return:
//     after it, no listener is called again. Destroying the handle stops the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/watch/history.h"

struct WatchSettings {
  std::string sysfs_root = "/sys";
  double interval_s = 2.0;       // between the starts of two surveys
  double history_s = 15 * 60.0;  // what each fan's ring covers
  double deadline_s = 9.5;       // each survey returns within this
  // A chip read that takes longer than this clicks audio and stalls buses on the
  // machines that have one (an SMM call takes about 12 ms); a sysfs read of a normal
  // chip takes microseconds. So the bound sits well above the normal and below what
  // disturbs, and such a chip is read only every `slow_every_s`.
  double slow_read_s = 0.020;
  double slow_every_s = 10.0;
};

// Called after every sample; see the contract above.
using WatchListener = std::function<void(const WatchSample& sample, const WatchHistory& history)>;

struct WatchEngine;
struct WatchEngineStop {
  void operator()(WatchEngine* engine) const;
};
using WatchEngineHandle = std::unique_ptr<WatchEngine, WatchEngineStop>;

// An engine with `settings`, not started.
WatchEngineHandle watch_create(const WatchSettings& settings);

// Adds a consumer; only before watch_start.
void watch_listen(WatchEngine& engine, WatchListener listener);

// Called after every survey on the engine's thread, after the history is updated and
// before any listener, with the history to change (the guard writes its alerts there,
// app/guard/watch_alerts.h). One at most; only before watch_start.
using WatchJudge = std::function<void(const WatchSample& sample, WatchHistory& history)>;
void watch_judge(WatchEngine& engine, WatchJudge judge);

// The records of each survey as every consumer is to see them (the user's names, hidden
// fans left out; app/guard/watch_alerts.h sets it from fans.toml), on the engine's
// thread before the history is updated. One at most; only before watch_start.
using WatchShow = std::function<std::vector<FanRecord>(std::vector<FanRecord> fans)>;
void watch_show(WatchEngine& engine, WatchShow show);

// Starts the engine's thread. False (with `reason`) when the system gives no thread.
bool watch_start(WatchEngine& engine, std::string& reason);

// Stops the surveys; see the contract. Safe to repeat, and from any thread but a
// listener's.
void watch_stop(WatchEngine& engine);

// Pauses or resumes the surveys.
void watch_pause(WatchEngine& engine, bool paused);
bool watch_paused(WatchEngine& engine);

// Calls `reader` with the history under the engine's lock (keep it short); for a view
// that draws from its own thread.
void watch_read(WatchEngine& engine, const std::function<void(const WatchHistory&)>& reader);

// A copy of the history, for a reader that takes its time.
WatchHistory watch_history_copy(WatchEngine& engine);

// The settings the engine runs with.
const WatchSettings& watch_settings(const WatchEngine& engine);
