// The fan survey over random small trees in the scratch directory: random
// device and file names, random contents (NUL padding, signs, overflowing
// digits, no newline), directories and dangling links where files should be,
// and missing labels and temperatures. The rows are checked against a model of
// the reading rules: one row per fan input holding a 32-bit number or marked
// faulty (a negative number, or a fault flag holding a non-zero number), its
// label's first line (cut at a NUL, at most 127 bytes) or "(unlabeled)", and a
// temperature of its own device or -1; every other fan input is counted as unread. Only
// numbered folders and channels (hwmon3, fan2_input) are the kernel's, and only they count.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/survey.h"
#include "fuzz_support.h"

namespace {

enum class Kind { kFile, kDirectory, kDanglingLink };

struct Entry {
  Kind kind = Kind::kFile;
  std::string contents;
};

// A name of 0 to 3 characters from a small alphabet, so that names collide and
// patterns match often; never a "/".
std::string short_name(fuzz::Input& in) {
  static const char kAlphabet[] = "01_9a*.-";
  std::string name;
  for (int64_t n = in.in_range(0, 3); n > 0; --n) name += kAlphabet[in.in_range(0, sizeof kAlphabet - 2)];
  return name;
}

std::string file_name(fuzz::Input& in) {
  static const char* const kStems[] = {"fan", "temp", "pwm", ""};
  static const char* const kTails[] = {"_input", "_label", "_max", "_fault", ""};
  return kStems[in.in_range(0, 3)] + short_name(in) + kTails[in.in_range(0, 4)];
}

// What the sysfs reader accepts: blanks, a sign, digits, and a value that fits a long.
bool parse_long(const std::string& text, long& value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  __int128 magnitude = 0;
  size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<__int128>(LONG_MAX) + 1) return false;
  }
  if (digits == 0) return false;
  const __int128 signed_value = negative ? -magnitude : magnitude;
  if (signed_value > LONG_MAX || signed_value < LONG_MIN) return false;
  value = static_cast<long>(signed_value);
  return true;
}

std::string expected_label(const std::map<std::string, Entry>& files, const std::string& input_name) {
  const std::string label_name = input_name.substr(0, input_name.rfind('_')) + "_label";
  auto it = files.find(label_name);
  if (it == files.end() || it->second.kind != Kind::kFile || it->second.contents.empty()) return "(unlabeled)";
  std::string line = it->second.contents.substr(0, 127);
  if (size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  return line;
}

// Whether `name` is `prefix`, one or more digits and `suffix`: the only names the kernel
// gives hwmon folders and channel attributes, and so the only ones the survey takes.
bool numbered(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool matches_fan_input(const std::string& name) { return numbered(name, "fan", "_input"); }

// Whether the input's channel has a fault flag that reads as a non-zero number.
bool fault_raised(const std::map<std::string, Entry>& files, const std::string& input_name) {
  auto it = files.find(input_name.substr(0, input_name.rfind('_')) + "_fault");
  long value = 0;
  return it != files.end() && it->second.kind == Kind::kFile && parse_long(it->second.contents, value) && value != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::SurveyWorkersAwaited workers_awaited;
  fuzz::Input in(data, size);
  const std::string root = fuzz::scratch_dir() + "/sys";
  fuzz::empty_dir(fuzz::scratch_dir());
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/class").c_str(), 0755);
  ::mkdir((root + "/class/hwmon").c_str(), 0755);

  // Device name -> file name -> entry.
  std::map<std::string, std::map<std::string, Entry>> devices;
  for (int64_t d = in.in_range(0, 3); d > 0 && !in.empty(); --d) {
    std::map<std::string, Entry>& files = devices["hwmon" + short_name(in)];
    for (int64_t f = in.in_range(0, 6); f > 0 && !in.empty(); --f) {
      Entry entry;
      entry.kind = static_cast<Kind>(in.in_range(0, 2));
      entry.contents = in.text(150, 0xFF);
      const std::string name = file_name(in);
      if (name.empty() || name == "." || name == "..") continue;
      files[name] = entry;
    }
  }
  for (const auto& [device, files] : devices) {
    const std::string dir = root + "/class/hwmon/" + device;
    ::mkdir(dir.c_str(), 0755);
    for (const auto& [name, entry] : files) {
      const std::string path = dir + "/" + name;
      if (entry.kind == Kind::kFile) fuzz::write_file(path, entry.contents);
      else if (entry.kind == Kind::kDirectory) ::mkdir(path.c_str(), 0755);
      else if (symlink("nowhere", path.c_str()) != 0) std::abort();
    }
  }

  SurveyRequest request;
  request.sysfs_root = root;
  const FanSurvey survey = survey_records(request);
  // What the report shows of each fan: its label or "(unlabeled)", its speed (0 for a
  // failed fan), whether it failed, its temperature or -1.
  struct Shown {
    std::string path, label;
    int64_t rpm = 0;
    bool fault = false;
    double temp_c = -1.0;
  };
  std::vector<Shown> rows;
  std::vector<std::string> unread_got;
  for (const FanRecord& fan : survey.fans) {
    if (fan.state == FanState::kUnreadable) {
      unread_got.push_back(fan.path);
      continue;
    }
    const bool fault = fan.state == FanState::kFault;
    if (fault == fan.rpm.has_value()) std::abort();  // a speed exactly when the fan did not fail
    rows.push_back({fan.path, fan.label.value_or("(unlabeled)"), fan.rpm.value_or(0), fault, fan.temp_c.value_or(-1.0)});
  }

  std::vector<Shown> expected;
  std::vector<std::string> unread;
  for (const auto& [device, files] : devices) {
    if (!numbered(device, "hwmon", "")) continue;  // "hwmon", "hwmon_a": no chip of the kernel's
    std::vector<double> temps;
    for (const auto& [name, entry] : files) {
      long value = 0;
      if (numbered(name, "temp", "_input") && entry.kind == Kind::kFile && parse_long(entry.contents, value)) {
        temps.push_back(static_cast<double>(value) / 1000.0);
      }
    }
    for (const auto& [name, entry] : files) {
      if (!matches_fan_input(name)) continue;
      long value = 0;
      const bool parsed = entry.kind == Kind::kFile && parse_long(entry.contents, value);
      const bool fault = (parsed && value < 0) || fault_raised(files, name);
      Shown row;
      row.path = root + "/class/hwmon/" + device + "/" + name;
      if (!fault && (!parsed || value > INT32_MAX)) {
        unread.push_back(row.path);
        continue;
      }
      row.rpm = fault ? 0 : value;
      row.fault = fault;
      row.label = expected_label(files, name);
      // Any temperature input of the device may come first in the listing.
      row.temp_c = temps.empty() ? -1.0 : temps.front();
      for (const Shown& got : rows) {
        if (got.path != row.path) continue;
        if (std::find(temps.begin(), temps.end(), got.temp_c) != temps.end()) row.temp_c = got.temp_c;
      }
      expected.push_back(row);
    }
  }

  auto by_path = [](const Shown& a, const Shown& b) { return a.path < b.path; };
  std::sort(rows.begin(), rows.end(), by_path);
  std::sort(expected.begin(), expected.end(), by_path);
  if (rows.size() != expected.size()) std::abort();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Shown& got = rows[i];
    const Shown& want = expected[i];
    if (got.path != want.path || got.rpm != want.rpm || got.label != want.label || got.temp_c != want.temp_c ||
        got.fault != want.fault) {
      std::abort();
    }
  }
  std::sort(unread.begin(), unread.end());
  std::sort(unread_got.begin(), unread_got.end());
  if (unread_got != unread) std::abort();

  Result result;
  format_report(result, survey.fans, in.flag());
  if (result.out.empty() || result.out.back() != '\n') std::abort();
  if (rows.empty() && !unread.empty() && !result.out.starts_with("ventolo: " + std::to_string(unread.size()) + " fan input")) {
    std::abort();
  }
  return 0;
}
