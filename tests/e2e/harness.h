// End-to-end harness: the real ventolo on a private Xvfb, driven through a
// second X client of our own with XTest input, and read back with GetImage.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace vt_e2e {

inline constexpr const char* kTitle = "ventolo - benchdeck";

// A window area as (left, top)-(right, bottom); right and bottom are exclusive.
struct Rect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  int cx() const { return (x1 + x2) / 2; }
  int cy() const { return (y1 + y2) / 2; }
};

// The window's fixed layout. Outlines are drawn on the right and bottom
// edges too, so the whole of the widgets ends one pixel further.
inline constexpr Rect kHint{20, 17, 740, 39};
inline constexpr Rect kReadButton{20, 52, 160, 86};
inline constexpr Rect kSelftestButton{170, 52, 310, 86};
inline constexpr Rect kMockButton{320, 52, 510, 86};
inline constexpr Rect kStatus{20, 100, 740, 122};
inline constexpr Rect kView{20, 128, 740, 512};
inline constexpr Rect kSummary{20, 520, 740, 542};
inline constexpr Rect kAllWidgets{20, 17, 741, 543};

// Pixels as 0x00RRGGBB, row-major.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  Image crop(const Rect& r) const;
  bool operator==(const Image& other) const = default;

  // Pixels of `r` that differ from `background`: the ink of text and frames.
  int ink(const Rect& r, uint32_t background) const;
  // Rightmost column of `r` holding ink, or -1 without any.
  int ink_right(const Rect& r, uint32_t background) const;
  bool contains(const Rect& r, uint32_t value) const;
  uint32_t most_common(const Rect& r) const;
  // The smallest rectangle inside `r` holding all its ink; empty without any.
  Rect ink_box(const Rect& r, uint32_t background) const;
  // The ink of the lowest line of text in `r`: the last run of rows with ink.
  Rect last_text_line(const Rect& r, uint32_t background) const;
  // Number of pixels where two images of the same size differ.
  int differences(const Image& other) const;
};

// How gtest shows an image in a failed comparison: its size, not its bytes.
void PrintTo(const Image& image, std::ostream* os);

uint32_t rgb(int r, int g, int b);
std::string hex(uint32_t pixel);  // "#rrggbb", for messages

// Reads a PNG file with a decoder that shares nothing with ventolo's writer;
// false with `why` when any check fails.
bool read_png(const std::string& path, Image& image, std::string& why);

// Our own connection to the test server.
class XSession {
 public:
  explicit XSession(const std::string& display);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return conn_ != nullptr; }
  xcb_window_t root() const { return root_; }
  int screen_width() const { return screen_width_; }
  int screen_height() const { return screen_height_; }

  // The top-level window titled `title` (inside its frame when a window
  // manager reparented it), waiting for it to appear; 0 if it never does.
  xcb_window_t find_window(const std::string& title, double timeout_s = 20);
  xcb_window_t parent(xcb_window_t window);
  bool window_exists(xcb_window_t window);

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0, border = 0;
  };
  Geometry geometry(xcb_window_t window);

  Image image(xcb_window_t window);
  // Reads until three reads in a row agree and `ready` holds; the last read
  // otherwise (the caller's assertions then show what was on screen).
  Image settled(xcb_window_t window, const std::function<bool(const Image&)>& ready = {}, double timeout_s = 20);
  // Waits for the window's image to differ from `before`, then for it to settle.
  Image changed(xcb_window_t window, const Image& before, double timeout_s = 20);

  // XTest input at window coordinates.
  void move(xcb_window_t window, int x, int y);
  void press(int button);
  void release(int button);
  void click(xcb_window_t window, int x, int y, int button = 1);
  void key(xcb_keysym_t keysym);
  // `keysym` typed while `modifier` is held (Alt+F4, say).
  void chord(xcb_keysym_t modifier, xcb_keysym_t keysym);
  void focus(xcb_window_t window);

  // What a window manager would do.
  void close_request(xcb_window_t window);
  void unmap(xcb_window_t window);
  void map(xcb_window_t window);
  void resize(xcb_window_t window, int width, int height);
  // A plain window of our own over the given root area, and its removal.
  xcb_window_t cover(int x, int y, int width, int height);
  void uncover(xcb_window_t cover_window);

  void sync();

 private:
  xcb_atom_t atom(const char* name);
  xcb_keycode_t keycode_for(xcb_keysym_t keysym);

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_visualid_t root_visual_ = 0;
  uint8_t root_depth_ = 0;
  int screen_width_ = 0, screen_height_ = 0;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// ventolo running in the background on a display; its output is collected
// when it ends. A run still going when the object dies is killed.
class Ventolo {
 public:
  // `sys_class` non-empty: run in a private mount namespace with a copy of
  // that folder mounted over /sys/class (needs root). Each file of `hidden`
  // reads as empty there too (/dev/null bound over it), as on a system
  // without it. `setup`: shell commands run in such a namespace before
  // ventolo starts (mounting a small file system, say). `terminal`: its
  // standard output and error are one pseudo-terminal (see ProcessOptions).
  // `wrapper`: words that run ventolo in their place, given before its path
  // (vt_test::under_fuse_mounts with no command, say); ventolo keeps the pid.
  Ventolo(const std::string& display, const std::vector<std::string>& args, const EnvChanges& env = {},
          const std::string& sys_class = {}, const std::vector<std::string>& hidden = {},
          const std::string& setup = {}, bool terminal = false, const std::vector<std::string>& wrapper = {});
  ~Ventolo();
  Ventolo(const Ventolo&) = delete;
  Ventolo& operator=(const Ventolo&) = delete;

  int pid();  // waits for the process to start; -1 if it never did
  bool ended() const { return ended_; }  // it has exited and been waited for
  const vt_test::ProcessResult& finish();  // waits for the end

 private:
  vt_test::TempDir dir_;
  std::thread runner_;
  vt_test::ProcessResult result_;
  std::atomic<bool> ended_{false};  // the process has been waited for
  bool finished_ = false;          // and the runner joined
};

}  // namespace vt_e2e
