// The window while a sensor hangs: the real binary in a private mount namespace whose
// fixture has one fan input that a FUSE file keeps in a read for 30 s. Read fans must
// not freeze the window: keys and clicks are answered at once meanwhile, the report
// comes at the survey's deadline with that fan timed out, and a later survey does not
// wait for the stuck read again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr xcb_keysym_t kDown = 0xff54;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class WindowSurveyTest : public WindowTest {
 protected:
  // Seconds until `area` of the window first differs from `before` (not waiting for it
  // to settle: the first answer is what a person sees), or a negative number when it
  // does not within `timeout_s`; the image that showed it in `now`.
  double until_changed(const Rect& area, const Image& before, double timeout_s, Image& now) {
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < timeout_s) {
      now = x_->image(win_);
      if (!now.empty() && now.crop(area) != before.crop(area)) return seconds_since(start);
    }
    return -1;
  }
};

TEST_F(WindowSurveyTest, AHangingSensorNeitherFreezesTheWindowNorHoldsBackTheReport) {
  if (std::string why = vt_test::private_mount_unavailable("/sys/class"); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  vt_test::TempDir fixture;
  fixture.write("hwmon/hwmon0/fan1_input", "1450\n");
  fixture.write("hwmon/hwmon0/fan1_label", "cpu_fan\n");
  fixture.write("hwmon/hwmon1/fan1_input", "placeholder for a read that sleeps\n");
  fixture.write("hwmon/hwmon1/fan1_label", "stuck fan\n");
  const std::vector<std::string> hanging =
      vt_test::under_fuse_mounts({vt_test::fuse_slow_read(30, "1200\n", "/sys/class/hwmon/hwmon1/fan1_input")}, {});
  ASSERT_NO_FATAL_FAILURE(launch({}, {}, fixture.path(), {}, {}, hanging));

  // A click into the report view and a key there, answered when the caret moves. Timed
  // first while nothing hangs: reading the window back takes this machine's time too (a
  // sanitizer build, a loaded machine), and only what a hanging sensor adds is the window's.
  Image now;
  Image before = x_->image(win_);
  const auto answers = [&](double& click_s, double& key_s) {
    before = x_->image(win_);
    x_->click(win_, 60, kView.y1 + 20);
    click_s = until_changed(kView, before, 2, now);
    before = now;
    x_->key(kDown);
    key_s = until_changed(kView, before, 2, now);
  };
  double click_idle = 0, key_idle = 0;
  answers(click_idle, key_idle);
  ASSERT_GE(click_idle, 0) << "the click into the view was not answered even with nothing running";
  ASSERT_GE(key_idle, 0) << "the key was not answered even with nothing running";

  const Clock::time_point clicked = Clock::now();
  click(kReadButton);
  // While the survey waits on the sensor, both are answered within 200 ms of that, and
  // the status line still shows the launch's text.
  double click_answered = 0, key_answered = 0;
  answers(click_answered, key_answered);
  std::printf("answered: click %.3f s, key %.3f s (with nothing running: %.3f s, %.3f s)\n", click_answered,
              key_answered, click_idle, key_idle);
  EXPECT_GE(click_answered, 0) << "the click into the view was not answered";
  EXPECT_LT(click_answered, click_idle + 0.2);
  EXPECT_GE(key_answered, 0) << "the key was not answered";
  EXPECT_LT(key_answered, key_idle + 0.2);
  EXPECT_EQ(now.crop(kStatus), frame_.crop(kStatus)) << "the survey ended before the sensor answered";
  EXPECT_LT(seconds_since(clicked), 4) << "the window's answers came too late to tell anything";

  // The report comes at the deadline: the status line changes then.
  ASSERT_GE(until_changed(kStatus, frame_, 10, now), 0) << "the report never came";
  const double report_after = seconds_since(clicked);
  EXPECT_GT(report_after, 4.5) << "the survey did not wait for its deadline";
  EXPECT_LT(report_after, 6.5) << "the report came long after the survey's deadline";

  // The stuck read has not returned, and a later survey knows it: the self-test's
  // status comes at once, not at another deadline.
  before = now;
  const Clock::time_point again = Clock::now();
  click(kSelftestButton);
  EXPECT_GE(until_changed(kStatus, before, 10, now), 0);
  EXPECT_LT(seconds_since(again), 1.5) << "the second survey waited for the stuck read";

  const vt_test::ProcessResult& r = close_window();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string read_report =
      "fan cpu_fan                   1450 RPM   /sys/class/hwmon/hwmon0/fan1_input  \n";
  const std::string stuck_line = "fan stuck fan                  timeout   /sys/class/hwmon/hwmon1/fan1_input  \n";
  EXPECT_NE(r.out.find(read_report), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(stuck_line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 fan(s) found\nselftest: ok (2 fans, graceful when absent)\n"), std::string::npos) << r.out;
}

// A close request while a survey waits on a sensor that never answers (a hung driver, no
// signal frees the read): the window goes at once, not at the survey's deadline, and the
// program itself ends then with the close's status, not when the read returns.
TEST_F(WindowSurveyTest, ACloseWhileASensorHangsTakesTheWindowAwayAtOnce) {
  if (std::string why = vt_test::private_mount_unavailable("/sys/class"); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  vt_test::TempDir fixture;
  fixture.write("hwmon/hwmon0/fan1_input", "1450\n");
  fixture.write("hwmon/hwmon1/fan1_input", "placeholder for a read that hangs\n");
  const std::vector<std::string> hanging =
      vt_test::under_fuse_mounts({vt_test::fuse_hung_read(30, "1200\n", "/sys/class/hwmon/hwmon1/fan1_input")}, {});
  ASSERT_NO_FATAL_FAILURE(launch({}, {}, fixture.path(), {}, {}, hanging));
  click(kReadButton);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the survey is in the read
  const Clock::time_point closed = Clock::now();
  x_->close_request(win_);
  while (x_->window_exists(win_) && seconds_since(closed) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double gone_after = seconds_since(closed);
  std::printf("the window went %.3f s after the close request\n", gone_after);
  EXPECT_FALSE(x_->window_exists(win_));
  EXPECT_LT(gone_after, 1.5) << "the window waited for the survey";
  // The read is stuck for 30 s and the survey's deadline is 5 s away: an end within a
  // few seconds is neither.
  while (!app_->ended() && seconds_since(closed) < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(app_->ended()) << "the process waited for the stuck read";
  const vt_test::ProcessResult& r = app_->finish();
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace vt_e2e
