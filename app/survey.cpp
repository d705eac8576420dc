#include "app/survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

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
  Attribute(int dir_fd, const char* name) : fd_(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) error_ = errno;
  }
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
  bool failed() const { return fd_ >= 0 && error_ != 0; }
  // The errno of the failed open or read, 0 when neither failed.
  int error() const { return error_; }

 private:
  bool refill() {
    if (error_ != 0 || at_end_) return false;
    ssize_t n;
    do {
      n = read(fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) error_ = errno;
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
  int error_ = 0;
  bool at_end_ = false;
};

// Why an attribute gave no number: the errno of its failed open or read, or this when it
// was read whole and held no decimal number ("n/a", nothing, NUL padding).
constexpr int kNoNumber = -1;

std::string why_text(int why) { return why == kNoNumber ? "not a number" : std::strerror(why); }

// Reads one signed decimal integer the way "%ld" does (leading white space, an optional
// sign, digits), but fails instead of guessing when the digits overflow a long (ERANGE) or
// the read fails part-way. 0 when `value` was read, otherwise why not (see kNoNumber).
int read_long(int dir_fd, const std::string& name, long& value) {
  Attribute file(dir_fd, name.c_str());
  if (!file.is_open()) return file.error();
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
    if (magnitude < (LONG_MIN + digit) / 10) return ERANGE;
    magnitude = magnitude * 10 - digit;
    any_digit = true;
  }
  if (file.failed()) return file.error();
  if (!any_digit) return kNoNumber;
  if (!negative && magnitude == LONG_MIN) return ERANGE;
  value = negative ? magnitude : -magnitude;
  return 0;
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

// The name of another attribute of the same channel: ("fan1_input", "_label") -> "fan1_label".
std::string sibling_name(const std::string& input_name, const char* suffix) {
  return input_name.substr(0, input_name.rfind('_')) + suffix;
}

// The first of `temp_inputs` (names in `dir_fd`) that yields a value, in degrees Celsius.
double first_temperature(int dir_fd, const std::vector<std::string>& temp_inputs) {
  for (const std::string& name : temp_inputs) {
    long millidegrees = 0;
    if (read_long(dir_fd, name, millidegrees) == 0) return static_cast<double>(millidegrees) / 1000.0;
  }
  return -1.0;
}

// Notes a fan input that gave neither a speed nor a fault.
void note_unread(UnreadInputs& unread, const std::string& path, int why) {
  if (unread.count++ == 0) {
    unread.first_path = path;
    unread.first_reason = why_text(why);
  }
}

// Appends the fans of one device folder, in listing order, each with the device's
// temperature; an input that gives neither a speed nor a fault is counted in
// `survey.unread`. One listing finds the fans, their fault flags and the temperatures, and
// the files are opened relative to the open folder, so that the kernel walks no full path
// per file: on a machine with many devices the survey's cost is its system calls.
//
// Drivers registered the old way keep every attribute in hwmonN/device/ and leave hwmonN
// itself nearly empty. So when the listing of hwmonN holds no fan input at all,
// `device_dir`/device is surveyed instead, as a folder of its own (its fans, labels and
// temperatures together). Any fan input listed in hwmonN, readable or not, keeps the
// survey there. `descend` allows that one step, so a device link never leads further.
void survey_device(const std::string& device_dir, Survey& survey, bool descend = true) {
  DirHandle dir(opendir(device_dir.c_str()));
  if (!dir) return;
  std::vector<std::string> fan_inputs, temp_inputs;
  // Only listed fault flags are opened: most chips have none, and a fan should not cost
  // an open that fails.
  std::unordered_set<std::string> fault_flags;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (component_matches("fan*_input", name)) fan_inputs.emplace_back(name);
    else if (component_matches("temp*_input", name)) temp_inputs.emplace_back(name);
    else if (name.ends_with("_fault") && component_matches("fan*_fault", name)) fault_flags.emplace(name);
  }
  if (fan_inputs.empty()) {
    if (descend) {
      dir.reset();
      survey_device(join_path(device_dir, "device"), survey, false);
    }
    return;
  }
  const int dir_fd = dirfd(dir.get());
  bool have_temp = false;
  double temp_c = -1.0;
  for (const std::string& name : fan_inputs) {
    long value = 0;
    int why = read_long(dir_fd, name, value);
    // A failed fan: the driver answers -1 ("no reading") for its speed, or raises the
    // channel's fault flag, whatever the input then holds or whether it reads at all.
    bool fault = why == 0 && value < 0;
    if (!fault && !fault_flags.empty()) {
      const std::string flag = sibling_name(name, "_fault");
      long raised = 0;
      fault = fault_flags.count(flag) != 0 && read_long(dir_fd, flag, raised) == 0 && raised != 0;
    }
    // A reading beyond the 32-bit speed cannot be a fan speed (chips answer 4294967295
    // when they have none); keeping it would print a wrapped number, so the fan counts as
    // unreadable, as a malformed input does.
    if (why == 0 && value > INT32_MAX) why = ERANGE;
    if (why != 0 && !fault) {
      note_unread(survey.unread, join_path(device_dir, name), why);
      continue;
    }
    Row row;
    row.rpm = fault ? 0 : static_cast<int32_t>(value);
    row.fault = fault;
    row.path = join_path(device_dir, name);
    if (!read_label(dir_fd, sibling_name(name, "_label"), row.label)) row.label = "(unlabeled)";
    // Read only for a device with a fan to show, and once for all of its fans.
    if (!have_temp) {
      temp_c = first_temperature(dir_fd, temp_inputs);
      have_temp = true;
    }
    row.temp_c = temp_c;
    survey.rows.push_back(std::move(row));
  }
}

}  // namespace

std::vector<std::string> hwmon_glob(const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '/') return glob_below("/", pattern);
  return glob_below("", pattern);
}

Survey survey_fans(const std::string& sysfs_root) {
  // The devices of <sysfs_root>/class/hwmon/hwmon*, in listing order; each contributes the
  // fans of its own folder, so the rows follow <sysfs_root>/class/hwmon/hwmon*/fan*_input.
  Survey survey;
  const std::string hwmon = join_path(join_path(sysfs_root, "class"), "hwmon");
  DirHandle dir(opendir(hwmon.c_str()));
  if (!dir) return survey;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (component_matches("hwmon*", name)) survey_device(join_path(hwmon, name), survey);
  }
  return survey;
}

std::vector<Row> survey_rows(const std::string& sysfs_root) { return survey_fans(sysfs_root).rows; }

void survey_report(Result& result, bool selftest, const std::string& sysfs_root) {
  const Survey survey = survey_fans(sysfs_root);
  format_report(result, survey.rows, selftest, survey.unread);
}

void format_report(Result& result, const std::vector<Row>& rows, bool selftest, const UnreadInputs& unread) {
  const int count = static_cast<int>(rows.size());
  if (rows.empty() && unread.count > 0) {
    // Fans that exist but cannot be read are not the fanless machine's "nothing is wrong".
    result.out += fmt("ventolo: %d fan input%s found under /sys/class/hwmon, none could be read (%s: %s)\n",
                      unread.count, unread.count == 1 ? "" : "s", unread.first_path.c_str(),
                      unread.first_reason.c_str());
  } else if (rows.empty()) {
    result.out += "ventolo: no fan sensors found under /sys/class/hwmon\n";
    result.out += "This box has no readable fan (common on VPSs / VMs); nothing is wrong.\n";
  } else {
    for (const Row& row : rows) {
      // FAULT takes the nine columns of "%5ld RPM", so the paths stay in line.
      if (row.fault) {
        result.out += fmt("fan %-24s %9s   %s  \n", row.label.c_str(), "FAULT", row.path.c_str());
      } else {
        result.out += fmt("fan %-24s %5ld RPM   %s  \n", row.label.c_str(), static_cast<long>(row.rpm),
                          row.path.c_str());
      }
      if (row.temp_c >= 0) {
        result.out += fmt("                                   (nearest temp %.1f C)\n", row.temp_c);
      }
    }
    result.out += fmt("%d fan(s) found\n", count);
  }
  if (selftest) result.out += fmt("selftest: ok (%d fans, graceful when absent)\n", count);
}
