// The live window of `ventolo --logic watch` on a private X server, over a tree the test
// rewrites between samples: what changes between two pictures, a resize, the keys that
// close it, and every theme's screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/watch/window_layout.h"
#include "e2e/harness.h"
#include "support/test_support.h"
#include "toolkit/theme.h"

namespace vt_e2e {
namespace {

constexpr char kWatchTitle[] = "ventolo - watch";
constexpr char kInterval[] = "0.5";

// Three fans of one chip, each with a duty and the chip's temperature.
void write_tree(const vt_test::TempDir& root) {
  root.write("class/hwmon/hwmon0/name", "nct6798\n");
  for (int fan = 1; fan <= 3; ++fan) {
    const std::string prefix = "class/hwmon/hwmon0/fan" + std::to_string(fan);
    root.write(prefix + "_input", std::to_string(800 + 300 * fan) + "\n");
    root.write("class/hwmon/hwmon0/pwm" + std::to_string(fan), std::to_string(60 * fan) + "\n");
  }
  root.write("class/hwmon/hwmon0/fan1_label", "CPU fan\n");
  root.write("class/hwmon/hwmon0/temp1_input", "47500\n");
}

std::vector<std::string> watch_args(const vt_test::TempDir& root, const std::string& history,
                                    std::vector<std::string> before = {}) {
  before.insert(before.end(), {"--logic", "watch", "--interval", kInterval, "--history", history, "--sysfs", root.path()});
  return before;
}

// The bounding box of the pixels where two pictures of one size differ; empty when none do.
Rect difference(const Image& a, const Image& b) {
  Rect box{a.width, a.height, -1, -1};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) box = {std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x + 1),
                                           std::max(box.y2, y + 1)};
  return box.x2 < 0 ? Rect{} : box;
}

Rect slot_rect(int width, int row) {
  const WatchRect slot = watch_layout(width, 2000, row + 1, 0).slot(row);
  return Rect{slot.x, slot.y, slot.right(), slot.bottom()};
}

class WatchWindowE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.why();
    x_ = std::make_unique<XSession>(server_.display());
    ASSERT_TRUE(x_->ok());
    write_tree(root_);
  }

  // `more` words after the watch's; `wrapper`: words that run ventolo (Ventolo's).
  void launch(const std::string& history, const std::vector<std::string>& more = {},
              const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> args = watch_args(root_, history);
    args.insert(args.end(), more.begin(), more.end());
    app_ = std::make_unique<Ventolo>(server_.display(), args, EnvChanges{}, std::string(), std::vector<std::string>{},
                                     std::string(), false, wrapper);
    win_ = x_->find_window(kWatchTitle);
    if (win_ == 0) {
      const vt_test::ProcessResult& r = app_->finish();
      FAIL() << "no window titled \"" << kWatchTitle << "\"; status " << r.status << ", stderr: " << r.err;
    }
    x_->focus(win_);
  }

  // The picture once nothing has changed for a while (steady fans, graphs full).
  Image steady() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return x_->settled(win_);
  }

  vt_test::Xvfb server_;
  std::unique_ptr<XSession> x_;
  vt_test::TempDir root_;
  std::unique_ptr<Ventolo> app_;
  xcb_window_t win_ = 0;
};

TEST_F(WatchWindowE2ETest, TwoPicturesAFewSamplesApartDifferOnlyInTheRowOfTheFanThatChanged) {
  // A history of 2 s: the graphs are full after four samples, and then a steady fan's
  // row stays as it is.
  ASSERT_NO_FATAL_FAILURE(launch("2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  const Image before = steady();
  ASSERT_FALSE(before.empty());

  root_.write("class/hwmon/hwmon0/fan2_input", "2900\n");
  x_->changed(win_, before);
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // three samples on
  const Image after = x_->image(win_);

  const Rect changed = difference(before, after);
  const Rect second = slot_rect(before.width, 1);
  ASSERT_GT(changed.width(), 0) << "nothing changed";
  EXPECT_GE(changed.y1, second.y1);
  EXPECT_LE(changed.y2, second.y2) << "pixels changed below the second fan's row, down to " << changed.y2;
  // The speed's digits and its graph are among what changed.
  EXPECT_LT(changed.x1, 120);
  EXPECT_GT(changed.x2, 600);

  x_->key('q');
  EXPECT_EQ(app_->finish().status, 0);
}

TEST_F(WatchWindowE2ETest, AResizeLaysTheRowsOutAgainAndEscapeCloses) {
  ASSERT_NO_FATAL_FAILURE(launch("60"));
  const Image wide = x_->settled(win_, [](const Image& img) { return !img.empty(); });
  const uint32_t background = wide.at(2, 2);
  const Rect middle_line{0, slot_rect(wide.width, 0).cy(), wide.width, slot_rect(wide.width, 0).cy() + 1};
  const int wide_right = wide.ink_right(middle_line, background);

  x_->resize(win_, 560, 480);
  const Rect narrow_line{0, middle_line.y1, 560, middle_line.y2};
  // The card ends as far from the right edge as it did.
  const auto laid_out = [&](const Image& img) {
    return img.width == 560 && img.height == 480 && img.width - img.ink_right(narrow_line, background) == wide.width - wide_right;
  };
  const Image narrow = x_->settled(win_, laid_out);
  ASSERT_EQ(narrow.width, 560);
  EXPECT_TRUE(laid_out(narrow)) << "the card ends at " << narrow.ink_right(narrow_line, background);
  EXPECT_GT(narrow.ink(slot_rect(narrow.width, 2), background), 0) << "the third row is drawn";

  x_->key(0xff1b);  // Escape
  EXPECT_EQ(app_->finish().status, 0);
}

TEST_F(WatchWindowE2ETest, TheWindowManagersCloseEndsTheRunWithStatus0) {
  ASSERT_NO_FATAL_FAILURE(launch("60"));
  x_->settled(win_);
  x_->close_request(win_);
  EXPECT_EQ(app_->finish().status, 0);
}

// The same while a read is stuck in the kernel (for 30 s): the run ends at once, not when
// the read returns.
TEST_F(WatchWindowE2ETest, ACloseWhileAReadIsStuckEndsTheRunAtOnce) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  root_.write("class/hwmon/hwmon1/name", "amdgpu\n");
  root_.write("class/hwmon/hwmon1/fan1_input", "800\n");
  ASSERT_NO_FATAL_FAILURE(
      launch("60", {"-t", "0.5"},
             vt_test::under_fuse_mounts({vt_test::fuse_hung_read(30, "800\n", root_.file("class/hwmon/hwmon1/fan1_input"))},
                                        {})));
  x_->settled(win_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // samples since the read hung
  const auto closed = std::chrono::steady_clock::now();
  x_->close_request(win_);
  while (!app_->ended() && std::chrono::steady_clock::now() - closed < std::chrono::seconds(4))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(app_->ended()) << "the run waited for the stuck read";
  EXPECT_EQ(app_->finish().status, 0);
}

// The largest channel difference between two pixels.
int distance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
  return most;
}

bool has_near(const Image& img, const Rect& r, uint32_t colour, int tolerance) {
  for (int y = r.y1; y < std::min(r.y2, img.height); ++y)
    for (int x = r.x1; x < std::min(r.x2, img.width); ++x)
      if (distance(img.at(x, y), colour) <= tolerance) return true;
  return false;
}

uint32_t pixel_of(NcColor c) { return rgb(c.r, c.g, c.b); }

struct ThemeCase {
  const char* theme;    // null for none
  const char* rounded;  // NACRE_ROUNDED, null to leave it unset
};

TEST_F(WatchWindowE2ETest, EveryThemeRoundedOrNotGivesAScreenshotAfterTheThirdSample) {
  std::vector<ThemeCase> cases = {{nullptr, nullptr}, {"nord", "0"}};
  for (const NcTheme& theme : kNcThemes) cases.push_back({theme.name, nullptr});
  for (const ThemeCase& c : cases) {
    const std::string name = std::string(c.theme != nullptr ? c.theme : "no theme") + (c.rounded ? ", not rounded" : "");
    SCOPED_TRACE(name);
    const std::string shot = root_.file("shot.png");
    std::vector<std::string> common = {"--screenshot", shot};
    if (c.theme != nullptr) common.insert(common.begin(), {"--theme", c.theme});
    EnvChanges env;
    if (c.rounded != nullptr) env["NACRE_ROUNDED"] = c.rounded;
    Ventolo run(server_.display(), watch_args(root_, "60", common), env);
    const vt_test::ProcessResult& r = run.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    Image img;
    std::string why;
    ASSERT_TRUE(read_png(shot, img, why)) << why;
    const NcTheme* theme = c.theme != nullptr ? nc_theme_find(c.theme) : nullptr;
    const uint32_t background = theme != nullptr ? pixel_of(theme->background) : rgb(255, 255, 255);
    EXPECT_EQ(img.at(2, img.height - 3), background);
    // Every fan is ok: its badge is in the theme's success colour (a gradient of it when rounded).
    const uint32_t ok = theme != nullptr ? pixel_of(theme->success) : rgb(30, 130, 60);
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(has_near(img, slot_rect(img.width, row), ok, 16)) << "row " << row;
    const uint32_t line = theme != nullptr ? pixel_of(theme->accent) : rgb(30, 100, 200);
    EXPECT_TRUE(has_near(img, slot_rect(img.width, 0), line, 0)) << "the speed's graph and scale";
    EXPECT_EQ(r.err, "screenshot written to " + shot + "\n");
  }
}

}  // namespace
}  // namespace vt_e2e
