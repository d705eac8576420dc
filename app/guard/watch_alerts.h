// The guard's rules on a watch engine: after every sample they judge the history on the
// engine's thread (its judge, app/watch/engine.h), and the history's `alerts` then hold a
// line for each alert that lasts, which the views show. The guard command adds its sinks
// through `on_events`; the watch shows the lines alone.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/fan_config.h"
#include "app/guard/rules.h"
#include "app/watch/engine.h"

// What a sample raised and ended, with every alert that lasts after it; on the engine's
// thread, under its lock.
using GuardEventsSink =
    std::function<void(const WatchSample& sample, const std::vector<GuardEvent>& events, const std::vector<GuardAlert>& active)>;

// Sets `engine`'s judge (created, not started). `turned`: the ids the memory of fans
// says turned before; a fan seen turning in this run is added as it turns. It also sets
// the engine's show step: the samples and the history hold the fans as `--logic json`
// shows them (the file's labels, hidden fans left out), and a hidden fan is not judged.
void guard_watch(WatchEngine& engine, const FanConfig& config, std::set<std::string> turned, GuardEventsSink on_events = {});

// The line a view shows for `alert` while it lasts: "critical: CPU (nct6798:fan2)
// stopped: 0 RPM for 6 s".
std::string alert_banner(const GuardAlert& alert);
