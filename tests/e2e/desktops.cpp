// Sections: finding programs; programs in the background; openbox; weston.
#include "e2e/desktops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long a desktop may take to come up on a loaded two-core machine.
constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

// ---- Finding programs ----------------------------------------------------------

std::string find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return folder;
    start = end + 1;
  }
  return {};
}

// ---- Programs in the background ------------------------------------------------------

Background::Background(const std::vector<std::string>& argv, const vt_test::ProcessOptions& opts,
                       const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // A process group of its own, so that the helpers it starts end with it.
    setpgid(0, 0);
    vt_test::start_as_a_shell_does();
    for (const auto& [name, value] : opts.env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;
}

bool Background::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

Background::~Background() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || done < 0) {
      // The leader is gone; whatever it started goes too.
      kill(-pid_, SIGKILL);
      return;
    }
    pause_ms(20);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// ---- openbox --------------------------------------------------------------------------

std::string Openbox::missing() {
  return find_program("openbox").empty() ? "openbox is not installed (scripts/setup installs it)" : "";
}

Openbox::Openbox(const std::string& display) {
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = display;
  // Its defaults, not the configuration of whoever runs the tests.
  opts.env["XDG_CONFIG_HOME"] = dir_.file("config");
  opts.env["XDG_CACHE_HOME"] = dir_.file("cache");
  opts.env["SESSION_MANAGER"] = std::nullopt;
  const std::string log = dir_.file("openbox.log");
  // openbox claims the screen before it has read its configuration, and a
  // window mapped in between may never be managed; the start-up command runs
  // once it is ready for windows.
  const std::string ready = dir_.file("ready");
  wm_ = std::make_unique<Background>(
      std::vector<std::string>{"openbox", "--sm-disable", "--startup", "touch '" + ready + "'"}, opts, log);
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline && wm_->running()) {
    if (access(ready.c_str(), F_OK) == 0) return;
    pause_ms(20);
  }
  why_ = "openbox did not come up on " + display + ": " + vt_test::read_file(log);
}

// ---- weston ---------------------------------------------------------------------------

std::string Weston::missing() {
  for (const char* program : {"weston", "Xwayland"})
    if (find_program(program).empty())
      return std::string(program) + " is not installed (scripts/setup installs weston and xwayland)";
  return {};
}

Weston::Weston() {
  // The compositor's sockets live in XDG_RUNTIME_DIR, which must be private to its user.
  const std::string runtime = dir_.file("runtime");
  vt_test::make_dirs(runtime);
  chmod(runtime.c_str(), 0700);
  const std::string log = dir_.file("weston.log");
  vt_test::ProcessOptions opts;
  opts.env["XDG_RUNTIME_DIR"] = runtime;
  opts.env["WAYLAND_DISPLAY"] = std::nullopt;
  opts.env["DISPLAY"] = std::nullopt;
  compositor_ = std::make_unique<Background>(
      std::vector<std::string>{"weston", "--backend=headless-backend.so", "--xwayland", "--no-config",
                               "--width=1024", "--height=768", "--socket=ventolo-test", "--log=" + log},
      opts, dir_.file("weston.out"));
  // Xwayland starts when its first client connects; weston names the display
  // it listens on in its log as soon as it does.
  const std::regex listening("xserver listening on display (:[0-9]+)");
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline && compositor_->running()) {
    std::smatch found;
    const std::string text = vt_test::read_file(log);
    if (std::regex_search(text, found, listening)) {
      display_ = found[1];
      return;
    }
    pause_ms(20);
  }
  why_ = "weston with Xwayland did not come up: " + vt_test::read_file(log) + vt_test::read_file(dir_.file("weston.out"));
}

}  // namespace vt_e2e
