// Real desktops for the smoke tests: openbox managing a private Xvfb, and
// weston's headless compositor with its own Xwayland. Each is stopped on
// destruction; `why()` says what is missing when `ok()` is false.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vt_e2e {

// The folder of `program` found in PATH, empty when it is not there.
std::string find_program(const std::string& program);

// A program running in the background with its output in a file, ended
// (SIGTERM, then SIGKILL) on destruction.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const vt_test::ProcessOptions& opts, const std::string& log);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running();  // false once it has exited
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// openbox as the window manager of `display`, ready once it manages windows.
class Openbox {
 public:
  // Why openbox cannot run here, empty when it can.
  static std::string missing();
  explicit Openbox(const std::string& display);
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  vt_test::TempDir dir_;  // its configuration home: the defaults, whatever the machine has
  std::unique_ptr<Background> wm_;
  std::string why_;
};

// weston with the headless back end and Xwayland, in a private runtime folder.
class Weston {
 public:
  // Why weston with Xwayland cannot run here, empty when it can.
  static std::string missing();
  Weston();
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }  // Xwayland's, for example ":3"

 private:
  vt_test::TempDir dir_;  // XDG_RUNTIME_DIR (0700) and the log
  std::unique_ptr<Background> compositor_;
  std::string display_;
  std::string why_;
};

}  // namespace vt_e2e
