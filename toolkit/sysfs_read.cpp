#include "toolkit/sysfs_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

std::string nc_sysfs_why_text(int why) { return why == kNcSysfsNoNumber ? "not a number" : std::strerror(why); }

NcSysfsFile::NcSysfsFile(int dir_fd, const char* name)
    : fd_(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ < 0) error_ = errno;
}

NcSysfsFile::~NcSysfsFile() {
  if (fd_ >= 0) close(fd_);
}

bool NcSysfsFile::refill() {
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

int nc_sysfs_read_long(int dir_fd, const char* name, long& value) {
  NcSysfsFile file(dir_fd, name);
  if (!file.is_open()) return file.error();
  int c = file.next();
  while (c != -1 && std::isspace(c)) c = file.next();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = file.next();
  }
  // Accumulate towards the negative side, which holds one more value than the positive.
  long magnitude = 0;
  bool any_digit = false;
  for (; c != -1 && std::isdigit(c); c = file.next()) {
    const int digit = c - '0';
    if (magnitude < (LONG_MIN + digit) / 10) return ERANGE;
    magnitude = magnitude * 10 - digit;
    any_digit = true;
  }
  if (file.failed()) return file.error();
  if (!any_digit) return kNcSysfsNoNumber;
  if (!negative && magnitude == LONG_MIN) return ERANGE;
  value = negative ? magnitude : -magnitude;
  return 0;
}

bool nc_sysfs_read_line(int dir_fd, const char* name, size_t max_bytes, std::string& line) {
  NcSysfsFile file(dir_fd, name);
  if (!file.is_open()) return false;
  std::string text;
  for (int c; text.size() < max_bytes && (c = file.next()) != -1;) {
    text += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (file.failed() || text.empty()) return false;
  if (text.back() == '\n') text.pop_back();
  // The line is text: a NUL byte ends it.
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  line = std::move(text);
  return true;
}
