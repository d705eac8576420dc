// A private X server, our client on it, and ventolo's window once it has
// drawn its first frame.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/result.h"
#include "e2e/harness.h"
#include "support/test_support.h"

namespace vt_e2e {

// The colour behind the widgets: a point left of the hint line.
inline uint32_t background_of(const Image& img) { return img.at(5, 5); }

// The first frame is complete once the hint, status and summary lines have
// ink, as far as the window shows them.
inline bool first_frame_drawn(const Image& img) {
  if (img.empty()) return false;
  const uint32_t bg = background_of(img);
  for (const Rect& line : {kHint, kStatus, kSummary}) {
    const Rect shown{line.x1, line.y1, std::min(line.x2, img.width), std::min(line.y2, img.height)};
    if (shown.width() > 0 && shown.height() > 0 && img.ink(shown, bg) == 0) return false;
  }
  return true;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A row of the window's sample log: "2024-05-01T12:00:00Z,ventolo,<event>," and then
// two fields of digits (or empty).
inline bool is_log_row(const std::string& row, const std::string& event) {
  const std::string middle = ",ventolo," + event + ",";
  if (row.size() < 20 + middle.size() || row[19] != 'Z' || row.compare(20, middle.size(), middle) != 0) return false;
  int commas = 0;
  for (char c : row.substr(20 + middle.size())) {
    if (c == ',') ++commas;
    else if ((c < '0' || c > '9') && c != '-') return false;
  }
  return commas == 1;
}

// `n` copies of a report, as the console sees a report printed `n` times.
inline std::string times(const std::string& report, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += report;
  return all;
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.why();
    x_ = std::make_unique<XSession>(server_.display());
    ASSERT_TRUE(x_->ok()) << "cannot reach the test server " << server_.display();
  }

  // Starts ventolo and waits for its window's first full frame (in `frame_`).
  void launch(const std::vector<std::string>& args = {}, const EnvChanges& env = {},
              const std::string& sys_class = {}, const std::vector<std::string>& hidden = {},
              const std::string& setup = {}, const std::vector<std::string>& wrapper = {}) {
    app_ = std::make_unique<Ventolo>(server_.display(), args, env, sys_class, hidden, setup, false, wrapper);
    win_ = x_->find_window(kTitle);
    if (win_ == 0) {
      const vt_test::ProcessResult& r = app_->finish();
      FAIL() << "no window titled \"" << kTitle << "\"; status " << r.status << ", stderr: " << r.err;
    }
    frame_ = x_->settled(win_, first_frame_drawn);
    ASSERT_TRUE(first_frame_drawn(frame_)) << "the first frame never completed";
    x_->focus(win_);
  }

  // What the window manager's close button does; returns how ventolo ended.
  const vt_test::ProcessResult& close_window() {
    x_->close_request(win_);
    return app_->finish();
  }

  void click(const Rect& r) { x_->click(win_, r.cx(), r.cy()); }

  // Waits until `area` differs from `before` and the window has settled: a
  // click shows its press a moment before the run it starts.
  Image changed_in(const Rect& area, const Image& before) {
    return x_->settled(win_, [&](const Image& now) { return now.crop(area) != before.crop(area); });
  }

  vt_test::Xvfb server_;
  std::unique_ptr<XSession> x_;
  std::unique_ptr<Ventolo> app_;
  xcb_window_t win_ = 0;
  Image frame_;
  const std::string example_ = mock_result().out;
};

}  // namespace vt_e2e
