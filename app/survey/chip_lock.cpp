// Chip locks across processes.
#include "app/survey/chip_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kHeader = "ventolo chip lock 1\n";

// The folder of the locks, opened once for the process (-1 when there is none to be had):
// root's under /run, a user's in the runtime folder the session gave it. A folder that is
// not this user's own, or that others may write to, is not used: a lock there could be
// held by anyone.
std::atomic<int> g_folder{-1};

int lock_folder() {
  static const int fd = [] {
    std::string path;
    // A unit's RuntimeDirectory= names the folder systemd made for it (the first of
    // several, which are separated by ':'): the metrics unit's is /run/ventolo itself.
    const char* unit_folder = std::getenv("RUNTIME_DIRECTORY");
    if (unit_folder != nullptr && unit_folder[0] == '/') {
      path.assign(unit_folder, std::strcspn(unit_folder, ":"));
    } else if (geteuid() == 0) {
      path = "/run/ventolo";
    } else {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (runtime == nullptr || runtime[0] != '/') return -1;
      path = std::string(runtime) + "/ventolo";
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
      close(dir);
      return -1;
    }
    g_folder.store(dir);
    return dir;
  }();
  return fd;
}

int64_t nanoseconds_of(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The lock file's text: the header, the time the holder's survey gives up (steady-clock
// nanoseconds, the same clock in every process of the machine), then, once read, the
// chip's identity, a field a line.
std::string lock_text(std::chrono::steady_clock::time_point gives_up, const ChipIdentity* identity) {
  std::string text(kHeader);
  text += std::to_string(nanoseconds_of(gives_up)) + "\n";
  if (identity != nullptr) {
    for (const std::string* field : {&identity->name, &identity->device, &identity->device_leaf}) {
      if (field->find('\n') != std::string::npos) return text;  // not one line: left out
    }
    text += identity->has_name ? "1\n" : "0\n";
    text += identity->name + "\n" + identity->device + "\n" + identity->device_leaf + "\n";
  }
  return text;
}

void write_text(int fd, const std::string& text) {
  if (pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    (void)!ftruncate(fd, static_cast<off_t>(text.size()));
  }
}

// Takes the next line of `text` from `at` on; false at the end.
bool next_line(std::string_view text, size_t& at, std::string& line) {
  const size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line.assign(text.substr(at, end - at));
  at = end + 1;
  return true;
}

}  // namespace

ChipLock::~ChipLock() {
  if (fd_ >= 0) close(fd_);
}

int chip_lock_folder_descriptor() { return g_folder.load(); }

std::string chip_lock_name(uint64_t device, uint64_t inode) {
  char name[64];
  std::snprintf(name, sizeof name, "chip-%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode));
  return name;
}

ChipLockState ChipLock::take(const std::string& chip_dir, std::chrono::steady_clock::time_point gives_up,
                             ChipIdentity& holder) {
  const int folder = lock_folder();
  if (folder < 0) return ChipLockState::kNoLock;
  // The folder itself, not the path that led to it: two trees mounted at one path in two
  // mount namespaces are two chips, and one path in two spellings is one.
  struct stat chip {};
  if (stat(chip_dir.c_str(), &chip) != 0) return ChipLockState::kNoLock;
  const std::string name = chip_lock_name(chip.st_dev, chip.st_ino);
  const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ChipLockState::kNoLock;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    gives_up_ = gives_up;
    write_text(fd_, lock_text(gives_up_, nullptr));
    return ChipLockState::kTaken;
  }
  const bool held = errno == EWOULDBLOCK;
  char buffer[4096];
  const ssize_t n = held ? pread(fd, buffer, sizeof buffer, 0) : -1;
  close(fd);
  if (!held) return ChipLockState::kNoLock;
  // A holder that has not written its time yet has only just begun.
  const std::string_view text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  if (!text.starts_with(kHeader)) return ChipLockState::kBeingRead;
  size_t at = kHeader.size();
  std::string line;
  if (!next_line(text, at, line)) return ChipLockState::kBeingRead;
  char* end = nullptr;
  errno = 0;
  const long long holder_gives_up = std::strtoll(line.c_str(), &end, 10);
  if (end == line.c_str() || *end != '\0' || errno != 0) return ChipLockState::kBeingRead;
  if (nanoseconds_of(std::chrono::steady_clock::now()) < holder_gives_up) return ChipLockState::kBeingRead;
  ChipIdentity read;
  std::string has_name;
  if (next_line(text, at, has_name) && next_line(text, at, read.name) && next_line(text, at, read.device) &&
      next_line(text, at, read.device_leaf)) {
    read.has_name = has_name == "1";
    read.read = true;
    holder = read;
  }
  return ChipLockState::kLeftStuck;
}

void ChipLock::note(const ChipIdentity& identity) {
  if (fd_ >= 0) write_text(fd_, lock_text(gives_up_, &identity));
}
