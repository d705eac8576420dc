// The memory of fans that turned, fans.json: which fans were ever seen turning, when,
// and how fast at most. It is what tells a header with nothing connected (0 RPM, never
// seen turning) from a fan that died (0 RPM, seen turning before), on boards whose chip
// has no alarm file. Read and written in this one place; commands get it as data.
//
// The file ({"format": "ventolo.fan-memory/1", "fans": {ID: {"first_seen": ...,
// "last_turning": ..., "max_rpm": ...}}}, times as RFC 3339 UTC) lives in
// $STATE_DIRECTORY (a system unit's StateDirectory=), else /var/lib/ventolo for root,
// else $XDG_STATE_HOME/ventolo (~/.local/state/ventolo when unset). Several programs may
// keep it at once (the guard, a check run by a monitoring engine): each update takes a
// lock beside the file, reads it, merges what it saw (the earliest first sighting, the
// latest turning, the highest speed) and replaces it atomically, so no writer loses
// another's fans.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/record.h"

struct FanMemoryEntry {
  int64_t first_seen = 0;               // Unix seconds
  std::optional<int64_t> last_turning;  // absent: never seen turning
  int64_t max_rpm = 0;
};

struct FanMemory {
  std::map<std::string, FanMemoryEntry> fans;  // by fan id
};

// A speed no fan turns at: a reading above twice the channel's fanK_max, or above this
// where the channel has none, is a glitch of the tachometer, not a speed.
inline constexpr int64_t kImplausibleRpm = 50000;

// A memory whose only news is later turning times is written at most this often: a
// fan's last turning is known to within it, and the disk is spared a write per sample.
inline constexpr int64_t kMemoryRefreshSeconds = 300;

// Whether `fan`'s reading is a glitch by the rule above.
bool rpm_is_glitch(const FanRecord& fan);

// The file's path by the rules above; "" when no folder can be named.
std::string fan_memory_path();

// `memory` with what `fans` show at `now` (Unix seconds): a new id is first seen now, a
// fan that turns (a plausible speed above 0) was last seen turning now, at its speed.
// True when something changed that is worth writing at once (a fan first seen, first
// seen turning, or a new highest speed); a turning fan only seen again is not.
bool observe_fans(FanMemory& memory, const std::vector<FanRecord>& fans, int64_t now);

// `into` with everything of `other` merged in, as two writers' views combine.
void merge_fan_memory(FanMemory& into, const FanMemory& other);

// The file's text, and the reading of one (false with why for a file that is not one).
std::string fan_memory_text(const FanMemory& memory);
bool parse_fan_memory(const std::string& text, FanMemory& memory, std::string& reason);

// Reads the file at `path` into `memory`; a missing file is an empty memory. False with
// why when it cannot be read or is not a memory file.
bool read_fan_memory(const std::string& path, FanMemory& memory, std::string& reason);

// Under the lock: reads the file, merges `memory` into it, writes the result back and
// hands it back in `memory`. The folder is made when missing. A file that is not a
// memory file is moved aside to PATH.corrupt (said in `note`) and started anew, so a
// damaged file never stops the fans from being watched. False with why when the file
// cannot be locked, read or written.
bool store_fan_memory(const std::string& path, FanMemory& memory, std::string& note, std::string& reason);
