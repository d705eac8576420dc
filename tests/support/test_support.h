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

// In a forked child about to exec a program: every signal to its default action and
// none blocked, as a user's shell starts a program. run_process does it for its child.
void start_as_a_shell_does();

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

// A TCP port on 127.0.0.1 that nothing listens on now (the kernel's choice), for a
// server a test starts; -1 when none could be had.
int free_loopback_port();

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

// FUSE mounts for one program (tests/support/fuse_fixture.cpp): files whose reads fail or
// hang, a folder tree that records what is opened in it, a file whose one write stops short
// (while another writer appends, or on its own), a folder whose flushes fail. Usage, in a
// test that may skip:
//
//   if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
//   const ProcessResult r = vt_test::run_process(vt_test::under_fuse_mounts(
//       {vt_test::fuse_slow_read(30, "1200\n", path), vt_test::fuse_fail_read(ENXIO, other)},
//       {vt_test::ventolo_binary()}));
//
// The fixture takes a private mount namespace of its own and sees what the caller mounted
// before (a tmpfs over /sys/class in a script run under `unshare -m` can exec the words of
// under_fuse_mounts last). The mounts live as long as the program: nothing to undo.
using FuseMount = std::vector<std::string>;  // one mount's words on the fixture's command line
// Every read() of `file` fails with `error`.
FuseMount fuse_fail_read(int error, const std::string& file);
// Every read() of `file` waits `seconds`, then answers from `contents`; a reader killed or
// exiting meanwhile is let go at once.
FuseMount fuse_slow_read(double seconds, const std::string& contents, const std::string& file);
// Every read() of `file` is answered from `contents` only after `seconds`, and no signal
// frees its reader meanwhile, SIGKILL included: a driver stuck on its bus. The process of a
// thread in such a read cannot end before it, and the mount stays, after the program
// has ended, until every read it took is answered.
FuseMount fuse_hung_read(double seconds, const std::string& contents, const std::string& file);
// The folder `dir` shows the tree `backing`, read-only; each open and read of a file in it
// appends "open PATH" or "read PATH" (PATH relative to `dir`) to `log`, outside `dir`.
FuseMount fuse_record(const std::string& log, const std::string& backing, const std::string& dir);
// Writes to `file` go to the file itself, but write number `nth` (from 1) takes only its
// first `short_bytes`; then `foreign` is appended as by another writer, and the next write
// fails with ENOSPC. Other writes are taken whole.
FuseMount fuse_fail_write_once(int nth, int short_bytes, const std::string& foreign, const std::string& file);
// Writes to `file` go to the file itself, but write number `nth` (from 1) takes only its
// first `short_bytes`; every other write is taken whole.
FuseMount fuse_short_write_once(int nth, int short_bytes, const std::string& file);
// The folder `dir` as itself, writable (files only), but every fsync() of a file in it
// fails with `error`.
FuseMount fuse_fail_fsync(int error, const std::string& dir);
// The same, but every fsync() of the folder `dir` itself fails with `error`.
FuseMount fuse_fail_fsyncdir(int error, const std::string& dir);
// The words that run `command` with `mounts` made for it.
std::vector<std::string> under_fuse_mounts(const std::vector<FuseMount>& mounts, const std::vector<std::string>& command);
// The processes (by id) that hold a descriptor of `path` open, from /proc.
std::vector<int> processes_holding(const std::string& path);
// Waits up to `seconds` until no process holds `path` open or locked; true when none does.
bool wait_until_nobody_holds(const std::string& path, double seconds);
// The folder of the survey's chip locks for this test process and the programs it starts:
// one of its own, made when the process starts (RUNTIME_DIRECTORY).
std::string chip_lock_folder();
// Why the fixture cannot mount here (it needs root, /dev/fuse and a mount namespace of its
// own, and is built for the test folders that use it), or empty when it can.
std::string fuse_fixture_unavailable();

// An Xvfb server on a free display number, stopped on destruction. `ok()` is
// false (with `why()`) when Xvfb is not installed or did not come up.
class Xvfb {
 public:
  // `depth`: bits per pixel of the screen's visual (24, or 16 for a 565 screen).
  explicit Xvfb(int width = 1280, int height = 1024, int depth = 24);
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
