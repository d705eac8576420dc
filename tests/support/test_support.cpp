#include "support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace vt_test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "test support: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

// Merges the inherited variables with the requested changes in a map, so a name occurs once and an
// override replaces the old value. The result is a list of NAME=value strings in name order.
std::vector<std::string> build_environment(const ProcessOptions& opts) {
  std::map<std::string, std::string> vars;
  if (!opts.clear_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      // Split at the first equals sign only: A=b=c becomes the name A with the value b=c.
      const char* eq = std::strchr(*e, '=');
      if (eq != nullptr) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
  }
  for (const auto& [name, value] : opts.env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

void start_as_a_shell_does() {
  // What the test binary (or whatever started it) ignored or blocked would reach the
  // program through exec, and a test could not see how a program fares where nothing is:
  // a file-size limit's SIGXFSZ, a closed pipe's SIGPIPE. Handlers do not survive exec;
  // ignored dispositions and the mask do.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int number = 1; number < NSIG; ++number) sigaction(number, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) die("run_process without a program");
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0)
    die("pipe");
  if (opts.terminal) {
    // The terminal's side takes the place of the output pipe's: the same reading below,
    // which ends when the last holder of the terminal has closed it.
    int slave = -1;
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (openpty(&out_pipe[0], &slave, nullptr, nullptr, nullptr) != 0) die("openpty");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
    out_pipe[1] = slave;
  }
  std::vector<std::string> env = build_environment(opts);
  std::vector<char*> c_argv, c_env;
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  for (const auto& e : env) c_env.push_back(const_cast<char*>(e.c_str()));
  c_env.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    start_as_a_shell_does();
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(opts.terminal ? out_pipe[1] : err_pipe[1], 2);
    if (opts.terminal) close(out_pipe[1]);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    environ = c_env.data();
    execvp(c_argv[0], c_argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!opts.stdin_text.empty()) {
    // Small inputs only: the pipe buffer holds them without a reader.
    ssize_t ignored = write(in_pipe[1], opts.stdin_text.data(), opts.stdin_text.size());
    (void)ignored;
  }
  close(in_pipe[1]);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(opts.timeout_seconds * 1000));
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    int n = poll(fds, 2, killed ? 1000 : static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (killed) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

std::string ventolo_binary() { return VT_BINARY; }

std::vector<LoadedObject> loaded_objects(const std::string& program) {
  ProcessOptions opts;
  opts.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  const ProcessResult r = run_process({program}, opts);
  std::vector<LoadedObject> objects;
  if (r.status != 0) return objects;
  // "name => /path (address)", "/path (address)" for the loader, "name (address)" for the vDSO.
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, arrow, path;
    if (!(words >> first)) continue;
    // The second word tells the forms apart: after an arrow the third word is the path, while an
    // address leaves path empty for the lines below to settle.
    if (words >> arrow && arrow == "=>") words >> path;
    if (path.empty() && first.starts_with("/")) path = first;
    if (path.starts_with("(")) path.clear();
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole word is the name.
    objects.push_back({first.substr(first.rfind('/') + 1), path});
  }
  return objects;
}

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vt-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) die("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string chip_lock_folder() {
  const char* folder = std::getenv("RUNTIME_DIRECTORY");
  return folder != nullptr ? folder : "";
}

namespace {

// The survey's chip locks are named by a chip folder's device and inode numbers, which a
// fixture's file system mounted later by another test can have again. A test that leaves a
// reader stuck in a fixture's read would then make another test's chip look stuck, so each
// test process, and every program it starts, keeps its locks in a folder of its own, as a
// unit's RuntimeDirectory= gives one.
struct OwnLockFolder {
  TempDir folder;
  OwnLockFolder() { setenv("RUNTIME_DIRECTORY", folder.path().c_str(), 1); }
};
const OwnLockFolder g_own_lock_folder;

}  // namespace

void TempDir::write(const std::string& relative, const std::string& contents) const {
  std::string full = file(relative);
  make_dirs(std::filesystem::path(full).parent_path().string());
  write_file(full, contents);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) die("cannot write " + path);
  out << contents;
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

void make_symlink(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) die("cannot link " + link + " to " + target);
}

namespace {

bool display_in_use(int n) {
  struct stat st;
  std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
  std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
  return stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0;
}

}  // namespace

Xvfb::Xvfb(int width, int height, int depth) {
  // Xvfb writes the display number it chose to the -displayfd pipe once it is
  // ready, so there is no polling for the socket and no race over numbers.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) die("pipe");
  int start = 50 + static_cast<int>(getpid() % 200);
  while (display_in_use(start)) ++start;
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  std::string fd_text = std::to_string(ready[1]);
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    fcntl(ready[1], F_SETFD, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  pollfd pfd{ready[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int n = poll(&pfd, 1, 200);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      char c;
      ssize_t got = read(ready[0], &c, 1);
      if (got <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
    int ws;
    if (waitpid(pid, &ws, WNOHANG) == pid) {
      why_ = WIFEXITED(ws) && WEXITSTATUS(ws) == 127 ? "Xvfb is not installed" : "Xvfb exited at start-up";
      close(ready[0]);
      return;
    }
  }
  close(ready[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    why_ = "Xvfb did not report a display within 20 s";
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
}

void Xvfb::kill_server() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int ws;
  // 100 waits of 20 ms give the server about two seconds to stop before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &ws, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &ws, 0);
  // Forgetting the reaped id makes ok() false and a second call harmless; the system may give the
  // number to another process.
  pid_ = -1;
}

Xvfb::~Xvfb() { kill_server(); }

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, as setenv may invalidate the pointer. A variable that was set but
  // empty is saved too, and comes back empty, not removed.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string private_mount_unavailable(const std::string& where) {
  if (geteuid() != 0) return "needs root to mount a tmpfs over " + where + " in a private mount namespace (unshare -m)";
  // Each folder is probed once per process and the answer kept, good or bad. The probe's mount
  // vanishes with its namespace.
  static std::map<std::string, std::string> probed;
  auto [it, fresh] = probed.try_emplace(where);
  if (fresh) {
    // The folder is passed as $0 and not pasted into the script, so spaces or quotes in it do no
    // harm.
    ProcessResult r = run_process({"unshare", "-m", "sh", "-c", "mount -t tmpfs none \"$0\"", where});
    if (r.status != 0) it->second = "unshare -m with a tmpfs over " + where + " failed here: " + r.err;
  }
  return it->second;
}

std::string mount_private_tmpfs(const std::string& dir, int pages, unsigned mode) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  // Keep the mount from reaching the parent's namespace through shared propagation.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate: ") + std::strerror(errno);
  char options[64];
  // Four pages with the default mode give size=16384,mode=1777.
  std::snprintf(options, sizeof options, "size=%d,mode=%o", pages * 4096, mode);
  if (mount("none", dir.c_str(), "tmpfs", 0, options) != 0) return std::string("mount tmpfs: ") + std::strerror(errno);
  return {};
}

FuseMount fuse_fail_read(int error, const std::string& file) { return {"--fail-read", std::to_string(error), file}; }

namespace {

// A backslash starts an escape in the fixture's texts; every other byte, newlines too,
// goes in an argument as it is.
std::string escaped_for_fixture(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

FuseMount fuse_slow_read(double seconds, const std::string& contents, const std::string& file) {
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", seconds);
  return {"--slow-read", number, escaped_for_fixture(contents), file};
}

namespace {

// Whether the descriptor table in the folder `fds` (/proc/.../fd) holds `path`.
bool table_holds(const std::string& fds, const std::string& path) {
  DIR* dir = opendir(fds.c_str());
  bool holds = false;
  while (const dirent* fd = dir && !holds ? readdir(dir) : nullptr) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target);
    // A process in a mount namespace of its own under a root that is not the machine's (a
    // chroot) shows its files by their whole path from the machine's root: `path` is then
    // the end of it.
    holds = n > 0 && std::string_view(target, static_cast<size_t>(n)).ends_with(path);
  }
  if (dir) closedir(dir);
  return holds;
}

}  // namespace

std::vector<int> processes_holding(const std::string& path) {
  std::vector<int> holders;
  DIR* proc = opendir("/proc");
  while (const dirent* process = proc ? readdir(proc) : nullptr) {
    if (process->d_name[0] < '1' || process->d_name[0] > '9') continue;
    // Each thread's view: a process whose first thread has ended shows its descriptors
    // only through the threads still in it (one stuck in a read).
    const std::string tasks = std::string("/proc/") + process->d_name + "/task";
    DIR* dir = opendir(tasks.c_str());
    bool holds = false;
    while (const dirent* task = dir && !holds ? readdir(dir) : nullptr) {
      if (task->d_name[0] != '.') holds = table_holds(tasks + "/" + task->d_name + "/fd", path);
    }
    if (dir) closedir(dir);
    if (holds) holders.push_back(std::atoi(process->d_name));
  }
  if (proc) closedir(proc);
  return holders;
}

// Whether a lock is still held on the file: a process's descriptor table is not always
// readable as a path from here (a reader in a mount namespace of its own, under a root
// that is not the machine's), the lock itself always is.
bool locked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops the lock this took
  return held;
}

bool wait_until_nobody_holds(const std::string& path, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!processes_holding(path).empty() || locked(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

FuseMount fuse_hung_read(double seconds, const std::string& contents, const std::string& file) {
  FuseMount words = fuse_slow_read(seconds, contents, file);
  words[0] = "--hung-read";
  return words;
}

FuseMount fuse_record(const std::string& log, const std::string& backing, const std::string& dir) {
  return {"--record", log, backing, dir};
}

FuseMount fuse_fail_write_once(int nth, int short_bytes, const std::string& foreign, const std::string& file) {
  return {"--fail-write-once", std::to_string(nth), std::to_string(short_bytes), escaped_for_fixture(foreign), file};
}

FuseMount fuse_short_write_once(int nth, int short_bytes, const std::string& file) {
  return {"--short-write-once", std::to_string(nth), std::to_string(short_bytes), file};
}

FuseMount fuse_fail_fsync(int error, const std::string& dir) { return {"--fail-fsync", std::to_string(error), dir}; }

FuseMount fuse_fail_fsyncdir(int error, const std::string& dir) { return {"--fail-fsyncdir", std::to_string(error), dir}; }

std::vector<std::string> under_fuse_mounts(const std::vector<FuseMount>& mounts, const std::vector<std::string>& command) {
#ifdef VT_FUSE_FIXTURE
  std::vector<std::string> words = {VT_FUSE_FIXTURE};
#else
  std::vector<std::string> words = {"vt_fuse_fixture"};  // not built for this folder: fuse_fixture_unavailable says so
#endif
  for (const FuseMount& mount : mounts) words.insert(words.end(), mount.begin(), mount.end());
  words.push_back("--");
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

std::string fuse_fixture_unavailable() {
#ifndef VT_FUSE_FIXTURE
  return "the FUSE fixture is not built for this test folder (tests/CMakeLists.txt)";
#else
  if (geteuid() != 0) return "needs root to mount a FUSE file system in a private mount namespace";
  static const std::string why = [] {
    TempDir dir;
    const std::string probe = dir.file("probe");
    write_file(probe, "1\n");
    const ProcessResult r = run_process(under_fuse_mounts({fuse_fail_read(ENXIO, probe)}, {"cat", probe}));
    if (r.status == 1 && r.err == "cat: " + probe + ": No such device or address\n") return std::string();
    return "needs a FUSE mount (/dev/fuse, in a private mount namespace) here; the probe gave status " +
           std::to_string(r.status) + ", " + r.err;
  }();
  return why;
#endif
}

// Writes until a block no longer fits, with no limit of its own, so the path belongs on a small
// file system such as mount_private_tmpfs makes. The filler is left in place.
std::string fill_up(const std::string& path) {
  FILE* filler = std::fopen(path.c_str(), "w");
  if (filler == nullptr) return "cannot create the filler";
  static const char kBlock[4096] = {};
  while (std::fwrite(kBlock, 1, sizeof kBlock, filler) == sizeof kBlock) {
  }
  std::fclose(filler);
  return {};
}

}  // namespace vt_test
