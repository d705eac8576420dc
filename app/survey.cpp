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
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/fan_state.h"
#include "app/fmt.h"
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
  std::vector<FanRecord> fans;
  std::vector<SurveyError> errors;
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
void read_chip(const std::string& hwmon_dir, SurveyDepth depth, const std::string& devices_prefix, ChipRead& chip) {
  const bool full = depth == SurveyDepth::kFull;
  DirHandle hwmon(opendir(hwmon_dir.c_str()));
  if (!hwmon) {
    // A device that went between the listing and now is simply gone.
    if (errno != ENOENT && errno != ENOTDIR) chip.errors.push_back({hwmon_dir, std::strerror(errno)});
    return;
  }
  const int hwmon_fd = dirfd(hwmon.get());
  // A runtime-suspended device answers a read of its attributes by waking up, which
  // costs a laptop its battery for a number nobody needed. Its name and labels are
  // answered without waking it; nothing else of it is opened.
  std::string power;
  const bool asleep =
      nc_sysfs_read_line(hwmon_fd, "device/power/runtime_status", 32, power) && power == "suspended";

  std::string folder = hwmon_dir;
  DirHandle below;  // hwmonN/device, for an old-style driver
  int folder_fd = hwmon_fd;
  std::vector<std::string> fan_inputs, temp_inputs;
  std::unordered_set<std::string> listed;  // the channel attributes the survey may open
  const auto list = [&](DIR* dir) {
    while (const dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (component_matches("fan*_input", name)) fan_inputs.emplace_back(name);
      else if (component_matches("temp*_input", name)) temp_inputs.emplace_back(name);
      else if (full ? (name.starts_with("fan") || name.starts_with("pwm"))
                    : name.ends_with("_fault") && component_matches("fan*_fault", name))
        listed.emplace(name);
    }
  };
  list(hwmon.get());
  if (fan_inputs.empty()) {
    folder = join_path(hwmon_dir, "device");
    below.reset(opendir(folder.c_str()));
    if (!below) return;
    list(below.get());
    if (fan_inputs.empty()) return;
    folder_fd = dirfd(below.get());
  }

  if (full) {
    chip.has_name = nc_sysfs_read_line(folder_fd, "name", kNameBytes, chip.name);
    resolve_device(hwmon_dir, devices_prefix, chip);
  }
  const std::optional<bool> zero_rpm = full && !asleep ? zero_rpm_enabled(hwmon_fd) : std::nullopt;

  bool temp_read = false;
  std::optional<double> temp_c;
  for (const std::string& name : fan_inputs) {
    FanRecord fan;
    fan.hwmon = chip.hwmon;
    fan.channel = channel_of(name);
    fan.channel_number = channel_number_of(fan.channel);
    fan.path = join_path(folder, name);
    std::string label;
    if (nc_sysfs_read_line(folder_fd, (fan.channel + "_label").c_str(), kLabelBytes, label)) fan.label = label;
    if (asleep) {
      fan.state = FanState::kAsleep;
      chip.fans.push_back(std::move(fan));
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
    chip.fans.push_back(std::move(fan));
  }
}

// Gives every fan its id. A chip's NAME (its name file made safe, "hwmon" without one)
// is its key where no other chip of the machine has the same; chips that share it are
// told apart by their device ("amdgpu@0000:03:00.0"); a chip that neither tells apart
// falls back to its hwmonN, which renumbering can change, and says so.
void assign_ids(std::vector<ChipRead>& chips) {
  std::unordered_map<std::string, int> named, placed;
  std::vector<std::string> safe(chips.size()), with_device(chips.size());
  for (size_t i = 0; i < chips.size(); ++i) {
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
    if (named[safe[i]] == 1) {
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

}  // namespace

std::vector<std::string> hwmon_glob(const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '/') return glob_below("/", pattern);
  return glob_below("", pattern);
}


FanSurvey survey_records(const SurveyRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  FanSurvey survey;
  const std::string hwmon = join_path(join_path(request.sysfs_root, "class"), "hwmon");
  std::vector<ChipRead> chips;
  if (DirHandle dir{opendir(hwmon.c_str())}) {
    while (const dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (!component_matches("hwmon*", name)) continue;
      chips.emplace_back();
      chips.back().hwmon = std::string(name);
    }
  } else if (errno != ENOENT) {
    survey.errors.push_back({hwmon, std::strerror(errno)});
  }

  std::string devices_prefix;
  if (request.depth == SurveyDepth::kFull) {
    char resolved[PATH_MAX];
    if (realpath(join_path(request.sysfs_root, "devices").c_str(), resolved) != nullptr) {
      devices_prefix = std::string(resolved) + "/";
    }
  }
  for (ChipRead& chip : chips) read_chip(join_path(hwmon, chip.hwmon), request.depth, devices_prefix, chip);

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
  for (ChipRead& chip : chips) {
    for (FanRecord& fan : chip.fans) survey.fans.push_back(std::move(fan));
    for (SurveyError& error : chip.errors) survey.errors.push_back(std::move(error));
  }
  survey.duration_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return survey;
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
