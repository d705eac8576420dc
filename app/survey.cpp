#include "app/survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/fmt.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;
using FileHandle = std::unique_ptr<FILE, FileCloser>;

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

// Opens a sysfs attribute for reading. O_NONBLOCK keeps a stray FIFO or device node in a
// tree from hanging the survey; it changes nothing for regular files and attributes.
FileHandle open_attribute(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return FileHandle(file);
}

// Reads one signed decimal integer the way "%ld" does (leading white space, an optional
// sign, digits), but fails instead of guessing when the digits overflow a long or the
// read fails part-way: a sysfs attribute that errors (EIO, ENODATA, EAGAIN) has no value.
bool read_long(const std::string& path, long& value) {
  FileHandle file = open_attribute(path);
  if (!file) return false;
  int c = std::getc(file.get());
  while (c != EOF && std::isspace(c)) c = std::getc(file.get());
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(file.get());
  }
  // Accumulate towards the negative side, which holds one more value than the positive.
  long magnitude = 0;
  bool any_digit = false;
  for (; c != EOF && std::isdigit(c); c = std::getc(file.get())) {
    const int digit = c - '0';
    if (magnitude < (LONG_MIN + digit) / 10) return false;
    magnitude = magnitude * 10 - digit;
    any_digit = true;
  }
  if (!any_digit || std::ferror(file.get())) return false;
  if (!negative && magnitude == LONG_MIN) return false;
  value = negative ? magnitude : -magnitude;
  return true;
}

// The first line of a label file, at most 127 bytes, without its newline. False when the
// file cannot be opened, holds nothing or fails to read.
bool read_label(const std::string& path, std::string& label) {
  FileHandle file = open_attribute(path);
  if (!file) return false;
  std::string line;
  for (int c; line.size() < 127 && (c = std::getc(file.get())) != EOF;) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (std::ferror(file.get()) || line.empty()) return false;
  if (line.back() == '\n') line.pop_back();
  // The label is text: a NUL byte (padding, a broken driver) ends it.
  size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  label = std::move(line);
  return true;
}

std::string label_path_for(const std::string& input_path) {
  size_t underscore = input_path.rfind('_');
  if (underscore == std::string::npos) return std::string();
  return input_path.substr(0, underscore) + "_label";
}

// The first temperature input of `device_dir` that yields a value, in degrees Celsius.
double device_temperature(const std::string& device_dir) {
  for (const std::string& path : glob_below(device_dir, "temp*_input")) {
    long millidegrees = 0;
    if (read_long(path, millidegrees)) return static_cast<double>(millidegrees) / 1000.0;
  }
  return -1.0;
}

}  // namespace

std::vector<std::string> hwmon_glob(const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '/') return glob_below("/", pattern);
  return glob_below("", pattern);
}

std::vector<Row> survey_rows(const std::string& sysfs_root) {
  std::vector<Row> rows;
  // Fans of one device come together in the listing; their temperature search is the same,
  // so it runs once per device, which keeps a device with thousands of fans fast.
  std::string cached_dir;
  double cached_temp = -1.0;
  bool have_cached = false;
  for (const std::string& path : glob_below(sysfs_root, "class/hwmon/hwmon*/fan*_input")) {
    long value = 0;
    if (!read_long(path, value)) continue;
    // A reading outside the 32-bit speed cannot be a fan speed (chips answer 4294967295
    // when they have none); keeping it would print a wrapped number, so the fan counts as
    // unreadable, as a malformed input does.
    if (value < INT32_MIN || value > INT32_MAX) continue;
    Row row;
    row.rpm = static_cast<int32_t>(value);
    row.path = path;
    std::string label_path = label_path_for(path);
    if (label_path.empty() || !read_label(label_path, row.label)) row.label = "(unlabeled)";
    std::string device_dir = path.substr(0, path.rfind('/'));
    if (!have_cached || device_dir != cached_dir) {
      cached_dir = device_dir;
      cached_temp = device_temperature(device_dir);
      have_cached = true;
    }
    row.temp_c = cached_temp;
    rows.push_back(std::move(row));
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
