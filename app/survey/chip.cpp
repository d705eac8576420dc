// Listing and reading one chip. Sections, in order:
//   1. Path patterns: matching names, in directory-listing order.
//   2. One chip's attributes: the helpers read_chip reads them with.
//   3. The chip's reader, and the sink it reports to.
#include "app/survey/chip.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/fan_state.h"
#include "app/survey/chip_lock.h"
#include "toolkit/sysfs_read.h"

namespace {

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

// ---- 2. One chip's attributes

// Whether `name` is `prefix`, a number and `suffix`, as the kernel names hwmon folders
// ("hwmon3") and channel attributes ("fan2_input"): a folder or file that only looks so
// ("hwmon_old", "fan_input", "fanX_input") is no sensor of the kernel's.
bool numbered_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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

// A value of an attribute the listing showed; an attribute that exists but fails is an
// error a reader of the records should see, not a 0.
std::optional<int64_t> listed_value(int dir_fd, const std::unordered_set<std::string>& listed,
                                    const std::string& folder, const std::string& name, ChipSink& sink) {
  if (listed.count(name) == 0) return std::nullopt;
  long value = 0;
  const int why = nc_sysfs_read_long(dir_fd, name.c_str(), value);
  if (why != 0) {
    sink.failed({join_path(folder, name), nc_sysfs_why_text(why)});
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

// The nearest temperature, the sensor it came from and the driver's limits for it, in
// degrees Celsius.
struct Temperature {
  std::optional<double> value, max, crit;
  std::string channel;               // "temp1"
  std::optional<std::string> label;  // its tempN_label
};

// The first of `temp_inputs` (names in `dir_fd`, in listing order) that yields a value,
// with its sensor, so that a reader can tell which of a chip's temperatures it is, and
// its tempN_label, tempN_max and tempN_crit where `listed` has them (a full survey lists
// them).
Temperature first_temperature(int dir_fd, const std::vector<std::string>& temp_inputs,
                              const std::unordered_set<std::string>& listed) {
  Temperature found;
  const auto celsius = [&](const std::string& name, std::optional<double>& out) {
    long millidegrees = 0;
    if (nc_sysfs_read_long(dir_fd, name.c_str(), millidegrees) != 0) return false;
    out = static_cast<double>(millidegrees) / 1000.0;
    return true;
  };
  for (const std::string& name : temp_inputs) {
    if (!celsius(name, found.value)) continue;
    const std::string channel = name.substr(0, name.size() - std::strlen("_input"));
    found.channel = channel;
    std::string label;
    if (listed.count(channel + "_label") != 0 &&
        nc_sysfs_read_line(dir_fd, (channel + "_label").c_str(), kLabelBytes, label)) {
      found.label = label;
    }
    if (listed.count(channel + "_max") != 0) celsius(channel + "_max", found.max);
    if (listed.count(channel + "_crit") != 0) celsius(channel + "_crit", found.crit);
    return found;
  }
  return found;
}

// The resolved device link of `hwmon_dir`, below `devices_prefix` ("<root>/devices/")
// when it lies there, and its last component.
void resolve_device(const std::string& hwmon_dir, const std::string& devices_prefix, ChipIdentity& identity) {
  char resolved[PATH_MAX];
  if (realpath(join_path(hwmon_dir, "device").c_str(), resolved) == nullptr) return;
  std::string_view path = resolved;
  identity.device_leaf = std::string(path.substr(path.rfind('/') + 1));
  if (!devices_prefix.empty() && path.starts_with(devices_prefix)) path.remove_prefix(devices_prefix.size());
  identity.device = std::string(path);
}


// What a chip's folders list: its fan inputs, temperatures and the attributes a survey
// may open, in the chip's own folder or, for a driver registered the old way, its
// device's.
// What a chip's folders list that the survey reads by.
struct ChipAttributes {
  std::vector<std::string> fan_inputs, temp_inputs;
  std::unordered_set<std::string> listed;  // the channel attributes the survey may open
  bool has_device = false;                 // hwmonN lists its device link
};

struct ChipListing {
  std::string folder;   // where the fans are
  DirHandle below;      // hwmonN/device, when they are there
  int folder_fd = -1;
  ChipAttributes attributes;
};

// Lists the open chip folder `hwmon` (`hwmon_dir`); false when it has no fan.
bool list_chip(const std::string& hwmon_dir, const DirHandle& hwmon, bool full, ChipListing& out) {
  out.folder = hwmon_dir;
  out.folder_fd = dirfd(hwmon.get());
  ChipAttributes& found = out.attributes;
  const auto list = [&](DIR* dir) {
    while (const dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (numbered_name(name, "fan", "_input")) found.fan_inputs.emplace_back(name);
      else if (name == "device") found.has_device = true;
      else if (numbered_name(name, "temp", "_input")) found.temp_inputs.emplace_back(name);
      else if (full ? (name.starts_with("fan") || name.starts_with("pwm") ||
                       (name.starts_with("temp") &&
                        (name.ends_with("_max") || name.ends_with("_crit") || name.ends_with("_label"))))
                    : (name.ends_with("_fault") || name.ends_with("_label")) && name.starts_with("fan"))
        found.listed.emplace(name);
    }
  };
  list(hwmon.get());
  if (!found.fan_inputs.empty()) return true;
  out.folder = join_path(hwmon_dir, "device");
  out.below.reset(opendir(out.folder.c_str()));
  if (!out.below) return false;
  list(out.below.get());
  out.folder_fd = dirfd(out.below.get());
  return !found.fan_inputs.empty();
}

// The listed fans as records that say they were not read (yet).
std::vector<FanRecord> placeholders_of(const std::string& folder, const std::vector<std::string>& fan_inputs,
                                       const std::string& hwmon_name, const std::string& reason) {
  std::vector<FanRecord> placeholders(fan_inputs.size());
  for (size_t i = 0; i < fan_inputs.size(); ++i) {
    FanRecord& fan = placeholders[i];
    fan.hwmon = hwmon_name;
    fan.channel = channel_of(fan_inputs[i]);
    fan.channel_number = channel_number_of(fan.channel);
    fan.path = join_path(folder, fan_inputs[i]);
    fan.state = FanState::kTimeout;
    fan.reason = reason;
  }
  return placeholders;
}

// ---- What a chip's listing said, kept from one survey to the next
//
// A program that surveys every few seconds lists each chip's folders, reads its name,
// resolves its device and reads its labels every time, though none of them changes while
// the chip is there: only its readings do. Such a program (a kept reading child) keeps
// them, and lists a chip again when its folder is another (a chip that went and came
// back, as another hwmonN or the same one), when the folder changed (an attribute added or
// removed changes its modification time), and in any case once kListingKeptFor has
// passed. A listing taken while the folder was still changing (modified within
// kSettledFor) is not kept: what is being written into it may not be whole yet.

constexpr auto kListingKeptFor = std::chrono::seconds(10);
constexpr auto kSettledFor = std::chrono::seconds(1);

struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const FolderStamp& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

bool stamp_of(int fd, FolderStamp& stamp) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  stamp = {st.st_dev, st.st_ino, st.st_mtim};
  return true;
}

// Whether a folder with `stamp` has not changed for kSettledFor.
bool settled(const FolderStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto since = std::chrono::seconds(now.tv_sec - stamp.modified.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - stamp.modified.tv_nsec);
  return since >= kSettledFor;
}

struct KnownChip {
  bool full = false;  // the depth it was listed at
  FolderStamp hwmon, folder;  // hwmonN's, and the folder of its fans (hwmonN/device for old drivers)
  std::chrono::steady_clock::time_point listed_at;
  bool in_device = false;
  ChipAttributes attributes;
  ChipIdentity identity;                         // at full depth
  std::vector<std::optional<std::string>> labels;  // a fan's, by its place in fan_inputs
};

struct KnownChips {
  std::mutex mu;
  bool keep = false;
  // By hwmonN's path; shared with the surveys reading from them, never changed once kept.
  std::unordered_map<std::string, std::shared_ptr<const KnownChip>> chips;
};

KnownChips& known_chips() {
  static KnownChips* known = new KnownChips;  // workers may outlive main
  return *known;
}

// What is kept of the chip whose folder is `hwmon_dir`, when it may be used for a survey at
// that depth whose hwmonN has `stamp`.
std::shared_ptr<const KnownChip> known_chip(const std::string& hwmon_dir, bool full, const FolderStamp& stamp) {
  KnownChips& known = known_chips();
  std::lock_guard<std::mutex> lock(known.mu);
  if (!known.keep) return nullptr;
  const auto it = known.chips.find(hwmon_dir);
  if (it == known.chips.end()) return nullptr;
  const KnownChip& chip = *it->second;
  if (chip.full != full || !(chip.hwmon == stamp) ||
      std::chrono::steady_clock::now() - chip.listed_at >= kListingKeptFor) {
    known.chips.erase(it);
    return nullptr;
  }
  return it->second;
}

void keep_known_chip(const std::string& hwmon_dir, KnownChip chip) {
  KnownChips& known = known_chips();
  std::lock_guard<std::mutex> lock(known.mu);
  if (!known.keep) return;
  // Chips not seen for a while are gone.
  std::erase_if(known.chips, [&](const auto& entry) { return chip.listed_at - entry.second->listed_at >= kListingKeptFor; });
  known.chips[hwmon_dir] = std::make_shared<const KnownChip>(std::move(chip));
}

}  // namespace

void survey_keep_listings(bool keep) {
  KnownChips& known = known_chips();
  std::lock_guard<std::mutex> lock(known.mu);
  known.keep = keep;
  if (!keep) known.chips.clear();
}

std::string survey_join_path(const std::string& base, std::string_view name) { return join_path(base, name); }

bool survey_name_matches(std::string_view part, std::string_view name) { return component_matches(part, name); }

std::vector<std::string> survey_glob_below(const std::string& base, std::string_view pattern) {
  return glob_below(base, pattern);
}

// ---- 3. The chip's reader

void ChipSink::listed(std::vector<FanRecord> placeholders) {
  std::lock_guard<std::mutex> lock(mu);
  fans = std::move(placeholders);
  progress.step();
}

void ChipSink::labelled(size_t i, const std::optional<std::string>& label) {
  std::lock_guard<std::mutex> lock(mu);
  fans[i].label = label;
}

void ChipSink::read(size_t i, FanRecord fan) {
  std::lock_guard<std::mutex> lock(mu);
  fans[i] = std::move(fan);
  progress.step();
}

void ChipSink::identified(const ChipIdentity& read) {
  {
    std::lock_guard<std::mutex> guard(mu);
    identity = read;
  }
  if (lock != nullptr) lock->note(read);
}

void ChipSink::failed(SurveyError error) {
  std::lock_guard<std::mutex> lock(mu);
  errors.push_back(std::move(error));
}

std::vector<FanRecord> list_chip_fans(const std::string& hwmon_dir, const std::string& hwmon_name,
                                      const std::string& reason) {
  DirHandle hwmon(opendir(hwmon_dir.c_str()));
  ChipListing listing;
  if (!hwmon || !list_chip(hwmon_dir, hwmon, false, listing)) return {};
  return placeholders_of(listing.folder, listing.attributes.fan_inputs, hwmon_name, reason);
}

std::vector<std::string> list_chip_folders(const std::string& hwmon_dir, std::vector<SurveyError>& errors) {
  std::vector<std::string> chips;
  if (DirHandle dir{opendir(hwmon_dir.c_str())}) {
    while (const dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (numbered_name(name, "hwmon", "")) chips.emplace_back(name);
    }
  } else if (errno != ENOENT) {
    errors.push_back({hwmon_dir, std::strerror(errno)});
  }
  return chips;
}

// Reads the fans of one hwmonN: its own folder's, or, for drivers registered the old
// way that keep every attribute in hwmonN/device/ and leave hwmonN itself nearly empty,
// those of hwmonN/device when hwmonN lists no fan input at all (one step only, so a
// device link never leads further). One listing finds the fans, their attributes and
// the temperatures, and files are opened relative to the open folder, so that the kernel
// walks no full path per file: on a machine with many devices the survey's cost is its
// system calls. Only listed attributes are opened: most chips have few of them, and a
// fan should not cost an open that fails.
void read_chip(const std::string& hwmon_dir, const std::string& hwmon_name, SurveyDepth depth,
               const std::string& devices_prefix, const std::string& timeout_reason, ChipSink& sink) {
  const bool full = depth == SurveyDepth::kFull;
  DirHandle hwmon(opendir(hwmon_dir.c_str()));
  if (!hwmon) {
    // A device that went between the listing and now is simply gone.
    if (errno != ENOENT && errno != ENOTDIR) sink.failed({hwmon_dir, std::strerror(errno)});
    return;
  }
  const int hwmon_fd = dirfd(hwmon.get());
  ChipListing listing;
  KnownChip seen;
  bool stamped = stamp_of(hwmon_fd, seen.hwmon);
  std::shared_ptr<const KnownChip> known = stamped ? known_chip(hwmon_dir, full, seen.hwmon) : nullptr;
  if (known && known->in_device) {
    // The fans' folder must be the one listed too.
    listing.below.reset(opendir(join_path(hwmon_dir, "device").c_str()));
    FolderStamp below;
    if (!listing.below || !stamp_of(dirfd(listing.below.get()), below) || !(below == known->folder)) known.reset();
  }
  if (known) {
    listing.folder = known->in_device ? join_path(hwmon_dir, "device") : hwmon_dir;
    listing.folder_fd = known->in_device ? dirfd(listing.below.get()) : hwmon_fd;
  } else {
    listing = ChipListing{};
    if (!list_chip(hwmon_dir, hwmon, full, listing)) return;
    seen.in_device = listing.below != nullptr;
    // A folder of fans that cannot be stamped is listed every time.
    if (seen.in_device && !stamp_of(listing.folder_fd, seen.folder)) stamped = false;
  }
  const std::string& folder = listing.folder;
  const int folder_fd = listing.folder_fd;
  const ChipAttributes& attributes = known ? known->attributes : listing.attributes;
  const std::vector<std::string>& fan_inputs = attributes.fan_inputs;
  const std::vector<std::string>& temp_inputs = attributes.temp_inputs;
  const std::unordered_set<std::string>& listed = attributes.listed;
  const bool has_device = attributes.has_device;
  std::vector<FanRecord> placeholders = placeholders_of(listing.folder, fan_inputs, hwmon_name, timeout_reason);
  // Listed before anything of the chip is read, so that a read that never returns still
  // leaves its fans in the survey, as timed out.
  sink.listed(placeholders);

  // A runtime-suspended device answers a read of its attributes by waking up, which
  // costs a laptop its battery for a number nobody needed. Listing its folders does not
  // wake it, and its name and labels are answered without waking it; nothing else of it
  // is opened. A chip without a device link has no such state.
  std::string power;
  const bool asleep = has_device && nc_sysfs_read_line(hwmon_fd, "device/power/runtime_status", 32, power) &&
                      power == "suspended";

  ChipIdentity identity;
  if (known) {
    identity = known->identity;
  } else if (full) {
    identity.has_name = nc_sysfs_read_line(folder_fd, "name", kNameBytes, identity.name);
    if (has_device) resolve_device(hwmon_dir, devices_prefix, identity);
  }
  identity.read = true;
  sink.identified(identity);
  const std::optional<bool> zero_rpm = full && has_device && !asleep ? zero_rpm_enabled(hwmon_fd) : std::nullopt;

  bool temp_read = false;
  Temperature temp;
  std::vector<std::optional<std::string>> labels(fan_inputs.size());
  for (size_t i = 0; i < fan_inputs.size(); ++i) {
    const std::string& name = fan_inputs[i];
    FanRecord fan = std::move(placeholders[i]);
    fan.reason.clear();
    std::string label;
    const std::string label_name = fan.channel + "_label";
    if (known) {
      labels[i] = known->labels[i];
    } else if (listed.count(label_name) != 0 && nc_sysfs_read_line(folder_fd, label_name.c_str(), kLabelBytes, label)) {
      labels[i] = label;
    }
    if (labels[i]) {
      fan.label = labels[i];
      // Shown even when the speed never comes.
      sink.labelled(i, fan.label);
    }
    if (asleep) {
      fan.state = FanState::kAsleep;
      sink.read(i, std::move(fan));
      continue;
    }

    std::optional<int64_t> reading;
    long input = 0;
    int why = nc_sysfs_read_long(folder_fd, name.c_str(), input);
    // A reading beyond the 32-bit speed cannot be a fan speed (chips answer 4294967295
    // when they have none): the fan is unreadable, as a malformed input is.
    if (why == 0 && input > INT32_MAX) why = ERANGE;
    if (why == 0) reading = input;
    if (listed.count(fan.channel + "_fault") != 0) {
      // The report reads it only when the input did not already say the fan failed.
      if (full || !(reading && *reading < 0)) {
        long raised = 0;
        if (nc_sysfs_read_long(folder_fd, (fan.channel + "_fault").c_str(), raised) == 0) fan.fault = raised != 0;
      }
    }
    if (full) {
      fan.min_rpm = listed_value(folder_fd, listed, folder, fan.channel + "_min", sink);
      fan.max_rpm = listed_value(folder_fd, listed, folder, fan.channel + "_max", sink);
      fan.target_rpm = listed_value(folder_fd, listed, folder, fan.channel + "_target", sink);
      const std::optional<int64_t> alarm = listed_value(folder_fd, listed, folder, fan.channel + "_alarm", sink);
      const std::optional<int64_t> min_alarm =
          listed_value(folder_fd, listed, folder, fan.channel + "_min_alarm", sink);
      if (alarm || min_alarm) fan.alarm = alarm.value_or(0) != 0 || min_alarm.value_or(0) != 0;
      const std::string pwm_name = "pwm" + std::to_string(fan.channel_number);
      if (fan.channel_number > 0) {
        if (const std::optional<int64_t> pwm = listed_value(folder_fd, listed, folder, pwm_name, sink)) {
          if (*pwm >= 0 && *pwm <= 255) fan.pwm = static_cast<double>(*pwm) / 255.0;
          else sink.failed({join_path(folder, pwm_name), std::strerror(ERANGE)});
        }
        fan.pwm_enable = listed_value(folder_fd, listed, folder, pwm_name + "_enable", sink);
      }
      fan.fan_enable = listed_value(folder_fd, listed, folder, fan.channel + "_enable", sink);
      fan.zero_rpm = zero_rpm;
    }
    FanChannelValues values = fan_channel_values(fan);
    values.input = reading;
    fan.state = fan_state(values);
    if (fan.state == FanState::kUnreadable) {
      fan.reason = nc_sysfs_why_text(why);
      sink.failed({fan.path, fan.reason});
    } else {
      if (fan.state != FanState::kFault) fan.rpm = values.input;
      // Read only for a device with a fan that has a reading, and once for all of them.
      if (!temp_read) {
        temp = first_temperature(folder_fd, temp_inputs, listed);
        temp_read = true;
      }
      fan.temp_c = temp.value;
      fan.temp_channel = temp.channel;
      fan.temp_label = temp.label;
      fan.temp_max_c = temp.max;
      fan.temp_crit_c = temp.crit;
    }
    sink.read(i, std::move(fan));
  }
  // A listing of a folder that has settled is kept for the next surveys; one that is
  // still in use keeps its time.
  if (known || !stamped || !settled(seen.hwmon) || (seen.in_device && !settled(seen.folder))) return;
  seen.full = full;
  seen.listed_at = std::chrono::steady_clock::now();
  seen.attributes = std::move(listing.attributes);
  seen.identity = identity;
  seen.labels = std::move(labels);
  keep_known_chip(hwmon_dir, std::move(seen));
}
