#include "toolkit/csv_logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

void nc_make_parent_dirs(const std::string& path) {
  const size_t last_slash = path.rfind('/');
  if (last_slash == std::string::npos || last_slash == 0) return;
  const std::string dir = path.substr(0, last_slash);
  std::string prefix;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') {
      prefix += dir[i];
      continue;
    }
    if (prefix.empty()) {  // a leading "/": start from the root, create nothing
      prefix += '/';
      continue;
    }
    // An existing directory is the common case; any other failure shows up
    // when the file itself is opened.
    if (prefix != ".") mkdir(prefix.c_str(), 0777);
    prefix += '/';
  }
}

std::string nc_utc_timestamp() { return nc_utc_timestamp_at(std::time(nullptr)); }

std::string nc_utc_timestamp_at(std::time_t time) {
  char stamp[32];
  std::tm utc{};
  gmtime_r(&time, &utc);
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(stamp, n);
}

FILE* nc_open_log_file(const std::string& path, bool append, bool* created) {
  const int flags = (append ? O_WRONLY | O_APPEND : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  if (created != nullptr) *created = false;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT && append) {
    // Made here, so that a log that cannot be started can be taken back (nc_remove_if_made);
    // another run that makes it first leaves it to that run.
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 && created != nullptr) *created = true;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) return nullptr;
  // The open must not wait, and neither may a row when the process is ending: the
  // descriptor stays non-blocking (which a regular file ignores), and a row that finds
  // a FIFO full waits in poll instead (write_at_end).
  FILE* file = fdopen(fd, append ? "a" : "r");
  if (file == nullptr) {
    const int saved_errno = errno;
    ::close(fd);
    errno = saved_errno;
    return nullptr;
  }
  if (append) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

void nc_remove_if_made(FILE* file, const std::string& path, bool made) {
  if (!made) return;
  const int saved_errno = errno;
  struct stat ours{};
  struct stat there{};
  // Only the very file this run made, and only while nothing is in it: a run that opened
  // it meanwhile and wrote its header keeps it.
  if (fstat(fileno(file), &ours) == 0 && ours.st_size == 0 && stat(path.c_str(), &there) == 0 &&
      there.st_dev == ours.st_dev && there.st_ino == ours.st_ino)
    ::unlink(path.c_str());
  errno = saved_errno;
}

std::string nc_shown_header(const std::string& line) {
  // Enough to recognise a header by; a device full of NULs would otherwise fill the screen.
  constexpr size_t kShownMax = 80;
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  size_t i = 0;
  for (; i < line.size() && shown.size() < kShownMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\\') shown += "\\\\";
    else if (c == '\r') shown += "\\r";
    else if (c == '\t') shown += "\\t";
    else if (c < 0x20 || c == 0x7F) (((shown += "\\x") += kHex[c >> 4]) += kHex[c & 0xF]);
    else shown.push_back(static_cast<char>(c));
  }
  if (i < line.size()) shown += "...";
  return shown;
}

namespace {

// How long a row waits for another writer's lock, in steps of kRowLockStepMs: a writer of
// ours holds it for one write, far less than this even on a loaded machine.
constexpr int kRowLockWaitMs = 1000;
constexpr int kRowLockStepMs = 5;
// A 4096-byte line buffer holds this much of a first line and its terminating NUL.
constexpr size_t kFirstLineMax = 4095;
// Once the process is ending, a row waits this long at most for a reader that takes
// nothing, counted from the moment the ending was first noticed: the stall limit the
// window's writer of standard output and error uses too.
constexpr int64_t kEndingWaitMs = 1000;

// Readable once the process is ending (nc_log_writes_end_with); -1 for none.
std::atomic<int> g_ending_fd{-1};
// When a row first found the process ending (monotonic ms), or -1.
std::atomic<int64_t> g_ending_since_ms{-1};

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool ending_noticed(int ending_fd) {
  if (g_ending_since_ms.load() >= 0) return true;
  if (ending_fd < 0) return false;
  pollfd ending{ending_fd, POLLIN, 0};
  if (poll(&ending, 1, 0) <= 0) return false;
  int64_t unset = -1;
  g_ending_since_ms.compare_exchange_strong(unset, monotonic_ms());
  return true;
}

// Waits until `fd` (whose write found it full) takes bytes again: for as long as it takes
// while the process runs, so that a slow reader loses no row, and within the ending's
// bound once it ends. False, with errno EAGAIN, when the bound ran out.
bool wait_writable(int fd) {
  const int ending_fd = g_ending_fd.load();
  for (;;) {
    if (ending_noticed(ending_fd)) {
      const int64_t left = g_ending_since_ms.load() + kEndingWaitMs - monotonic_ms();
      pollfd out{fd, POLLOUT, 0};
      if (left > 0 && poll(&out, 1, static_cast<int>(left)) > 0) return true;
      if (left > 0 && errno == EINTR) continue;
      errno = EAGAIN;
      return false;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {ending_fd, POLLIN, 0}};
    const int ready = poll(fds, ending_fd >= 0 ? 2 : 1, -1);
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

// Takes the exclusive lock for one row, waiting at most kRowLockWaitMs. Any process that
// can read the log can lock it and keep the lock: waiting without a bound would then hang
// every row, and the shutdown row with it the end of the program.
bool lock_for_one_row(int fd) {
  for (int waited = 0;; waited += kRowLockStepMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kRowLockWaitMs) return false;
    const timespec step{0, kRowLockStepMs * 1000000L};
    nanosleep(&step, nullptr);
  }
}

// The rows' lock on a log for one step: taken on a regular file (waited for as above),
// released on destruction without touching errno, which may still tell a failed write.
// Several processes may append to one log, and each takes it for every row and header.
class RowLock {
 public:
  explicit RowLock(int fd) : fd_(fd) {
    struct stat st{};
    regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    held_ = regular_ && lock_for_one_row(fd);
  }
  ~RowLock() {
    if (!held_) return;
    const int saved_errno = errno;
    flock(fd_, LOCK_UN);
    errno = saved_errno;
  }
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;
  bool regular() const { return regular_; }
  bool held() const { return held_; }

 private:
  int fd_;
  bool regular_ = false;
  bool held_ = false;
};

// Writes all of `text` at the end of the file open for appending in `fd`. A write that
// fails part-way is cut back only under the lock: where locks are not supported, or the
// wait ran out, another writer may be appending at this very moment, and a cut could take
// its row along. The fragment then left gets its newline before our next row (nc_append_row).
bool write_at_end(int fd, const std::string& text, const RowLock& lock) {
  size_t done = 0;
  int write_errno = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && wait_writable(fd)) continue;
    if (n <= 0) {
      write_errno = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done == text.size()) return true;
  if (done > 0 && lock.held()) {
    // Appending leaves the offset at the end of what was just written. The fragment is cut
    // only while it still ends the file: bytes a writer that takes no lock appended after
    // it are never removed.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat now{};
    if (end >= static_cast<off_t>(done) && fstat(fd, &now) == 0 && now.st_size == end) {
      (void)!ftruncate(fd, end - static_cast<off_t>(done));
    }
  }
  errno = write_errno;
  return false;
}

// A descriptor for reading the file at `path`, which must still be the file behind `fd`
// (that one is open for appending only); -1 when it cannot be read or has been replaced.
int open_for_reading_back(int fd, const std::string& path) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return -1;
  const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat read_st{};
  if (fstat(in, &read_st) == 0 && read_st.st_dev == st.st_dev && read_st.st_ino == st.st_ino) return in;
  ::close(in);
  return -1;
}

// Whether the file read in `in` is not empty and its last byte is not a newline.
bool ends_without_newline(int in) {
  struct stat st{};
  if (fstat(in, &st) != 0 || st.st_size == 0) return false;
  char last = 0;
  return pread(in, &last, 1, st.st_size - 1) != 1 || last != '\n';
}

// The first line from the start of the file read in `in`: at most kFirstLineMax bytes, the
// newline included when it fits, bytes as they are (NULs too). Read with pread, so that a
// FIFO or a terminal yields nothing instead of losing bytes to us.
std::string first_line_of(int in) {
  std::string line;
  char buffer[kFirstLineMax];
  while (line.size() < kFirstLineMax) {
    const ssize_t n = pread(in, buffer, kFirstLineMax - line.size(), static_cast<off_t>(line.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    if (newline != nullptr) {
      line.append(buffer, static_cast<size_t>(newline - buffer) + 1);
      break;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

NcHeaderFound compare_first_line(std::string line, const std::string& header, NcLineEnd ends,
                                 std::string& first_line) {
  if (line.empty()) return NcHeaderFound::kNothing;
  if (line.back() == '\n') line.pop_back();
  if (ends == NcLineEnd::kCarriageReturnsToo) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (line == header) return NcHeaderFound::kHeader;
  first_line = std::move(line);
  return NcHeaderFound::kOther;
}

}  // namespace

void nc_log_writes_end_with(int fd) { g_ending_fd.store(fd); }

bool nc_append_lines(FILE* file, const std::string& text) {
  // The stream is unbuffered, so its descriptor is written directly.
  const int fd = fileno(file);
  const RowLock lock(fd);
  return write_at_end(fd, text, lock);
}

bool nc_append_newline_if_missing(FILE* file, const std::string& path) {
  const int fd = fileno(file);
  const RowLock lock(fd);
  if (!lock.regular()) return true;
  // A look at the end of the file without the lock can catch another writer's row half
  // copied in (a write that crosses a page shows its first part first); under the lock our
  // writers' rows are whole, so only a newline that is really missing is written. When the
  // file cannot be read back, the newline is written: an empty line is the lesser harm.
  const int in = open_for_reading_back(fd, path);
  const bool missing = in < 0 || ends_without_newline(in);
  if (in >= 0) ::close(in);
  return !missing || write_at_end(fd, "\n", lock);
}

bool nc_append_row(FILE* file, const std::string& path, const std::string& row, bool& row_failed) {
  row_failed = (row_failed && !nc_append_newline_if_missing(file, path)) || !nc_append_lines(file, row);
  return !row_failed;
}

NcHeaderFound nc_find_log_header(const std::string& path, const std::string& header, NcLineEnd ends,
                                 std::string& first_line) {
  const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return NcHeaderFound::kNothing;
  const NcHeaderFound found = compare_first_line(first_line_of(in), header, ends, first_line);
  ::close(in);
  return found;
}

NcHeaderClaim nc_claim_log_header(FILE* file, const std::string& path, const std::string& header, NcLineEnd ends,
                                  std::string& first_line) {
  const int fd = fileno(file);
  const RowLock lock(fd);
  const std::string header_line = header + "\n";
  // A FIFO or a device cannot be read back, and is never appended to by two runs' rows.
  if (!lock.regular()) return write_at_end(fd, header_line, lock) ? NcHeaderClaim::kReady : NcHeaderClaim::kFailed;
  std::string missing;  // what the log lacks
  const int in = open_for_reading_back(fd, path);
  if (in >= 0) {
    switch (compare_first_line(first_line_of(in), header, ends, first_line)) {
      case NcHeaderFound::kOther:
        ::close(in);
        return NcHeaderClaim::kOther;
      case NcHeaderFound::kHeader:
        // A header without its newline (typed by hand) would have the first row glued onto it.
        if (ends_without_newline(in)) missing.push_back('\n');
        break;
      case NcHeaderFound::kNothing: {
        struct stat st{};
        if (fstat(in, &st) == 0 && st.st_size == 0) missing = header_line;
        break;
      }
    }
    ::close(in);
  } else {
    // Not readable by us: only an empty log is known to lack the header.
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size == 0) missing = header_line;
  }
  return missing.empty() || write_at_end(fd, missing, lock) ? NcHeaderClaim::kReady : NcHeaderClaim::kFailed;
}

NcCsvLogger::~NcCsvLogger() {
  std::string ignored;
  close(ignored);
}

std::string NcCsvLogger::header() const {
  std::string line = "timestamp,app,event";
  for (const auto& column : columns) line += "," + column;
  return line;
}

bool NcCsvLogger::open(const std::string& path_name, const std::string& app_name,
                       const std::vector<std::string>& column_names, std::string& error) {
  app = app_name;
  columns = column_names;
  nc_make_parent_dirs(path_name);

  const std::string expected = header();
  std::string first;
  auto refuse = [&] {
    error = "logging file " + path_name + " exists with different header '" + nc_shown_header(first) +
            "', expected '" + expected + "'; refusing to append/truncate";
    return false;
  };
  // A file with another header is refused before anything of it is opened for writing.
  if (nc_find_log_header(path_name, expected, NcLineEnd::kCarriageReturnsToo, first) == NcHeaderFound::kOther)
    return refuse();

  // A second open replaces the first stream; the old one must not leak.
  if (file != nullptr) std::fclose(file);
  bool made = false;
  file = nc_open_log_file(path_name, true, &made);
  if (file == nullptr) {
    error = "cannot open logging file " + path_name + ": " + std::strerror(errno);
    return false;
  }
  // Decided again under the lock: a run that opened the same new log at the same time may
  // have written its header first. An open logger's file holds its header: one that cannot
  // be written (a full disk) fails the open rather than leave the first row in its place.
  const NcHeaderClaim claim = nc_claim_log_header(file, path_name, expected, NcLineEnd::kCarriageReturnsToo, first);
  if (claim == NcHeaderClaim::kFailed) error = "cannot write logging file " + path_name + ": " + std::strerror(errno);
  if (claim != NcHeaderClaim::kReady) {
    nc_remove_if_made(file, path_name, made);
    std::fclose(file);
    file = nullptr;
    return claim == NcHeaderClaim::kOther ? refuse() : false;
  }
  path = path_name;
  row_failed = false;
  closed = false;
  return true;
}

bool NcCsvLogger::log(const std::vector<std::string>& values, const char* event, std::string& error) {
  if (file == nullptr) return true;
  std::string row = nc_utc_timestamp() + "," + app + "," + event;
  for (size_t i = 0; i < columns.size(); ++i) (row += ',') += i < values.size() ? values[i] : "";
  row += '\n';
  // One write per row, complete on disk at once: the sampler may end the process with
  // _exit, which flushes nothing, and a kill between two writes would leave half a row.
  if (nc_append_row(file, path, row, row_failed)) return true;
  error = "cannot write logging file " + path + ": " + std::strerror(errno);
  return false;
}

bool NcCsvLogger::close(std::string& error) {
  if (file == nullptr || closed) return true;
  const bool written = log({}, "shutdown", error);
  std::fclose(file);
  file = nullptr;
  closed = true;
  return written;
}
