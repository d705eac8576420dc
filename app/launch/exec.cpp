// Window mode by executing the window program: the console program's side of
// app/launch.h. The window program gets the same words and environment and keeps
// this process id and its standard streams, so that nothing outside can tell the
// two starts apart; it parses the command line again and reaches the same choice.
//
// It is looked for beside this program (the build tree), then where an installation
// puts it relative to this program (VT_WINDOW_FROM_PROGRAM, so that any prefix works).
// Both come from this program's own location, never from the environment or a
// setting: nothing but the installation itself chooses what runs.
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/launch.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"

#ifndef VT_WINDOW_FROM_PROGRAM
#error "VT_WINDOW_FROM_PROGRAM: the window program's path relative to this program's folder"
#endif

namespace {

constexpr char kWindowProgram[] = "ventolo-window";

// The folder of the running program, with every link resolved and ending in "/". The
// kernel says which file runs; where /proc is missing (a bare chroot), the file the
// process was executed from is resolved instead. Empty when neither can be read.
std::string program_folder() {
  char path[PATH_MAX];
  std::string program;
  if (const ssize_t n = readlink("/proc/self/exe", path, sizeof path); n > 0 && static_cast<size_t>(n) < sizeof path) {
    program.assign(path, static_cast<size_t>(n));
  } else if (const char* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
             executed != nullptr && realpath(executed, path) != nullptr) {
    program = path;
  }
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// `relative` below `folder`, each leading "../" taking one name off the folder. The
// kernel's path has no links left in it, so this is where the name really leads, and
// it is what a message should show.
std::string below(std::string folder, std::string_view relative) {
  while (relative.starts_with("../") && folder.size() > 1) {
    folder.pop_back();
    folder.erase(folder.rfind('/') + 1);
    relative.remove_prefix(3);
  }
  return folder + std::string(relative);
}

bool not_there(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

void launch_prepare() {}

void launch_window(char** argv) {
  const std::string folder = program_folder();
  if (folder.empty()) {
    nc_say(std::string("ventolo: cannot start the window: /proc/self/exe: ") + std::strerror(errno));
    nc_note_run(NcRunEvent::kStartFailed);
    return;
  }
  const std::string candidates[] = {folder + kWindowProgram, below(folder, VT_WINDOW_FROM_PROGRAM)};
  // Whatever this program buffered would be lost with its image.
  std::fflush(stdout);
  // The installed place is the one to name when nothing is found; a candidate that
  // exists but cannot be run says more.
  const std::string* named = &candidates[1];
  int reason = ENOENT;
  for (const std::string& candidate : candidates) {
    execv(candidate.c_str(), argv);
    if (!not_there(errno) && not_there(reason)) {
      reason = errno;
      named = &candidate;
    }
  }
  // The path holds the names of the folders the program was installed or copied into.
  nc_say("ventolo: cannot start the window: " + *named + ": " + std::strerror(reason));
  nc_note_run(NcRunEvent::kStartFailed);
}

void launch_watch_window(char** argv, const std::function<WatchEngineHandle()>& /*prepare*/) { launch_window(argv); }
