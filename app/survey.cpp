// The fan survey. Sections, in order:
//   1. Path patterns: hwmon_glob's matching, in directory-listing order.
//   2. One chip: its fans read into records, at report or full depth.
//   3. Ids: the machine's keys for its chips.
//   4. Reading against a deadline: the workers, and what a survey leaves stuck.
//   5. The interface: survey_records, sort_records, the exit handler, the report.
#include "app/survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/fan_state.h"
#include "app/fmt.h"
#include "toolkit/sysfs_read.h"

namespace {

// ---- 1. Path patterns

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string path = base;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

std::vector<std::string> split_components(std::string_view pattern) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) slash = pattern.size();
    if (slash > start) parts.emplace_back(pattern.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Whether `name` matches `part`, in which each '*' stands for any run of characters.
// Backtracks only to the latest '*', so the cost stays linear in practice.
bool component_matches(std::string_view part, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < part.size() && part[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < part.size() && part[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < part.size() && part[p] == '*') ++p;
  return p == part.size();
}

// Appends every existing path that `base` followed by parts[i..] names, depth first, so
// that matches come out in the order the directory listings yield them.
void expand(const std::string& base, const std::vector<std::string>& parts, size_t i,
            std::vector<std::string>& out) {
  if (i == parts.size()) {
    struct stat st;
    if (lstat(base.c_str(), &st) == 0) out.push_back(base);
    return;
  }
  const std::string& part = parts[i];
  if (part.find('*') == std::string::npos) {
    expand(join_path(base, part), parts, i + 1, out);
    return;
  }
  DirHandle dir(opendir(base.empty() ? "." : base.c_str()));
  if (!dir) return;
  const bool last = i + 1 == parts.size();
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;  // "*" must never climb or loop
    if (!component_matches(part, name)) continue;
    if (last) out.push_back(join_path(base, name));  // listed, so it exists
    else expand(join_path(base, name), parts, i + 1, out);
  }
}

// Expands `pattern` below the directory `base`, which is taken literally.
std::vector<std::string> glob_below(const std::string& base, std::string_view pattern) {
  std::vector<std::string> out;
  expand(base, split_components(pattern), 0, out);
  return out;
}

// ---- 2. One chip

constexpr size_t kLabelBytes = 127;
constexpr size_t kNameBytes = 255;

// The channel of a fan input's name: "fan12_input" -> "fan12", number 12 (0 when the
// part between "fan" and "_input" is not a plain number).
std::string channel_of(std::string_view input_name) { return std::string(input_name.substr(0, input_name.rfind('_'))); }

int channel_number_of(std::string_view channel) {
  std::string_view digits = channel.substr(3);
  if (digits.empty() || digits.size() > 9) return 0;
  int number = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// A chip's name or device as a part of an id: bytes outside [A-Za-z0-9_.-] (and ':' in
// a device, which PCI addresses use) become '_', so an id is one shell- and
// rule-friendly word whatever a driver or a copied tree put in its files.
std::string id_part(std::string_view text, bool colon_allowed) {
  std::string part(text);
  for (char& c : part) {
    const bool safe = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
                      (colon_allowed && c == ':');
    if (!safe || static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  return part;
}

// One hwmonN as the survey read it.
struct ChipRead {
  std::string hwmon;         // "hwmon3"
  bool has_name = false;
  std::string name;          // its name file's first line
  std::string device;        // the resolved device link, below <root>/devices when it lies there
  std::string device_leaf;   // that link's last component ("0000:03:00.0")
  bool identity_read = false;  // the name and device above were read (a stuck read may stop before)
  std::vector<FanRecord> fans;
  std::vector<SurveyError> errors;
};

// Where a chip's reader puts its fans as it reads them, under the survey's lock, so that
// a survey that stops waiting at its deadline finds every fan read so far, and the rest
// as placeholders that say they timed out.
struct ChipSink {
  std::mutex& mu;
  std::vector<FanRecord>& fans;
  uint64_t& progress;  // bumped by every step, so that a waiter can tell a stall

  void listed(std::vector<FanRecord> placeholders) {
    std::lock_guard<std::mutex> lock(mu);
    fans = std::move(placeholders);
    ++progress;
  }
  void labelled(size_t i, const std::optional<std::string>& label) {
    std::lock_guard<std::mutex> lock(mu);
    fans[i].label = label;
  }
  void read(size_t i, FanRecord fan) {
    std::lock_guard<std::mutex> lock(mu);
    fans[i] = std::move(fan);
    ++progress;
  }
  // The chip's name and device, once read: a fan that then times out keeps the id its
  // chip gives it, so that a rule written against that id sees the timeout.
  void identified(const ChipRead& chip) {
    std::lock_guard<std::mutex> lock(mu);
    identity.has_name = chip.has_name;
    identity.name = chip.name;
    identity.device = chip.device;
    identity.device_leaf = chip.device_leaf;
    identity.identity_read = true;
  }
  ChipRead& identity;  // the fields above, nothing else
};

// A value of an attribute the listing showed; an attribute that exists but fails is an
// error a reader of the records should see, not a 0.
std::optional<int64_t> listed_value(int dir_fd, const std::unordered_set<std::string>& listed,
                                    const std::string& folder, const std::string& name, ChipRead& chip) {
  if (listed.count(name) == 0) return std::nullopt;
  long value = 0;
  const int why = nc_sysfs_read_long(dir_fd, name.c_str(), value);
  if (why != 0) {
    chip.errors.push_back({join_path(folder, name), nc_sysfs_why_text(why)});
    return std::nullopt;
  }
  return value;
}

// The GPU's zero-RPM control: "FAN_ZERO_RPM_ENABLE:", the current value on the next
// line, then its permitted range. Absent when the device has no such control or it
// says nothing readable.
std::optional<bool> zero_rpm_enabled(int hwmon_fd) {
  NcSysfsFile file(hwmon_fd, "device/gpu_od/fan_ctrl/fan_zero_rpm_enable");
  if (!file.is_open()) return std::nullopt;
  std::string text;
  for (int c; text.size() < 4096 && (c = file.next()) != -1;) text += static_cast<char>(c);
  if (file.failed()) return std::nullopt;
  const std::string_view header = "FAN_ZERO_RPM_ENABLE:\n";
  if (!text.starts_with(header)) return std::nullopt;
  const size_t value_at = header.size();
  const size_t end = text.find('\n', value_at);
  const std::string_view value = std::string_view(text).substr(value_at, end == std::string::npos ? end : end - value_at);
  if (value == "1") return true;
  if (value == "0") return false;
  return std::nullopt;
}

// The first of `temp_inputs` (names in `dir_fd`) that yields a value, in degrees Celsius.
std::optional<double> first_temperature(int dir_fd, const std::vector<std::string>& temp_inputs) {
  for (const std::string& name : temp_inputs) {
    long millidegrees = 0;
    if (nc_sysfs_read_long(dir_fd, name.c_str(), millidegrees) == 0) return static_cast<double>(millidegrees) / 1000.0;
  }
  return std::nullopt;
}

// The resolved device link of `hwmon_dir`, below `devices_prefix` ("<root>/devices/")
// when it lies there, and its last component.
void resolve_device(const std::string& hwmon_dir, const std::string& devices_prefix, ChipRead& chip) {
  char resolved[PATH_MAX];
  if (realpath(join_path(hwmon_dir, "device").c_str(), resolved) == nullptr) return;
  std::string_view path = resolved;
  chip.device_leaf = std::string(path.substr(path.rfind('/') + 1));
  if (!devices_prefix.empty() && path.starts_with(devices_prefix)) path.remove_prefix(devices_prefix.size());
  chip.device = std::string(path);
}

// Reads the fans of one hwmonN: its own folder's, or, for drivers registered the old
// way that keep every attribute in hwmonN/device/ and leave hwmonN itself nearly empty,
// those of hwmonN/device when hwmonN lists no fan input at all (one step only, so a
// device link never leads further). One listing finds the fans, their attributes and
// the temperatures, and files are opened relative to the open folder, so that the kernel
// walks no full path per file: on a machine with many devices the survey's cost is its
// system calls. Only listed attributes are opened: most chips have few of them, and a
// fan should not cost an open that fails.
void read_chip(const std::string& hwmon_dir, SurveyDepth depth, const std::string& devices_prefix,
               const std::string& timeout_reason, ChipRead& chip, ChipSink& sink) {
  const bool full = depth == SurveyDepth::kFull;
  DirHandle hwmon(opendir(hwmon_dir.c_str()));
  if (!hwmon) {
    // A device that went between the listing and now is simply gone.
    if (errno != ENOENT && errno != ENOTDIR) chip.errors.push_back({hwmon_dir, std::strerror(errno)});
    return;
  }
  const int hwmon_fd = dirfd(hwmon.get());

  std::string folder = hwmon_dir;
  DirHandle below;  // hwmonN/device, for an old-style driver
  int folder_fd = hwmon_fd;
  std::vector<std::string> fan_inputs, temp_inputs;
  std::unordered_set<std::string> listed;  // the channel attributes the survey may open
  bool has_device = false;                 // hwmonN lists its device link
  const auto list = [&](DIR* dir) {
    while (const dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (component_matches("fan*_input", name)) fan_inputs.emplace_back(name);
      else if (name == "device") has_device = true;
      else if (component_matches("temp*_input", name)) temp_inputs.emplace_back(name);
      else if (full ? (name.starts_with("fan") || name.starts_with("pwm"))
                    : (name.ends_with("_fault") || name.ends_with("_label")) && name.starts_with("fan"))
        listed.emplace(name);
    }
  };
  list(hwmon.get());
  // A runtime-suspended device answers a read of its attributes by waking up, which
  // costs a laptop its battery for a number nobody needed. Listing its folders does not
  // wake it, and its name and labels are answered without waking it; nothing else of it
  // is opened. A chip without a device link has no such state.
  std::string power;
  const bool asleep = has_device && nc_sysfs_read_line(hwmon_fd, "device/power/runtime_status", 32, power) &&
                      power == "suspended";
  if (fan_inputs.empty()) {
    folder = join_path(hwmon_dir, "device");
    below.reset(opendir(folder.c_str()));
    if (!below) return;
    list(below.get());
    if (fan_inputs.empty()) return;
    folder_fd = dirfd(below.get());
  }

  std::vector<FanRecord> placeholders(fan_inputs.size());
  for (size_t i = 0; i < fan_inputs.size(); ++i) {
    FanRecord& fan = placeholders[i];
    fan.hwmon = chip.hwmon;
    fan.channel = channel_of(fan_inputs[i]);
    fan.channel_number = channel_number_of(fan.channel);
    fan.path = join_path(folder, fan_inputs[i]);
    fan.state = FanState::kTimeout;
    fan.reason = timeout_reason;
  }
  sink.listed(placeholders);

  if (full) {
    chip.has_name = nc_sysfs_read_line(folder_fd, "name", kNameBytes, chip.name);
    if (has_device) resolve_device(hwmon_dir, devices_prefix, chip);
  }
  chip.identity_read = true;
  sink.identified(chip);
  const std::optional<bool> zero_rpm = full && has_device && !asleep ? zero_rpm_enabled(hwmon_fd) : std::nullopt;

  bool temp_read = false;
  std::optional<double> temp_c;
  for (size_t i = 0; i < fan_inputs.size(); ++i) {
    const std::string& name = fan_inputs[i];
    FanRecord fan = std::move(placeholders[i]);
    fan.reason.clear();
    std::string label;
    const std::string label_name = fan.channel + "_label";
    if (listed.count(label_name) != 0 && nc_sysfs_read_line(folder_fd, label_name.c_str(), kLabelBytes, label)) {
      fan.label = label;
      // Shown even when the speed never comes.
      sink.labelled(i, fan.label);
    }
    if (asleep) {
      fan.state = FanState::kAsleep;
      sink.read(i, std::move(fan));
      continue;
    }

    FanChannelValues values;
    long input = 0;
    int why = nc_sysfs_read_long(folder_fd, name.c_str(), input);
    // A reading beyond the 32-bit speed cannot be a fan speed (chips answer 4294967295
    // when they have none): the fan is unreadable, as a malformed input is.
    if (why == 0 && input > INT32_MAX) why = ERANGE;
    if (why == 0) values.input = input;
    if (listed.count(fan.channel + "_fault") != 0) {
      // The report reads it only when the input did not already say the fan failed.
      if (full || !(values.input && *values.input < 0)) {
        long raised = 0;
        if (nc_sysfs_read_long(folder_fd, (fan.channel + "_fault").c_str(), raised) == 0) fan.fault = raised != 0;
      }
    }
    if (full) {
      fan.min_rpm = listed_value(folder_fd, listed, folder, fan.channel + "_min", chip);
      fan.max_rpm = listed_value(folder_fd, listed, folder, fan.channel + "_max", chip);
      fan.target_rpm = listed_value(folder_fd, listed, folder, fan.channel + "_target", chip);
      const std::optional<int64_t> alarm = listed_value(folder_fd, listed, folder, fan.channel + "_alarm", chip);
      const std::optional<int64_t> min_alarm =
          listed_value(folder_fd, listed, folder, fan.channel + "_min_alarm", chip);
      if (alarm || min_alarm) fan.alarm = alarm.value_or(0) != 0 || min_alarm.value_or(0) != 0;
      const std::string pwm_name = "pwm" + std::to_string(fan.channel_number);
      if (fan.channel_number > 0) {
        if (const std::optional<int64_t> pwm = listed_value(folder_fd, listed, folder, pwm_name, chip)) {
          if (*pwm >= 0 && *pwm <= 255) fan.pwm = static_cast<double>(*pwm) / 255.0;
          else chip.errors.push_back({join_path(folder, pwm_name), std::strerror(ERANGE)});
        }
        fan.pwm_enable = listed_value(folder_fd, listed, folder, pwm_name + "_enable", chip);
      }
      fan.fan_enable = listed_value(folder_fd, listed, folder, fan.channel + "_enable", chip);
      fan.zero_rpm = zero_rpm;
      values.pwm = fan.pwm;
      values.pwm_enable = fan.pwm_enable;
      values.fan_enable = fan.fan_enable;
      values.zero_rpm = fan.zero_rpm;
    }
    values.fault = fan.fault;
    fan.state = fan_state(values);
    if (fan.state == FanState::kUnreadable) {
      fan.reason = nc_sysfs_why_text(why);
      chip.errors.push_back({fan.path, fan.reason});
    } else {
      if (fan.state != FanState::kFault) fan.rpm = values.input;
      // Read only for a device with a fan that has a reading, and once for all of them.
      if (!temp_read) {
        temp_c = first_temperature(folder_fd, temp_inputs);
        temp_read = true;
      }
      fan.temp_c = temp_c;
    }
    sink.read(i, std::move(fan));
  }
}

// ---- 3. Ids

// Gives every fan its id. A chip's NAME (its name file made safe, "hwmon" without one)
// is its key where no other chip of the machine has the same; chips that share it are
// told apart by their device ("amdgpu@0000:03:00.0"); a chip that neither tells apart
// falls back to its hwmonN, which renumbering can change, and says so.
void assign_ids(std::vector<ChipRead>& chips) {
  std::unordered_map<std::string, int> named, placed;
  std::vector<std::string> safe(chips.size()), with_device(chips.size());
  for (size_t i = 0; i < chips.size(); ++i) {
    if (!chips[i].identity_read) continue;  // a chip whose read never came back has no known name
    safe[i] = chips[i].has_name ? id_part(chips[i].name, false) : "hwmon";
    ++named[safe[i]];
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    if (named[safe[i]] > 1 && !chips[i].device_leaf.empty()) {
      with_device[i] = safe[i] + "@" + id_part(chips[i].device_leaf, true);
      ++placed[with_device[i]];
    }
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    std::string chip_id;
    bool stable = true;
    if (!chips[i].identity_read) {
      chip_id = chips[i].hwmon;
      stable = false;
    } else if (named[safe[i]] == 1) {
      chip_id = safe[i];
    } else if (!with_device[i].empty() && placed[with_device[i]] == 1) {
      chip_id = with_device[i];
    } else {
      // Two hwmon folders of one device with one name (a driver that registers twice)
      // have no key but their number either.
      chip_id = chips[i].hwmon;
      stable = false;
    }
    for (FanRecord& fan : chips[i].fans) {
      fan.id = chip_id + ":" + fan.channel;
      fan.id_stable = stable;
      fan.chip = chips[i].name;
      fan.device = chips[i].device;
    }
  }
}

// The chip part of an id: everything before its last ':'.
std::string_view chip_id_of(const FanRecord& fan) {
  std::string_view id = fan.id;
  const size_t colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(0, colon);
}

// ---- 4. Reading against a deadline
//
// A read of a sysfs attribute can take hundreds of milliseconds, or never return (a hung
// driver, a FUSE file nobody answers), and no signal frees a thread stuck in one. So the
// reads run on workers and the caller only waits, until the survey is done or its
// deadline passes. One worker reads chip after chip; when it makes no progress for
// kStallWait, another takes the chips not yet begun, so one stuck chip never stops the
// rest. Workers are detached and share the survey's state with the caller, so a worker
// still stuck after the caller has gone writes only into state that outlives both.

// Long enough that a slow but working driver rarely costs a second thread, short enough
// that the chips behind a stuck one are read well within any deadline.
constexpr auto kStallWait = std::chrono::milliseconds(300);

struct ChipSlot {
  ChipRead read;                // hwmon, then, once the chip is done, the rest
  std::vector<FanRecord> fans;  // through the chip's sink, as they are read
  ChipRead identity;            // through the chip's sink: its name and device, once read
  bool done = false;
  bool stuck = false;  // an earlier survey's read of it has not returned: not read this time
  double read_s = -1;  // how long its read took, once done (-1: not read)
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
  uint64_t progress = 0;  // counts finished steps, so the caller can tell a stall
};

// The chips some worker is inside right now, by folder, across surveys: a later survey
// (another click in the window) reports such a chip as timed out at once rather than
// queue a thread behind the stuck one. Never destroyed, since workers may outlive main.
struct BusyChips {
  std::mutex mu;
  std::unordered_map<std::string, std::vector<FanRecord>> fans;  // the fans known when it began
  std::unordered_map<std::string, ChipRead> identities;          // its name and device, when read
};
BusyChips& busy_chips() {
  static BusyChips* busy = new BusyChips;
  return *busy;
}

void list_chips(SurveyRun& run) {
  std::vector<ChipSlot> chips;
  std::vector<SurveyError> errors;
  if (DirHandle dir{opendir(run.hwmon_dir.c_str())}) {
    while (const dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (!component_matches("hwmon*", name)) continue;
      chips.emplace_back();
      chips.back().read.hwmon = std::string(name);
    }
  } else if (errno != ENOENT) {
    errors.push_back({run.hwmon_dir, std::strerror(errno)});
  }
  std::string devices_prefix;
  if (run.request.depth == SurveyDepth::kFull) {
    char resolved[PATH_MAX];
    if (realpath(join_path(run.request.sysfs_root, "devices").c_str(), resolved) != nullptr) {
      devices_prefix = std::string(resolved) + "/";
    }
  }
  std::lock_guard<std::mutex> lock(run.mu);
  run.chips = std::move(chips);
  run.listing_errors = std::move(errors);
  run.devices_prefix = std::move(devices_prefix);
  run.listed = true;
  ++run.progress;
}

// Counts a chip of `run` as done, with `lock` held on the run's mutex, and lets the lock
// go; the caller is told when it was the last.
void count_chip_done(SurveyRun& run, std::unique_lock<std::mutex>& lock) {
  ++run.progress;
  const bool last = ++run.chips_done == run.chips.size();
  lock.unlock();
  if (last) run.finished.notify_all();
}

// Reads chip `i` of `run`, unless an earlier survey's worker is still stuck in it.
void survey_chip(SurveyRun& run, size_t i) {
  const std::string hwmon_name = run.chips[i].read.hwmon;  // fixed since the listing
  const std::string dir = join_path(run.hwmon_dir, hwmon_name);
  const std::vector<std::string>& skip = run.request.skip_chips;
  if (std::find(skip.begin(), skip.end(), hwmon_name) != skip.end()) {
    std::unique_lock<std::mutex> lock(run.mu);
    run.chips[i].done = true;
    count_chip_done(run, lock);
    return;
  }
  std::optional<std::vector<FanRecord>> stuck;
  ChipRead stuck_identity;
  {
    BusyChips& busy = busy_chips();
    std::lock_guard<std::mutex> lock(busy.mu);
    auto it = busy.fans.find(dir);
    if (it != busy.fans.end()) {
      stuck = it->second;
      if (auto known = busy.identities.find(dir); known != busy.identities.end()) stuck_identity = known->second;
    } else {
      busy.fans.emplace(dir, std::vector<FanRecord>());
    }
  }
  if (stuck) {
    // What the stuck survey read of it then is no reading of now.
    std::vector<FanRecord> fans;
    for (const FanRecord& known : *stuck) {
      FanRecord& fan = fans.emplace_back();
      fan.hwmon = known.hwmon;
      fan.channel = known.channel;
      fan.channel_number = known.channel_number;
      fan.path = known.path;
      fan.label = known.label;
      fan.state = FanState::kTimeout;
      fan.reason = run.timeout_reason;
    }
    std::unique_lock<std::mutex> lock(run.mu);
    run.chips[i].fans = std::move(fans);
    run.chips[i].identity = std::move(stuck_identity);
    run.chips[i].identity.fans.clear();
    run.chips[i].stuck = true;
    count_chip_done(run, lock);
    return;
  }
  ChipRead chip;
  chip.hwmon = hwmon_name;
  std::vector<FanRecord>& slot_fans = run.chips[i].fans;
  ChipSink sink{run.mu, slot_fans, run.progress, run.chips[i].identity};
  const auto began = std::chrono::steady_clock::now();
  read_chip(dir, run.request.depth, run.devices_prefix, run.timeout_reason, chip, sink);
  const double read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  {
    BusyChips& busy = busy_chips();
    std::lock_guard<std::mutex> lock(busy.mu);
    busy.fans.erase(dir);
    busy.identities.erase(dir);
  }
  std::unique_lock<std::mutex> lock(run.mu);
  chip.fans.clear();
  run.chips[i].read = std::move(chip);
  run.chips[i].done = true;
  run.chips[i].read_s = read_s;
  ++run.chips_done;
  ++run.progress;
  const bool last = run.chips_done == run.chips.size();
  lock.unlock();
  // Told after the lock is let go, so that the woken caller does not wait for it. The
  // caller holds its own reference to the run, so it outlives this.
  if (last) run.finished.notify_all();
}

// A worker: lists the chips if nobody has, then reads chips nobody has begun.
void survey_worker(std::shared_ptr<SurveyRun> run) {
  std::unique_lock<std::mutex> lock(run->mu);
  if (!run->listed) {
    lock.unlock();
    list_chips(*run);
    if (run->chips.empty()) {
      run->finished.notify_all();
      return;
    }
    lock.lock();
  }
  while (run->next_chip < run->chips.size()) {
    const size_t i = run->next_chip++;
    lock.unlock();
    survey_chip(*run, i);
    lock.lock();
  }
}

// Tells later surveys the fans of the chips this one leaves stuck (`chips`: the fans
// each held at the deadline), so that they can report them at once.
void note_busy_fans(const std::string& hwmon_dir, const std::vector<ChipRead>& chips) {
  BusyChips& busy = busy_chips();
  std::lock_guard<std::mutex> lock(busy.mu);
  for (const ChipRead& chip : chips) {
    const std::string dir = join_path(hwmon_dir, chip.hwmon);
    auto it = busy.fans.find(dir);
    if (it != busy.fans.end() && it->second.empty()) it->second = chip.fans;
    if (it != busy.fans.end() && chip.identity_read) busy.identities[dir] = chip;
  }
}

// Workers of every survey that have not ended, for survey_wait_for_workers.
std::atomic<int> g_live_workers{0};

void run_worker(std::shared_ptr<SurveyRun> run) {
  survey_worker(std::move(run));
  // Counted out only once this worker's hold on the run is let go.
  g_live_workers.fetch_sub(1);
}

// Adds a worker to `workers`; false when the system would not start another thread.
bool start_worker(const std::shared_ptr<SurveyRun>& run, std::vector<std::thread>& workers) {
  g_live_workers.fetch_add(1);
  try {
    workers.emplace_back(run_worker, run);
    return true;
  } catch (const std::system_error&) {
    g_live_workers.fetch_sub(1);
    return false;
  }
}

bool survey_over(const SurveyRun& run) { return run.listed && run.chips_done == run.chips.size(); }

}  // namespace

// ---- 5. The interface

std::vector<std::string> hwmon_glob(const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '/') return glob_below("/", pattern);
  return glob_below("", pattern);
}


FanSurvey survey_records(const SurveyRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(std::max(request.deadline_s, 0.0)));
  auto run = std::make_shared<SurveyRun>();
  run->request = request;
  run->hwmon_dir = join_path(join_path(request.sysfs_root, "class"), "hwmon");
  run->timeout_reason = fmt("no answer within %g s", request.deadline_s);

  // Started before the lock is taken, so that the worker never waits for the caller.
  std::vector<std::thread> workers;
  if (!start_worker(run, workers)) {
    // No thread to be had: read here, without the deadline, rather than not at all.
    survey_worker(run);
  }
  std::unique_lock<std::mutex> lock(run->mu);
  uint64_t progress_seen = run->progress;
  while (!survey_over(*run)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (run->finished.wait_until(lock, std::min(deadline, now + kStallWait)) == std::cv_status::no_timeout) continue;
    if (survey_over(*run) || std::chrono::steady_clock::now() >= deadline) continue;
    // Every worker is stuck: one more for the chips nobody has begun, if any.
    if (run->progress == progress_seen && run->listed && run->next_chip < run->chips.size()) start_worker(run, workers);
    progress_seen = run->progress;
  }

  FanSurvey survey;
  // Every chip done: no worker is in a read, each is at most leaving its loop.
  const bool workers_finishing = survey_over(*run);
  survey.complete = workers_finishing;
  for (const ChipSlot& slot : run->chips) survey.complete = survey.complete && !slot.stuck;
  if (!run->listed) survey.errors.push_back({run->hwmon_dir, run->timeout_reason});
  for (const SurveyError& error : run->listing_errors) survey.errors.push_back(error);
  // What the chips hold now. A chip that is done is no worker's any more and is moved;
  // the others are copied, for a worker still stuck in one may write to it later.
  std::vector<ChipRead> chips, stuck;
  chips.reserve(run->chips.size());
  for (ChipSlot& slot : run->chips) {
    if (slot.done && slot.read_s >= 0) survey.chip_times.push_back({slot.read.hwmon, slot.read_s});
    const bool finished = slot.done && !slot.stuck;
    chips.push_back(finished ? std::move(slot.read) : ChipRead{});
    ChipRead& chip = chips.back();
    if (finished) {
      chip.fans = std::move(slot.fans);
    } else {
      chip.hwmon = slot.read.hwmon;
      chip.fans = slot.fans;
      chip.has_name = slot.identity.has_name;
      chip.name = slot.identity.name;
      chip.device = slot.identity.device;
      chip.device_leaf = slot.identity.device_leaf;
      chip.identity_read = slot.identity.identity_read;
    }
    if (!slot.done || slot.stuck) {
      // A chip that never listed its fans shows none, and says so among the errors.
      const std::string dir = join_path(run->hwmon_dir, slot.read.hwmon);
      std::string stuck_at = dir;
      for (const FanRecord& fan : chip.fans) {
        if (fan.state == FanState::kTimeout) {
          stuck_at = fan.path;
          break;
        }
      }
      chip.errors.push_back({stuck_at, run->timeout_reason});
      stuck.push_back(chip);
    }
  }
  lock.unlock();
  // Workers that are finishing are waited for, so that none outlives the survey: the
  // process's exit would have to wait for it, and a leak checker would find what it still
  // holds. Only a worker that may be stuck in a read is left to itself.
  for (std::thread& worker : workers) {
    if (workers_finishing) worker.join();
    else worker.detach();
  }
  note_busy_fans(run->hwmon_dir, stuck);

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
  return !busy.fans.empty();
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

void sort_records(std::vector<FanRecord>& fans) {
  std::stable_sort(fans.begin(), fans.end(), [](const FanRecord& a, const FanRecord& b) {
    const std::string_view chip_a = chip_id_of(a), chip_b = chip_id_of(b);
    if (chip_a != chip_b) return chip_a < chip_b;
    if (a.channel_number != b.channel_number) return a.channel_number < b.channel_number;
    return a.path < b.path;
  });
}

void survey_report(Result& result, bool selftest, const std::string& sysfs_root) {
  SurveyRequest request;
  request.sysfs_root = sysfs_root;
  format_report(result, survey_records(request).fans, selftest);
}

void format_report(Result& result, const std::vector<FanRecord>& fans, bool selftest) {
  int shown = 0, unreadable = 0;
  const FanRecord* first_unreadable = nullptr;
  for (const FanRecord& fan : fans) {
    if (fan.state != FanState::kUnreadable) {
      ++shown;
    } else if (unreadable++ == 0) {
      first_unreadable = &fan;
    }
  }
  if (shown == 0 && first_unreadable != nullptr) {
    // Fans that exist but cannot be read are not the fanless machine's "nothing is wrong".
    result.out += fmt("ventolo: %d fan input%s found under /sys/class/hwmon, none could be read (%s: %s)\n",
                      unreadable, unreadable == 1 ? "" : "s", first_unreadable->path.c_str(),
                      first_unreadable->reason.c_str());
  } else if (shown == 0) {
    result.out += "ventolo: no fan sensors found under /sys/class/hwmon\n";
    result.out += "This box has no readable fan (common on VPSs / VMs); nothing is wrong.\n";
  } else {
    for (const FanRecord& fan : fans) {
      if (fan.state == FanState::kUnreadable) continue;
      const char* label = fan.label ? fan.label->c_str() : "(unlabeled)";
      // A fan without a speed says why in the nine columns of "%5ld RPM", so the paths
      // stay in line.
      const char* instead = fan.state == FanState::kFault    ? "FAULT"
                            : fan.state == FanState::kAsleep  ? "asleep"
                            : fan.state == FanState::kTimeout ? "timeout"
                                                              : nullptr;
      if (instead != nullptr) {
        result.out += fmt("fan %-24s %9s   %s  \n", label, instead, fan.path.c_str());
      } else {
        result.out += fmt("fan %-24s %5ld RPM   %s  \n", label, static_cast<long>(fan.rpm.value_or(0)), fan.path.c_str());
      }
      if (fan.temp_c && *fan.temp_c >= 0) {
        result.out += fmt("                                   (nearest temp %.1f C)\n", *fan.temp_c);
      }
    }
    result.out += fmt("%d fan(s) found\n", shown);
  }
  if (selftest) result.out += fmt("selftest: ok (%d fans, graceful when absent)\n", shown);
}
