// The guard's rules on hand-made histories: each condition where it must be raised and
// where it must not (an unused header, a card stopped on purpose, a fan allowed to stop,
// a fan that follows its duty), glitches, and how alerts start, end and are rationed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "app/fan_records.h"
#include "app/guard/rules.h"
#include "app/commands/survey_command.h"
#include "app/guard/watch_alerts.h"
#include "app/watch/terminal_view.h"

namespace {

constexpr float G = kWatchGap;

struct P {
  double t;
  float rpm;
  float duty = G;
  float temp = G;
  FanState state = FanState::kOk;
};

WatchFan fan_of(const std::vector<P>& points, int64_t max_rpm = 0) {
  WatchFan fan;
  fan.record = board_fan(2, 0);
  if (max_rpm > 0) fan.record.max_rpm = max_rpm;
  fan.id = fan.record.id;
  fan.ring = WatchRing(1000);
  for (const P& p : points) {
    WatchPoint point;
    point.time_s = p.t;
    point.rpm = p.rpm;
    point.duty = p.duty;
    point.temp_c = p.temp;
    point.state = p.state;
    fan.ring.push(point);
  }
  return fan;
}

// Points every 2 s from `from` to `to` (inclusive) of one kind.
std::vector<P> run(double from, double to, float rpm, float duty = G, float temp = G, FanState state = FanState::kOk) {
  std::vector<P> points;
  for (double t = from; t <= to + 1e-9; t += 2) points.push_back({t, rpm, duty, temp, state});
  return points;
}

std::vector<P> operator+(std::vector<P> a, const std::vector<P>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A little jitter, as a real tachometer has.
std::vector<P> jittering(double from, double to, float rpm, float duty = G, float temp = G) {
  std::vector<P> points = run(from, to, rpm, duty, temp);
  for (size_t i = 0; i < points.size(); ++i) points[i].rpm += static_cast<float>(i % 3) * 7.0f - 7.0f;
  return points;
}

std::string conditions(const std::vector<GuardFinding>& findings) {
  std::string names;
  for (const GuardFinding& f : findings) names += std::string(names.empty() ? "" : ",") + guard_condition_name(f.condition);
  return names;
}

TEST(GuardRules, EachConditionWhereItHoldsAndWhereItDoesNot) {
  FanSettings may_stop;
  may_stop.may_stop = true;
  FanSettings hot_limits;
  hot_limits.max_temp_c = 80;
  hot_limits.crit_temp_c = 95;
  const struct {
    const char* name;
    std::vector<P> points;
    FanSettings settings;
    bool turned_before;
    const char* expected;
  } cases[] = {
      {"stalls for 6 s after turning", jittering(0, 20, 1200, 0.5f) + run(22, 28, 0, 0.5f), {}, false, "stopped"},
      {"stalls for only 4 s", jittering(0, 20, 1200, 0.5f) + run(22, 26, 0, 0.5f), {}, false, ""},
      {"reads 0, the memory says it turned", run(0, 10, 0), {}, true, "stopped"},
      {"unused header: 0 and never turned", run(0, 60, 0, 0.45f, G, FanState::kStalled), {}, false, ""},
      {"zero-RPM card: stopped by its device", jittering(0, 10, 900) + run(12, 60, 0, G, G, FanState::kStopped), {}, true, ""},
      {"may stop: a pump on a timer", jittering(0, 10, 2400) + run(12, 60, 0), may_stop, true, ""},
      {"driver fault", run(0, 10, G, G, G, FanState::kFault), {}, false, "stopped"},
      {"unreadable samples do not end a stall", jittering(0, 10, 1200) + run(12, 14, 0) + run(16, 16, G, G, G, FanState::kUnreadable) + run(18, 18, 0), {}, false, "stopped"},
      {"frozen while the duty moved", run(0, 70, 1200) + std::vector<P>{{72, 1200, 0.3f}, {74, 1200, 0.6f}}, {}, false, "frozen"},
      {"frozen while the temperature moved", run(0, 30, 1350, 0.4f, 40) + run(32, 64, 1350, 0.4f, 47), {}, false, "frozen"},
      {"constant, but nothing moved", run(0, 80, 1200, 0.4f, 40), {}, false, ""},
      {"jitters while the duty moved", jittering(0, 40, 1200, 0.3f) + jittering(42, 80, 1200, 0.45f), {}, false, ""},
      {"ignores a duty step held 10 s", jittering(0, 20, 1000, 0.3f) + jittering(22, 34, 1020, 0.8f), {}, false, "duty"},
      {"follows a duty step", jittering(0, 20, 1000, 0.3f) + jittering(22, 34, 1600, 0.8f), {}, false, ""},
      {"a duty step too recent to judge", jittering(0, 20, 1000, 0.3f) + jittering(22, 28, 1020, 0.8f), {}, false, ""},
      {"a header at 0 whose duty moves", run(0, 20, 0, 0.3f) + run(22, 40, 0, 0.9f), {}, false, ""},
      {"hot at the file's limit", jittering(0, 10, 1200, G, 80), hot_limits, false, "hot"},
      {"below the file's limit", jittering(0, 10, 1200, G, 79.9f), hot_limits, false, ""},
  };
  GuardTimes times;
  for (const auto& c : cases) {
    const WatchFan fan = fan_of(c.points);
    EXPECT_EQ(conditions(guard_findings(fan, c.settings, c.turned_before, times)), c.expected) << c.name;
  }
}

TEST(GuardRules, LevelsAndDetailsSayWhatHappened) {
  GuardTimes times;
  FanSettings hot_limits;
  hot_limits.max_temp_c = 80;
  hot_limits.crit_temp_c = 95;
  std::vector<GuardFinding> found = guard_findings(fan_of(jittering(0, 20, 1200, 0.5f) + run(22, 28, 0, 0.5f)), {}, false, times);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, GuardLevel::kFailure);
  EXPECT_EQ(found[0].detail, "0 RPM for 6 s, driven at 50 %");
  found = guard_findings(fan_of(jittering(0, 10, 1200, G, 96)), hot_limits, false, times);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, GuardLevel::kFailure);
  EXPECT_EQ(found[0].detail, "96.0 \xC2\xB0""C, at or above its critical 95.0 \xC2\xB0""C");
  // Without the file's limits, the driver's tempN_max and tempN_crit hold.
  WatchFan driver = fan_of(jittering(0, 10, 1200, G, 91));
  driver.record.temp_max_c = 90;
  driver.record.temp_crit_c = 105;
  found = guard_findings(driver, {}, false, times);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, GuardLevel::kWarning);
  EXPECT_EQ(found[0].detail, "91.0 \xC2\xB0""C, at or above the driver's limit 90.0 \xC2\xB0""C");
  driver.record.temp_max_c = 0;  // a limit nobody set
  EXPECT_TRUE(guard_findings(driver, {}, false, times).empty());
  times.stall_s = 10;  // the file's stall time
  EXPECT_TRUE(guard_findings(fan_of(jittering(0, 20, 1200) + run(22, 28, 0)), {}, false, times).empty());
}

TEST(GuardRules, GlitchesAreLeftOutAndCounted) {
  // A fan at 1200 whose tachometer throws 60000 now and then: no freeze broken, no speed.
  std::vector<P> points = run(0, 70, 1200) + std::vector<P>{{72, 1200, 0.3f}, {74, 1200, 0.6f}};
  points[10].rpm = 60000;
  points[20].rpm = 5000;  // above twice its fanK_max of 2000
  const WatchFan fan = fan_of(points, 2000);
  EXPECT_EQ(conditions(guard_findings(fan, {}, false, GuardTimes{})), "frozen");

  GuardState state;
  WatchHistory history;
  WatchFan growing = fan_of({}, 2000);
  for (const P& p : points) {
    history.fans.clear();
    WatchPoint point;
    point.time_s = p.t;
    point.rpm = p.rpm;
    growing.ring.push(point);
    history.fans.push_back(growing);
    guard_step(state, history, {}, {}, GuardTimes{}, p.t);
    guard_step(state, history, {}, {}, GuardTimes{}, p.t + 1);  // the same point again counts once
  }
  EXPECT_EQ(state.glitches[growing.id], 2u);
}

// A fan that stalls, turns, stalls again: one alert while the gaps are shorter than the
// hysteresis; after a resolution, a new stall within 10 minutes shows but notifies no one,
// and one after them notifies again.
TEST(GuardRules, AlertsStartEndAndAreRationed) {
  const GuardTimes times;
  GuardState state;
  WatchHistory history;
  history.fans.push_back(fan_of({}));
  history.fans.back().record.label = "CPU FAN";
  std::vector<std::string> log;
  const auto feed = [&](const std::vector<P>& points) {
    for (const P& p : points) {
      WatchPoint point;
      point.time_s = p.t;
      point.rpm = p.rpm;
      history.fans.back().ring.push(point);
      for (const GuardEvent& e : guard_step(state, history, {}, {}, times, p.t)) {
        log.push_back(std::to_string(static_cast<int>(p.t)) +
                      (e.kind == GuardEvent::Kind::kRaised ? " raised " : " resolved ") + e.alert.label + " " +
                      guard_condition_name(e.alert.condition) + (e.alert.notify ? " notify" : ""));
      }
    }
  };
  feed(jittering(0, 20, 1200) + run(22, 30, 0));
  feed(jittering(32, 36, 1200) + run(38, 44, 0));  // turns for 6 s: less than the hysteresis
  feed(jittering(46, 60, 1200));                   // clear from 46: resolved at 56
  feed(run(62, 70, 0) + jittering(72, 90, 1200));  // again within 10 minutes
  feed(run(700, 708, 0));                          // and after them
  EXPECT_EQ(log, (std::vector<std::string>{
                     "28 raised CPU FAN stopped notify",
                     "56 resolved CPU FAN stopped notify",
                     "68 raised CPU FAN stopped",
                     "82 resolved CPU FAN stopped",
                     "706 raised CPU FAN stopped notify",
                 }));
  ASSERT_EQ(state.active.size(), 1u);
  EXPECT_EQ(state.active[0].detail, "0 RPM for 8 s");
}

// The file's label names the alert, and a hidden fan raises none.
TEST(GuardRules, TheFileNamesAlertsAndHidesFans) {
  FanConfig config;
  std::string reason;
  ASSERT_TRUE(read_fan_config_text("[fan.\"nct6798:fan2\"]\nlabel = \"Pump\"\n", "fans.toml", config, reason)) << reason;
  WatchHistory history;
  history.fans.push_back(fan_of(jittering(0, 20, 1200) + run(22, 30, 0)));
  const auto settings_of = [&] { return GuardSettings{{history.fans[0].id, settings_for(config, history.fans[0].record)}}; };
  GuardState state;
  std::vector<GuardEvent> events = guard_step(state, history, settings_of(), {}, GuardTimes{}, 30);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].alert.label, "Pump");
  EXPECT_EQ(events[0].alert.rpm, 0);

  ASSERT_TRUE(read_fan_config_text("[fan.\"Pump\"]\nhide = true\n", "fans.toml", config, reason)) << reason;
  GuardState fresh;
  history.fans[0].record.label = "Pump";
  EXPECT_TRUE(guard_step(fresh, history, settings_of(), {}, GuardTimes{}, 30).empty());
}

}  // namespace

namespace {

// The watch's engine with the guard as its judge, on a tree whose fan stops: the history
// holds the alert's line while it lasts, and the terminal view shows it above the fans.
TEST(GuardOnTheWatch, TheHistoryHoldsWhatLastsAndTheTerminalShowsIt) {
  const vt_test::TempDir tree;
  tree.write("class/hwmon/hwmon0/name", "nct6798\n");
  tree.write("class/hwmon/hwmon0/fan1_input", "1100\n");
  tree.write("class/hwmon/hwmon0/fan1_label", "CPU\n");
  // A pump the file selects by the driver's label it renames, and an empty header.
  tree.write("class/hwmon/hwmon0/fan2_input", "900\n");
  tree.write("class/hwmon/hwmon0/fan2_label", "PUMP\n");
  tree.write("class/hwmon/hwmon0/fan3_input", "0\n");
  WatchSettings settings;
  settings.sysfs_root = tree.path();
  settings.interval_s = 0.1;
  settings.deadline_s = 1;
  FanConfig config;
  std::string reason;
  ASSERT_TRUE(read_fan_config_text("[guard]\nstall_seconds = 0.3\n[fan.\"CPU\"]\nlabel = \"Processor\"\n"
                                   "[fan.\"PUMP\"]\nlabel = \"Pump\"\nmay_stop = true\n[fan.\"nct6798:fan3\"]\nhide = true\n",
                                   "fans.toml", config, reason))
      << reason;
  WatchEngineHandle engine = watch_create(settings);
  guard_watch(*engine, config, {});
  ASSERT_TRUE(watch_start(*engine, reason)) << reason;
  const auto alerts_after = [&](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return watch_history_copy(*engine).alerts;
  };
  EXPECT_TRUE(alerts_after(0.4).empty());
  tree.write("class/hwmon/hwmon0/fan1_input", "0\n");
  tree.write("class/hwmon/hwmon0/fan2_input", "0\n");  // allowed to stop, under either name
  std::vector<std::string> alerts = alerts_after(1.0);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].substr(0, 54), "critical: Processor (nct6798:fan1) stopped: 0 RPM for ");

  const WatchHistory history = watch_history_copy(*engine);
  TerminalLook look;
  look.colour = false;
  const std::string frame = watch_terminal_frame(history, settings, look, 0, -1);
  const size_t banner = frame.find("critical: Processor (nct6798:fan1) stopped");
  EXPECT_NE(banner, std::string::npos) << frame;
  // Above the fan's own line, which shows the file's name too.
  EXPECT_LT(banner, frame.find("Processor", banner + 40)) << frame;
  EXPECT_EQ(history.fans[0].record.label, "Processor");
  ASSERT_EQ(history.fans.size(), 2u);  // the hidden header is in no history
  EXPECT_EQ(history.fans[1].record.label, "Pump");
  watch_stop(*engine);
}

}  // namespace

namespace {

// A full survey gives the driver's limits of the temperature it reports.
TEST(GuardOnTheWatch, TheSurveyReadsTheDriversTemperatureLimits) {
  const vt_test::TempDir tree;
  tree.write("class/hwmon/hwmon0/name", "nct6798\n");
  tree.write("class/hwmon/hwmon0/fan1_input", "1100\n");
  tree.write("class/hwmon/hwmon0/temp1_input", "45500\n");
  tree.write("class/hwmon/hwmon0/temp1_max", "80000\n");
  tree.write("class/hwmon/hwmon0/temp1_crit", "100000\n");
  tree.write("class/hwmon/hwmon0/temp2_max", "70000\n");  // another sensor's limit
  SurveySettings settings;
  settings.sysfs_root = tree.path();
  const FanSurvey survey = run_command_survey(settings);
  ASSERT_EQ(survey.fans.size(), 1u);
  EXPECT_EQ(survey.fans[0].temp_c, 45.5);
  EXPECT_EQ(survey.fans[0].temp_max_c, 80);
  EXPECT_EQ(survey.fans[0].temp_crit_c, 100);
}

}  // namespace
