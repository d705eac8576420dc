#include "app/survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/fmt.h"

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

// One sysfs attribute opened for reading, its bytes handed out one at a time. Plain
// read() calls into a small buffer: a survey opens several files per fan, and stdio
// would add a status call and a buffer allocation to every one of them.
class Attribute {
 public:
  // Opens `name` in the folder `dir_fd`. O_NONBLOCK keeps a stray FIFO or device node in a
  // tree from hanging the survey; it changes nothing for regular files and attributes.
  Attribute(int dir_fd, const char* name) : fd_(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Attribute() {
    if (fd_ >= 0) close(fd_);
  }
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The next byte, or EOF at the end of the file and from the first failed read on.
  int next() {
    if (pos_ == len_ && !refill()) return EOF;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  // Whether a read failed: such an attribute (EIO, ENODATA, EAGAIN) has no value.
  bool failed() const { return failed_; }

 private:
  bool refill() {
    if (failed_ || at_end_) return false;
    ssize_t n;
    do {
      n = read(fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      failed_ = n < 0;
      at_end_ = n == 0;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  int fd_;
  char buf_[512];
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false, at_end_ = false;
};

// Reads one signed decimal integer the way "%ld" does (leading white space, an optional
// sign, digits), but fails instead of guessing when the digits overflow a long or the
// read fails part-way.
bool read_long(int dir_fd, const std::string& name, long& value) {
  Attribute file(dir_fd, name.c_str());
  if (!file.is_open()) return false;
  int c = file.next();
  while (c != EOF && std::isspace(c)) c = file.next();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = file.next();
  }
  // Accumulate towards the negative side, which holds one more value than the positive.
  long magnitude = 0;
  bool any_digit = false;
  for (; c != EOF && std::isdigit(c); c = file.next()) {
    const int digit = c - '0';
    if (magnitude < (LONG_MIN + digit) / 10) return false;
    magnitude = magnitude * 10 - digit;
    any_digit = true;
  }
  if (!any_digit || file.failed()) return false;
  if (!negative && magnitude == LONG_MIN) return false;
  value = negative ? magnitude : -magnitude;
  return true;
}

// The first line of a label file, at most 127 bytes, without its newline. False when the
// file cannot be opened, holds nothing or fails to read.
bool read_label(int dir_fd, const std::string& name, std::string& label) {
  Attribute file(dir_fd, name.c_str());
  if (!file.is_open()) return false;
  std::string line;
  for (int c; line.size() < 127 && (c = file.next()) != EOF;) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (file.failed() || line.empty()) return false;
  if (line.back() == '\n') line.pop_back();
  // The label is text: a NUL byte (padding, a broken driver) ends it.
  size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  label = std::move(line);
  return true;
}

// "fan1_input" -> "fan1_label".
std::string label_name_for(const std::string& input_name) {
  return input_name.substr(0, input_name.rfind('_')) + "_label";
}

// The first of `temp_inputs` (names in `dir_fd`) that yields a value, in degrees Celsius.
double first_temperature(int dir_fd, const std::vector<std::string>& temp_inputs) {
  for (const std::string& name : temp_inputs) {
    long millidegrees = 0;
    if (read_long(dir_fd, name, millidegrees)) return static_cast<double>(millidegrees) / 1000.0;
  }
  return -1.0;
}

// Appends the readable fans of one device folder, in listing order, each with the
// device's temperature. One listing finds both the fans and the temperatures, and the
// files are opened relative to the open folder, so that the kernel walks no full path
// per file: on a machine with many devices the survey's cost is its system calls.
//
// Drivers registered the old way keep every attribute in hwmonN/device/ and leave hwmonN
// itself nearly empty. So when the listing of hwmonN holds no fan input at all,
// `device_dir`/device is surveyed instead, as a folder of its own (its fans, labels and
// temperatures together). Any fan input listed in hwmonN, readable or not, keeps the
// survey there. `descend` allows that one step, so a device link never leads further.
void survey_device(const std::string& device_dir, std::vector<Row>& rows, bool descend = true) {
  DirHandle dir(opendir(device_dir.c_str()));
  if (!dir) return;
  std::vector<std::string> fan_inputs, temp_inputs;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (component_matches("fan*_input", name)) fan_inputs.emplace_back(name);
    else if (component_matches("temp*_input", name)) temp_inputs.emplace_back(name);
  }
  if (fan_inputs.empty()) {
    if (descend) {
      dir.reset();
      survey_device(join_path(device_dir, "device"), rows, false);
    }
    return;
  }
  const int dir_fd = dirfd(dir.get());
  bool have_temp = false;
  double temp_c = -1.0;
  for (const std::string& name : fan_inputs) {
    long value = 0;
    if (!read_long(dir_fd, name, value)) continue;
    // A reading outside the 32-bit speed cannot be a fan speed (chips answer 4294967295
    // when they have none); keeping it would print a wrapped number, so the fan counts as
    // unreadable, as a malformed input does.
    if (value < INT32_MIN || value > INT32_MAX) continue;
    Row row;
    row.rpm = static_cast<int32_t>(value);
    row.path = join_path(device_dir, name);
    if (!read_label(dir_fd, label_name_for(name), row.label)) row.label = "(unlabeled)";
    // Read only for a device with a readable fan, and once for all of its fans.
    if (!have_temp) {
      temp_c = first_temperature(dir_fd, temp_inputs);
      have_temp = true;
    }
    row.temp_c = temp_c;
    rows.push_back(std::move(row));
  }
}

}  // namespace

std::vector<std::string> hwmon_glob(const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '/') return glob_below("/", pattern);
  return glob_below("", pattern);
}

std::vector<Row> survey_rows(const std::string& sysfs_root) {
  // The devices of <sysfs_root>/class/hwmon/hwmon*, in listing order; each contributes the
  // fans of its own folder, so the rows follow <sysfs_root>/class/hwmon/hwmon*/fan*_input.
  std::vector<Row> rows;
  const std::string hwmon = join_path(join_path(sysfs_root, "class"), "hwmon");
  DirHandle dir(opendir(hwmon.c_str()));
  if (!dir) return rows;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (component_matches("hwmon*", name)) survey_device(join_path(hwmon, name), rows);
  }
  return rows;
}

void survey_report(Result& result, bool selftest, const std::string& sysfs_root) {
  format_report(result, survey_rows(sysfs_root), selftest);
}

void format_report(Result& result, const std::vector<Row>& rows, bool selftest) {
  const int count = static_cast<int>(rows.size());
  if (rows.empty()) {
    result.out += "ventolo: no fan sensors found under /sys/class/hwmon\n";
    result.out += "This box has no readable fan (common on VPSs / VMs); nothing is wrong.\n";
  } else {
    for (const Row& row : rows) {
      result.out += fmt("fan %-24s %5ld RPM   %s  \n", row.label.c_str(), static_cast<long>(row.rpm),
                        row.path.c_str());
      if (row.temp_c >= 0) {
        result.out += fmt("                                   (nearest temp %.1f C)\n", row.temp_c);
      }
    }
    result.out += fmt("%d fan(s) found\n", count);
  }
  if (selftest) result.out += fmt("selftest: ok (%d fans, graceful when absent)\n", count);
}
