// vt_failing_read ERRNO FILE [ERRNO FILE ...] -- COMMAND [ARGS ...]
//
// Makes every read() of each FILE fail with its ERRNO (a number), then runs COMMAND in its
// place. Some drivers answer a read of an attribute with an error (ENXIO, EINVAL), which no
// file on tmpfs can do; a FUSE file system mounted over the file can. Each FILE, a regular
// file that exists, gets a FUSE mount whose root is a read-only file: it opens, and its
// reads fail. The mounts must be made in a private mount namespace, by root.
//
// The mounts are served by one child each, speaking the kernel's FUSE protocol directly
// (no library): the requests a mounted file sees are few. COMMAND keeps this process's id,
// standard streams and exit status; the servers end when it does (their parent-death
// signal), and with them the mounts of the namespace.
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vt_failing_read: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

// The kernel refuses a read of /dev/fuse into a buffer smaller than a request can be;
// this holds the largest write request of the max_write given at INIT, and more.
constexpr size_t kBufferSize = 1 << 20;
constexpr uint32_t kMaxWrite = 4096;

void reply(int fd, uint64_t unique, int error, const void* body = nullptr, size_t body_size = 0) {
  fuse_out_header header{};
  header.len = static_cast<uint32_t>(sizeof header + body_size);
  header.error = -error;
  header.unique = unique;
  std::vector<char> message(sizeof header + body_size);
  std::memcpy(message.data(), &header, sizeof header);
  if (body_size > 0) std::memcpy(message.data() + sizeof header, body, body_size);
  // ENOENT: the request was interrupted and is gone; nothing waits for this answer.
  if (write(fd, message.data(), message.size()) < 0 && errno != ENOENT) fail("write /dev/fuse");
}

// The one inode: a read-only regular file the size of a page, as sysfs shows attributes.
fuse_attr file_attr() {
  fuse_attr attr{};
  attr.ino = FUSE_ROOT_ID;
  attr.size = 4096;
  attr.mode = S_IFREG | 0444;
  attr.nlink = 1;
  attr.blksize = 4096;
  return attr;
}

// Answers requests until the mount goes away (ENODEV) or the parent-death signal ends it.
[[noreturn]] void serve(int fd, int read_error) {
  std::vector<char> buffer(kBufferSize);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ENODEV) std::exit(0);  // unmounted
      fail("read /dev/fuse");
    }
    if (static_cast<size_t>(n) < sizeof(fuse_in_header)) fail("short request");
    fuse_in_header in;
    std::memcpy(&in, buffer.data(), sizeof in);
    const char* arg = buffer.data() + sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init_in{};
        const size_t arg_size = static_cast<size_t>(n) - sizeof in;
        std::memcpy(&init_in, arg, arg_size < sizeof init_in ? arg_size : sizeof init_in);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = init_in.minor < FUSE_KERNEL_MINOR_VERSION ? init_in.minor : FUSE_KERNEL_MINOR_VERSION;
        out.max_write = kMaxWrite;
        out.max_background = 1;
        out.congestion_threshold = 1;
        out.time_gran = 1;
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = file_attr();
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN: {
        // Direct I/O, so that each read() reaches this server and gets the error as it is,
        // instead of a page-cache read turning it into EIO.
        fuse_open_out out{};
        out.open_flags = FOPEN_DIRECT_IO;
        reply(fd, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READ:
        reply(fd, in.unique, read_error);
        break;
      case FUSE_FLUSH:
      case FUSE_RELEASE:
        reply(fd, in.unique, 0);
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        break;  // never answered
      default:
        reply(fd, in.unique, ENOSYS);
        break;
    }
  }
}

// Mounts a FUSE file over `path` and starts its server; returns once the mount is made.
// The kernel holds every request back until the server has answered INIT.
void mount_failing_file(const std::string& path, int read_error, pid_t parent) {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) fail("open /dev/fuse");
  // The root's mode is octal to the kernel; it must be a file's, as the mount point is one.
  char options[128];
  std::snprintf(options, sizeof options, "fd=%d,rootmode=%o,user_id=0,group_id=0,allow_other", fd,
                static_cast<unsigned>(S_IFREG | 0444));
  if (mount("vt_failing_read", path.c_str(), "fuse", MS_NOSUID | MS_NODEV | MS_NOEXEC, options) != 0)
    fail("mount fuse over " + path);
  const pid_t server = fork();
  if (server < 0) fail("fork");
  if (server == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail("prctl");
    if (getppid() != parent) std::exit(0);  // the command has already ended
    // The command's reader waits for the end of its output; a server must not hold it open.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) fail("open /dev/null");
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(null);
    serve(fd, read_error);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  std::vector<std::pair<int, std::string>> files;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    char* end = nullptr;
    const long error = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || error <= 0 || error >= 512) {
      std::fprintf(stderr, "vt_failing_read: %s is not an errno\n", argv[i]);
      return 125;
    }
    files.emplace_back(static_cast<int>(error), argv[i + 1]);
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    std::fprintf(stderr, "usage: vt_failing_read ERRNO FILE [ERRNO FILE ...] -- COMMAND [ARGS ...]\n");
    return 125;
  }
  const pid_t self = getpid();
  for (const auto& [error, path] : files) mount_failing_file(path, error, self);
  execvp(argv[i + 1], argv + i + 1);
  fail(std::string("exec ") + argv[i + 1]);
}
