// Reading sysfs attributes: the one parser of their integers, shared by the fan survey
// and the sampler, so that a file means the same number to every reader.
#pragma once

#include <string>

// Why an attribute gave no number although it was read whole: it held none ("n/a",
// nothing, NUL padding). Otherwise the errno of the failed open or read.
inline constexpr int kNcSysfsNoNumber = -1;

// The reason behind a failure code of these readers, as a person reads it:
// "not a number" or the system's text ("No such device or address").
std::string nc_sysfs_why_text(int why);

// One attribute opened for reading, its bytes handed out one at a time. Plain read()
// calls into a small buffer: a survey opens several files per fan, and stdio would add a
// status call and a buffer allocation to every one of them.
class NcSysfsFile {
 public:
  // Opens `name` relative to the folder `dir_fd` (AT_FDCWD for a path). O_NONBLOCK keeps
  // a stray FIFO or device node in a tree from hanging its reader; it changes nothing for
  // regular files and attributes.
  NcSysfsFile(int dir_fd, const char* name);
  ~NcSysfsFile();
  NcSysfsFile(const NcSysfsFile&) = delete;
  NcSysfsFile& operator=(const NcSysfsFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The next byte, or EOF at the end of the file and from the first failed read on.
  int next() {
    if (pos_ == len_ && !refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  // Whether a read failed: such an attribute (EIO, ENODATA, EAGAIN) has no value.
  bool failed() const { return fd_ >= 0 && error_ != 0; }
  // The errno of the failed open or read, 0 when neither failed.
  int error() const { return error_; }

 private:
  bool refill();

  int fd_;
  char buf_[512];
  size_t pos_ = 0, len_ = 0;
  int error_ = 0;
  bool at_end_ = false;
};

// Reads one signed decimal integer the way "%ld" does (leading white space, an optional
// sign, digits; whatever follows is ignored), but fails instead of guessing when the
// digits overflow a long (ERANGE) or the read fails part-way. 0 when `value` was read,
// otherwise why not: an errno, or kNcSysfsNoNumber.
int nc_sysfs_read_long(int dir_fd, const char* name, long& value);

// The first line of an attribute, at most `max_bytes` bytes, without its newline and cut
// at a NUL byte (padding, a broken driver). False when the file cannot be opened, holds
// nothing or fails to read.
bool nc_sysfs_read_line(int dir_fd, const char* name, size_t max_bytes, std::string& line);
