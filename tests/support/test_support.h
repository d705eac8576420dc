// Helpers shared by every test folder: running a program and capturing what it
// prints, scratch folders, and a private X server for the tests that need one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt_test {

struct ProcessResult {
  std::string out;   // everything written to standard output
  std::string err;   // everything written to standard error
  int status = -1;   // exit status, or 128 + signal number when killed
};

struct ProcessOptions {
  // Variables to set (value) or to remove (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  bool clear_env = false;       // start from an empty environment instead
  std::string cwd;              // working folder, empty for the current one
  std::string stdin_text;       // fed to standard input, then closed
  double timeout_seconds = 60;  // killed with SIGKILL after this
  // Standard output and standard error on one pseudo-terminal in raw mode (every byte
  // arrives as written), all of it in `out`, instead of on two pipes.
  bool terminal = false;
};

// Runs argv[0] (searched in PATH when it has no slash) with the given arguments
// and waits for it. Aborts the test binary if the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// The ventolo binary built with these tests.
std::string ventolo_binary();

// One shared object the loader maps for a program.
struct LoadedObject {
  std::string name;  // the file name, "libc.so.6"
  std::string path;  // where the loader found it; empty for the vDSO
};

// The shared objects the loader maps for `program`, as the loader itself lists them
// (LD_TRACE_LOADED_OBJECTS makes it list them and exit before main); empty when the
// program did not start.
std::vector<LoadedObject> loaded_objects(const std::string& program);

// A fresh folder under TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file below the folder, creating its parent folders.
  void write(const std::string& relative, const std::string& contents) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
void make_dirs(const std::string& path);
// Creates the symbolic link `link` pointing at `target`; aborts the test binary when it cannot.
void make_symlink(const std::string& target, const std::string& link);

// Why a test cannot mount a tmpfs over `where` in a private mount namespace (unshare -m)
// here, or empty when it can: it needs root and a kernel and container that allow it.
std::string private_mount_unavailable(const std::string& where);

// In a mount namespace of this process's own (a test's child, which it leaves the
// parent's mounts alone for): a tmpfs of `pages` pages over `dir`, its root folder
// with `mode` (tmpfs's own 01777 unless told). Empty, or why it failed.
std::string mount_private_tmpfs(const std::string& dir, int pages, unsigned mode = 01777);

// Fills the file system that holds `path` with the file `path`. Empty, or why it failed.
std::string fill_up(const std::string& path);

// An Xvfb server on a free display number, stopped on destruction. `ok()` is
// false (with `why()`) when Xvfb is not installed or did not come up.
class Xvfb {
 public:
  explicit Xvfb(int width = 1280, int height = 1024);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }  // for example ":57"
  int pid() const { return pid_; }
  void kill_server();  // ends the server now (for tests of a vanished server)

 private:
  int pid_ = -1;
  std::string display_;
  std::string why_;
};

// Sets (value) or removes (nullopt) one environment variable of this process
// and puts back what was there on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vt_test
