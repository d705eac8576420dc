#include "toolkit/csv_logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string nc_utc_timestamp() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(stamp, n);
}

FILE* nc_open_log_file(const std::string& path, bool append) {
  const int flags = append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  // Only the open must not wait; rows are written with ordinary blocking writes, so a slow
  // reader of a FIFO loses none.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

namespace {

// How long a row waits for another writer's lock, in steps of kRowLockStepMs: a writer of
// ours holds it for one write, far less than this even on a loaded machine.
constexpr int kRowLockWaitMs = 1000;
constexpr int kRowLockStepMs = 5;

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

// Whether the file at `path`, which must be the one behind fd, ends without a newline; the
// descriptor itself is open for writing only. When it cannot be read back, the caller's
// earlier look decides, so the answer is true.
bool ends_without_newline(int fd, const std::string& path) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return true;
  const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return true;
  struct stat read_st{};
  bool ends_without = true;
  if (fstat(in, &read_st) == 0 && read_st.st_dev == st.st_dev && read_st.st_ino == st.st_ino) {
    char last = 0;
    ends_without = read_st.st_size > 0 && (pread(in, &last, 1, read_st.st_size - 1) != 1 || last != '\n');
  }
  ::close(in);
  return ends_without;
}

enum class Append { kAlways, kNewlineIfMissing, kIfEmpty };

bool append_lines(FILE* file, const std::string& text, Append mode, const std::string& path = {}) {
  // The stream is unbuffered, so its descriptor is written directly.
  const int fd = fileno(file);
  struct stat st{};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Several processes may append to one log. Each takes this lock for its row, so that
  // between a row that failed part-way and its cut no other of them appends. Held for one
  // write only; where locks are not supported, or the wait runs out, the size check below
  // still guards the cut.
  const bool locked = regular && lock_for_one_row(fd);
  // A look at the end of the file without the lock can catch another writer's row half
  // copied in (a write that crosses a page shows its first part first); under the lock our
  // writers' rows are whole, so only a newline that is really missing is written.
  // Two runs that both found no log write its header once: the second finds the first's.
  const bool skip = regular && ((mode == Append::kNewlineIfMissing && !ends_without_newline(fd, path)) ||
                                (mode == Append::kIfEmpty && fstat(fd, &st) == 0 && st.st_size > 0));
  if (skip) {
    if (locked) flock(fd, LOCK_UN);
    return true;
  }
  size_t done = 0;
  int write_errno = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_errno = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done > 0 && done < text.size() && regular) {
    // Appending leaves the offset at the end of what was just written. The fragment is cut
    // only while it still ends the file: bytes another writer appended after it (one that
    // takes no lock) are never removed. Should the cut not happen, the next open still
    // puts a newline after the fragment.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat now{};
    if (end >= static_cast<off_t>(done) && fstat(fd, &now) == 0 && now.st_size == end) {
      (void)!ftruncate(fd, end - static_cast<off_t>(done));
    }
  }
  if (locked) flock(fd, LOCK_UN);
  if (done == text.size()) return true;
  errno = write_errno;
  return false;
}

}  // namespace

bool nc_append_lines(FILE* file, const std::string& text) { return append_lines(file, text, Append::kAlways); }

bool nc_append_header_if_empty(FILE* file, const std::string& header_line) {
  return append_lines(file, header_line, Append::kIfEmpty);
}

bool nc_append_newline_if_missing(FILE* file, const std::string& path) {
  return append_lines(file, "\n", Append::kNewlineIfMissing, path);
}

namespace {

// Reads the first line as a 4096-byte line buffer would hold it: at most 4095
// bytes, the line feed included when it fits. Bytes are kept as they are, NULs too.
bool read_first_line(FILE* in, std::string& line) {
  line.clear();
  int c;
  while (line.size() < 4095 && (c = std::getc(in)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

}  // namespace

NcCsvLogger::~NcCsvLogger() { close(); }

std::string NcCsvLogger::header() const {
  std::string line = "timestamp,app,event";
  for (const auto& column : columns) line += "," + column;
  return line;
}

bool NcCsvLogger::open(const std::string& path, const std::string& app_name,
                       const std::vector<std::string>& column_names, std::string& error) {
  app = app_name;
  columns = column_names;
  nc_make_parent_dirs(path);

  bool header_needed = true;
  bool newline_needed = false;
  if (FILE* in = nc_open_log_file(path, false)) {
    std::string first;
    if (read_first_line(in, first)) {
      while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
      const std::string expected = header();
      if (first != expected) {
        error = "logging file " + path + " exists with different header '" + first + "', expected '" + expected +
                "'; refusing to append/truncate";
        std::fclose(in);
        return false;
      }
      header_needed = false;
      // A header without its newline (typed by hand, or cut off by a full disk) would
      // have the first row glued onto it, and the next open would refuse the file.
      newline_needed = std::fseek(in, -1, SEEK_END) == 0 && std::getc(in) != '\n';
    }
    std::fclose(in);
  }

  // A second open replaces the first stream; the old one must not leak.
  if (file != nullptr) std::fclose(file);
  file = nc_open_log_file(path, true);
  if (file == nullptr) {
    error = "cannot open logging file " + path + ": " + std::strerror(errno);
    return false;
  }
  // An open logger's file holds its header: one that cannot be written (a full disk) fails
  // the open rather than leave the first row where the header belongs.
  if ((header_needed && !nc_append_header_if_empty(file, header() + "\n")) ||
      (newline_needed && !nc_append_newline_if_missing(file, path))) {
    error = "cannot write logging file " + path + ": " + std::strerror(errno);
    std::fclose(file);
    file = nullptr;
    return false;
  }
  closed = false;
  return true;
}

void NcCsvLogger::log(const std::vector<std::string>& values, const char* event) {
  if (file == nullptr) return;
  std::string row = nc_utc_timestamp() + "," + app + "," + event;
  for (size_t i = 0; i < columns.size(); ++i) (row += ',') += i < values.size() ? values[i] : "";
  row += '\n';
  // One write per row, complete on disk at once: the sampler may end the process with
  // _exit, which flushes nothing, and a kill between two writes would leave half a row.
  // A failed row (a full disk) is dropped whole; the next one tries again.
  nc_append_lines(file, row);
}

void NcCsvLogger::close() {
  if (file == nullptr || closed) return;
  log({}, "shutdown");
  std::fclose(file);
  file = nullptr;
  closed = true;
}
