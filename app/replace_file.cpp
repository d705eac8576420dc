#include "app/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A file descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, for the close's own error (some file systems report a failed write there).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool fail(std::string& reason, const std::string& what, int error) {
  reason = what + ": " + std::strerror(error);
  return false;
}

bool write_all(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Why `path` must not be replaced, or empty when it may: only a regular file is, or a
// name that holds nothing yet. A device, a FIFO, a socket or a link someone named (a
// mistyped /dev/null, /dev/stdout) would be swapped for a plain file, and whatever
// read from it would get nothing.
std::string not_replaceable(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  const char* kind = S_ISLNK(st.st_mode)    ? "a symbolic link"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "of an unknown kind";
  return std::string("it is ") + kind + ", not a regular file, and is left as it is";
}

}  // namespace

bool replace_file(const std::string& path, const std::string& contents, std::string& reason) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(reason, "cannot write " + path, EISDIR);
  if (const std::string why = not_replaceable(path); !why.empty()) {
    reason = "cannot write " + path + ": " + why;
    return false;
  }

  // The folder is opened first: flushing it after the rename is what makes the new file
  // durable, and a folder that cannot be opened (writable, not readable) must fail the
  // run while the old file is still in place.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == EACCES) return fail(reason, "cannot write " + path + ": cannot open its folder to flush it", errno);
    return fail(reason, "cannot write " + path, errno);
  }

  // ".NAME.XXXXXX": hidden, and its name cut so that the suffix always fits in NAME_MAX.
  std::string temp = (slash == std::string::npos ? "" : folder + "/") + "." + name.substr(0, 200) + ".XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL: a file someone placed under the name is never
  // written into, and two runs at once never share one.
  Fd file(mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return fail(reason, "cannot write " + path, errno);

  const auto abandon = [&](int error) {
    ::unlink(temp.c_str());
    return fail(reason, "cannot write " + path, error);
  };
  // Readable by the collector whatever this process's umask is.
  if (fchmod(file.get(), 0644) != 0) return abandon(errno);
  if (!write_all(file.get(), contents)) return abandon(errno);
  if (fsync(file.get()) != 0) return abandon(errno);
  if (file.close() != 0) return abandon(errno);
  // Asked again at the last moment, so that what took the name meanwhile is not replaced.
  if (const std::string why = not_replaceable(path); !why.empty()) {
    ::unlink(temp.c_str());
    reason = "cannot write " + path + ": " + why;
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);

  // Some file systems cannot flush a folder at all (EINVAL); their renames are as durable
  // as they get.
  if (fsync(dir.get()) != 0 && errno != EINVAL) {
    return fail(reason, path + " was replaced, but its folder could not be flushed to disk, so a crash may still undo it",
                errno);
  }
  return true;
}

bool read_small_file(const std::string& path, size_t limit, std::string& text, bool& missing, std::string& reason) {
  missing = false;
  text.clear();
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    missing = errno == ENOENT;
    return missing || fail(reason, path, errno);
  }
  struct stat st;
  if (fstat(file.get(), &st) != 0) return fail(reason, path, errno);
  if (S_ISDIR(st.st_mode)) return fail(reason, path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    reason = path + ": not a regular file";
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(reason, path, errno);
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > limit) {
      reason = path + ": larger than " + std::to_string(limit >> 10) + " KiB, more than such a file ever holds";
      return false;
    }
  }
}
