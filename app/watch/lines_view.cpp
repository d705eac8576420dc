/*
 * Prints each survey as one JSON line on standard output. The engine's listener formats the line
 * and queues it under a mutex, then wakes this thread, which takes the queue and writes it. The
 * wake pipe is opened before the engine starts and closed after it stops.
 */
#include "app/watch/lines_view.h"

#include <deque>
#include <mutex>
#include <string>

#include "app/formats/json.h"
#include "app/watch/view_wake.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/stdout.h"

void watch_lines_run(WatchEngine& engine) {
  // The listener only makes the line; writing it is this thread's, so that a reader that
  // is slow to take it never holds up the engine, nor another consumer.
  std::mutex mu;
  std::deque<std::string> lines;
  watch_listen(engine, [&mu, &lines](const WatchSample& sample, const WatchHistory&) {
    std::string line = fans_json_line(sample.fans, sample.errors, sample.wall);
    {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(std::move(line));
    }
    watch_wake_sample();
  });
  std::string reason;
  if (!watch_wake_begin()) {
    nc_say("ventolo: cannot watch: no pipe for the samples");
    nc_note_run(NcRunEvent::kStartFailed);
    return;
  }
  if (!watch_start(engine, reason)) {
    watch_wake_end();
    nc_say("ventolo: " + reason);
    nc_note_run(NcRunEvent::kStartFailed);
    return;
  }
  bool ending = false;
  while (!ending) {
    const WatchWakeSeen seen = watch_wake_wait(-1, -1);
    ending = seen.stop;
    // Stopping comes before the queue is taken, so that lines queued up to then still go out in
    // this last pass.
    if (ending) watch_stop(engine);
    std::deque<std::string> ready;
    {
      std::lock_guard<std::mutex> lock(mu);
      ready.swap(lines);
    }
    for (const std::string& line : ready) {
      if (!nc_write_stdout(line, reason)) {
        nc_say("ventolo: cannot write the samples: " + reason);
        nc_note_run(NcRunEvent::kOutputLost);
        ending = true;
        break;
      }
    }
  }
  // After a failed write the engine is still running here. The listener refers to this function's
  // locals, so it must not run past the return.
  watch_stop(engine);
  watch_wake_end();
}
