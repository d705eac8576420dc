// The child-process registry. On POSIX a child is reached by its pid, so the
// registry only remembers which pids are ours and whether we ended them; the
// reaping is waitpid(WNOHANG) and the ending is kill.
#include <cerrno>
#include <csignal>
#include <sys/wait.h>

#include "xwin32/layer.h"

namespace {

struct ChildEntry {
  void* handle = nullptr;   // kept for callers written against handles; never used
  bool terminated = false;  // ended by nc_win32_kill_child
};

std::map<int32_t, ChildEntry> g_children;

// The status a caller sees, cut to 8 bits. A child we terminated reports 1,
// the code a forced termination gives; another fatal signal reports the
// shell's 128 + signal number.
int exit_status(int wait_status, bool terminated) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status) & 0xFF;
  if (terminated) return 1;
  if (WIFSIGNALED(wait_status)) return (128 + WTERMSIG(wait_status)) & 0xFF;
  return 1;
}

}  // namespace

extern "C" {

void nc_win32_register_child(int32_t pid, void* handle) {
  // pid 0 and negative pids name process groups to waitpid and kill.
  if (pid <= 0) return;
  std::lock_guard lock(g_mu);
  g_children[pid] = ChildEntry{handle, false};
}

int nc_win32_child_exited(int32_t pid, int* status) {
  std::lock_guard lock(g_mu);
  auto it = g_children.find(pid);
  if (it == g_children.end()) return -1;
  int wait_status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &wait_status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return 0;
  if (reaped < 0) {
    // Not (or no longer) our child: nobody can ever reap it through us.
    if (errno == ECHILD) g_children.erase(it);
    return -1;
  }
  if (status != nullptr) *status = exit_status(wait_status, it->second.terminated);
  g_children.erase(it);
  return pid;
}

int nc_win32_kill_child(int32_t pid) {
  if (pid <= 0) return -1;
  std::lock_guard lock(g_mu);
  if (kill(pid, SIGKILL) != 0) return -1;
  if (auto it = g_children.find(pid); it != g_children.end()) it->second.terminated = true;
  return 0;
}

}  // extern "C"
