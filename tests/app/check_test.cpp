// The fan check's rules and its plugin output, from hand-made records: ranges as the
// plugin guidelines define them, the status of every state, thresholds per fan, the
// expected count, and the status line with its performance data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/fan_records.h"
#include "app/formats/plugin.h"

namespace {

Range range(const std::string& text) {
  Range parsed;
  std::string reason;
  EXPECT_TRUE(parse_range(text, parsed, reason)) << text << ": " << reason;
  return parsed;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The guidelines' own examples, ends included, and the values on either side.
TEST(CheckRanges, AlertWhereTheGuidelinesSay) {
  const struct {
    const char* range;
    std::vector<double> alert;
    std::vector<double> quiet;
  } cases[] = {
      {"10", {-1, -0.5, 10.001, 11}, {0, 5, 10}},
      {"10:", {-5, 9.99}, {10, 11, 1e9}},
      {"~:10", {10.5, 11}, {-1e9, 0, 10}},
      {"10:20", {9, 9.999, 20.001, 21}, {10, 15, 20}},
      {"@10:20", {10, 15, 20}, {9, 21}},
      {"~:", {}, {-1e9, 0, 1e9}},
      {"@~:10", {-1e9, 10}, {10.5}},
      {"-10:-5", {-11, -4}, {-10, -7, -5}},
      {"0.5:1.5", {0.4, 1.6}, {0.5, 1, 1.5}},
      {"800:800", {799, 801}, {800}},
  };
  for (const auto& c : cases) {
    const Range r = range(c.range);
    for (double v : c.alert) EXPECT_TRUE(range_alerts(r, v)) << c.range << " at " << v;
    for (double v : c.quiet) EXPECT_FALSE(range_alerts(r, v)) << c.range << " at " << v;
  }
}

TEST(CheckRanges, RefusesWhatIsNotARange) {
  for (const char* text : {"", "@", ":", ":10", "abc", "10:5", "10:abc", "1e3", "0x10", "+5", "10.", ".5",
                           "nan", "inf", " 10", "10 ", "10:20:30", "~", "@@10", "5,6", "1,5"}) {
    Range r;
    std::string reason;
    EXPECT_FALSE(parse_range(text, r, reason)) << "'" << text << "'";
    EXPECT_FALSE(reason.empty()) << "'" << text << "'";
  }
}

// Every state against the status and the fan's own line it gives, under both
// --zero-rpm settings, with a warning threshold that a 0 RPM reading breaks.
TEST(CheckStates, EachStateHasItsStatusAndLine) {
  const struct {
    FanState state;
    ZeroRpm zero;
    PluginStatus status;
    const char* line;
  } cases[] = {
      {FanState::kOk, ZeroRpm::kAuto, PluginStatus::kOk, "[OK] nct6798:fan1: 700 RPM"},
      {FanState::kFault, ZeroRpm::kAuto, PluginStatus::kCritical, "[CRITICAL] nct6798:fan1: fault"},
      {FanState::kStalled, ZeroRpm::kAuto, PluginStatus::kCritical,
       "[CRITICAL] nct6798:fan1: 0 RPM, stalled (driven at 60 %)"},
      {FanState::kUnreadable, ZeroRpm::kAuto, PluginStatus::kUnknown,
       "[UNKNOWN] nct6798:fan1: unreadable: No such device or address"},
      {FanState::kTimeout, ZeroRpm::kAuto, PluginStatus::kUnknown,
       "[UNKNOWN] nct6798:fan1: timeout: no answer within 9.5 s"},
      {FanState::kAsleep, ZeroRpm::kAuto, PluginStatus::kOk,
       "[OK] nct6798:fan1: asleep (its device is suspended and was not woken)"},
      {FanState::kStopped, ZeroRpm::kAuto, PluginStatus::kOk, "[OK] nct6798:fan1: 0 RPM, stopped by its device"},
      {FanState::kStopped, ZeroRpm::kAlert, PluginStatus::kWarning,
       "[WARNING] nct6798:fan1: 0 RPM, stopped by its device (warning 300:)"},
      {FanState::kAsleep, ZeroRpm::kAlert, PluginStatus::kOk,
       "[OK] nct6798:fan1: asleep (its device is suspended and was not woken)"},
      {FanState::kIdle, ZeroRpm::kAuto, PluginStatus::kOk,
       "[OK] nct6798:fan1: 0 RPM, idle (nothing says it should turn, as on a header with no fan)"},
      {FanState::kIdle, ZeroRpm::kAlert, PluginStatus::kWarning,
       "[WARNING] nct6798:fan1: 0 RPM, idle (nothing says it should turn, as on a header with no fan) (warning 300:)"},
  };
  for (const auto& c : cases) {
    CheckRules rules;
    rules.all.warning = range("300:");
    rules.zero_rpm = c.zero;
    const CheckOutcome outcome = check_fans({in_state(board_fan(1, 700), c.state)}, rules);
    ASSERT_EQ(outcome.fans.size(), 1u);
    EXPECT_EQ(outcome.fans[0].status, c.status) << c.line;
    EXPECT_EQ(outcome.status, c.status) << c.line;
    const std::string text = plugin_output(outcome);
    EXPECT_EQ(text.substr(text.find('\n') + 1), std::string(c.line) + "\n");
    EXPECT_EQ(first_line(text).rfind(std::string("FANS ") + plugin_status_name(c.status) + " - ", 0), 0u) << text;
  }
}

// A stalled fan's duty in whole percents, full duty included.
TEST(CheckStates, AStalledFanSaysItsDuty) {
  const struct {
    double pwm;
    const char* line;
  } cases[] = {
      {128 / 255.0, "[CRITICAL] nct6798:fan3: 0 RPM, stalled (driven at 50 %)\n"},
      {1.0, "[CRITICAL] nct6798:fan3: 0 RPM, stalled (driven at 100 %)\n"},
  };
  for (const auto& c : cases) {
    FanRecord fan = full_duty_fan();
    fan.pwm = c.pwm;
    const std::string text = plugin_output(check_fans({fan}, {}));
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.line);
  }
}

// A raised alarm warns on its own, and never lowers a worse status.
TEST(CheckStates, AlarmWarnsAndAddsToWorse) {
  FanRecord alarmed = board_fan(1, 900);
  alarmed.alarm = true;
  FanRecord failed = in_state(board_fan(2, 0), FanState::kFault);
  failed.alarm = true;
  const CheckOutcome outcome = check_fans({alarmed, failed}, {});
  EXPECT_EQ(outcome.fans[0].status, PluginStatus::kWarning);
  EXPECT_EQ(outcome.fans[1].status, PluginStatus::kCritical);
  EXPECT_EQ(plugin_output(outcome),
            "FANS CRITICAL - nct6798:fan2 fault, alarm, nct6798:fan1 alarm - 2 fans, lowest nct6798:fan1 900 RPM"
            " | 'nct6798:fan1'=900;;;0 'nct6798:fan2'=U;;;0\n"
            "[WARNING] nct6798:fan1: 900 RPM, alarm raised\n"
            "[CRITICAL] nct6798:fan2: fault, alarm raised\n");
}

TEST(CheckStatus, WorstWinsInThePluginOrder) {
  const struct {
    PluginStatus a, b, worse;
  } cases[] = {
      {PluginStatus::kOk, PluginStatus::kUnknown, PluginStatus::kUnknown},
      {PluginStatus::kUnknown, PluginStatus::kWarning, PluginStatus::kWarning},
      {PluginStatus::kCritical, PluginStatus::kUnknown, PluginStatus::kCritical},
      {PluginStatus::kWarning, PluginStatus::kCritical, PluginStatus::kCritical},
      {PluginStatus::kOk, PluginStatus::kOk, PluginStatus::kOk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worse_status(c.a, c.b), c.worse);
    EXPECT_EQ(worse_status(c.b, c.a), c.worse);
  }
}

// A survey in which a chip did not answer is never OK, and a count it falls short of is a
// doubt: the missing fans may be on that chip. What is worse stays worse.
TEST(CheckStatus, AnIncompleteSurveyIsAtBestUnknown) {
  const std::vector<SurveyError> stuck = {{"/sys/class/hwmon/hwmon1", "no answer within 1.8 s"}};
  FanRecord failed = in_state(board_fan(2, 0), FanState::kFault);
  const struct {
    std::vector<FanRecord> fans;
    std::optional<int64_t> expect;
    bool complete;
    PluginStatus status;
    const char* status_line;
  } cases[] = {
      {{board_fan(1, 700)}, std::nullopt, false, PluginStatus::kUnknown,
       "FANS UNKNOWN - no answer from /sys/class/hwmon/hwmon1 - 1 fan, lowest nct6798:fan1 700 RPM"},
      {{board_fan(1, 700)}, 2, false, PluginStatus::kUnknown, "FANS UNKNOWN - 2 fans expected"},
      {{board_fan(1, 700)}, 2, true, PluginStatus::kCritical, "FANS CRITICAL - 2 fans expected"},
      {{board_fan(1, 700), failed}, std::nullopt, false, PluginStatus::kCritical, "FANS CRITICAL - nct6798:fan2 fault"},
  };
  for (const auto& c : cases) {
    CheckRules rules;
    rules.expect = c.expect;
    const CheckOutcome outcome = check_fans(c.fans, rules, stuck, c.complete);
    EXPECT_EQ(outcome.status, c.status) << c.status_line;
    EXPECT_EQ(first_line(plugin_output(outcome)).rfind(c.status_line, 0), 0u) << first_line(plugin_output(outcome));
  }
}

// The issue's example line, and a critical one that names the fans at fault first.
TEST(CheckOutput, StatusLineAndPerfdata) {
  std::vector<FanRecord> fans;
  for (const auto& [channel, rpm] : std::vector<std::pair<int, int>>{{1, 1450}, {2, 912}, {3, 1100}, {4, 1320}}) {
    fans.push_back(board_fan(channel, rpm));
  }
  fans[0].label = "CPU FAN";
  fans[0].max_rpm = 2200;
  CheckRules rules;
  rules.all.warning = range("800:");
  rules.all.critical = range("500:");
  EXPECT_EQ(plugin_output(check_fans(fans, rules)),
            "FANS OK - 4 fans, lowest nct6798:fan2 912 RPM | 'nct6798:fan1'=1450;800:;500:;0;2200 "
            "'nct6798:fan2'=912;800:;500:;0 'nct6798:fan3'=1100;800:;500:;0 'nct6798:fan4'=1320;800:;500:;0\n"
            "[OK] nct6798:fan1 (CPU FAN): 1450 RPM\n"
            "[OK] nct6798:fan2: 912 RPM\n"
            "[OK] nct6798:fan3: 1100 RPM\n"
            "[OK] nct6798:fan4: 1320 RPM\n");

  fans[1].rpm = 450;
  fans[3].rpm = 700;
  fans.push_back(in_state(board_fan(5, 0), FanState::kAsleep));
  fans.push_back(in_state(board_fan(6, 0), FanState::kTimeout));
  const CheckOutcome outcome = check_fans(fans, rules);
  EXPECT_EQ(outcome.status, PluginStatus::kCritical);
  EXPECT_EQ(first_line(plugin_output(outcome)),
            "FANS CRITICAL - nct6798:fan2 450 RPM (critical 500:), nct6798:fan4 700 RPM (warning 800:), "
            "nct6798:fan6 timeout - 6 fans, lowest nct6798:fan2 450 RPM | 'nct6798:fan1'=1450;800:;500:;0;2200 "
            "'nct6798:fan2'=450;800:;500:;0 'nct6798:fan3'=1100;800:;500:;0 'nct6798:fan4'=700;800:;500:;0 "
            "'nct6798:fan6'=U;800:;500:;0");
}

// Labels may hold anything; the output may not: "|" would start performance data, a
// newline a new line, and a quote in a perfdata label is doubled.
TEST(CheckOutput, HostileTextCannotBreakTheOutput) {
  std::vector<FanRecord> fans;
  int channel = 1;
  for (const std::string& label : kHostileLabels) {
    FanRecord fan = board_fan(channel++, 1000);
    fan.label = label;
    fans.push_back(fan);
  }
  // C1 controls (U+0080 to U+009F) act as ESC sequences do; the first character past
  // them is text.
  const struct {
    const char* label;
    const char* shown;
  } c1_texts[] = {
      {"csi \xc2\x9b" "31m e\xcc\x81", "(csi ?31m e\xcc\x81)"},  // U+009B, then an e with a combining accent
      {"first \xc2\x80 C1", "(first ? C1)"},
      {"last \xc2\x9f C1", "(last ? C1)"},
      {"no-break\xc2\xa0space", "(no-break\xc2\xa0space)"},  // U+00A0
  };
  for (const auto& c : c1_texts) {
    FanRecord fan = board_fan(channel++, 1000);
    fan.label = c.label;
    fans.push_back(fan);
  }
  FanRecord quoted = board_fan(channel, 1000);
  quoted.id = "it's|odd\n:fan1";
  fans.push_back(quoted);
  const std::string text = plugin_output(check_fans(fans, {}));
  size_t newlines = 0, pipes = 0;
  for (char c : text) {
    newlines += c == '\n';
    pipes += c == '|';
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << text;
  }
  EXPECT_EQ(newlines, fans.size() + 1);
  EXPECT_EQ(pipes, 1u);
  EXPECT_NE(text.find("'it''s?odd?:fan1'=1000;;;0"), std::string::npos) << text;
  EXPECT_NE(text.find("(lone \xef\xbf\xbd byte, cut \xef\xbf\xbd\xef\xbf\xbd short)"), std::string::npos) << text;
  for (const auto& c : c1_texts) EXPECT_NE(text.find(c.shown), std::string::npos) << c.shown << "\n" << text;
  EXPECT_EQ(perfdata_item("a b", "1", "", "5", "", ""), "'a b'=1;;5");
}

// Nagios rewrites every ';' of a plugin's text as ':', so none may stand there: not
// between the parts of the status line, not in a label or a reason. "unreadable; 2 fans"
// would read as two unreadable fans.
TEST(CheckOutput, NoSemicolonInTheText) {
  FanRecord labelled = board_fan(1, 900);
  labelled.label = "front; left";
  FanRecord unreadable = in_state(board_fan(2, std::nullopt), FanState::kUnreadable);
  unreadable.reason = "read; failed";
  CheckRules rules;
  rules.expect = 3;
  const std::string text = plugin_output(check_fans({labelled, unreadable}, rules));
  const std::string first = first_line(text);
  EXPECT_EQ(first.substr(0, first.find(" | ")),
            "FANS CRITICAL - nct6798:fan2 unreadable - 3 fans expected - 2 fans, lowest nct6798:fan1 900 RPM");
  const std::string rest = first.substr(0, first.find(" | ")) + text.substr(first.size());
  EXPECT_EQ(rest.find(';'), std::string::npos) << text;
  EXPECT_NE(text.find("(front? left)"), std::string::npos) << text;
}

// --dotless-labels: a writer that splits labels at dots (Icinga's Graphite writer) gets
// one metric per fan; the text keeps the ids as they are.
TEST(CheckOutput, DotlessLabelsForWritersThatSplitAtDots) {
  FanRecord card = board_fan(1, 2100);
  card.id = "amdgpu@0000:03:00.0:fan1";
  const CheckOutcome outcome = check_fans({card}, {});
  EXPECT_EQ(plugin_output(outcome, {.dotless_labels = true}),
            "FANS OK - 1 fan, lowest amdgpu@0000:03:00.0:fan1 2100 RPM | 'amdgpu@0000:03:00_0:fan1'=2100;;;0\n"
            "[OK] amdgpu@0000:03:00.0:fan1: 2100 RPM\n");
  EXPECT_NE(plugin_output(outcome).find("'amdgpu@0000:03:00.0:fan1'=2100;;;0"), std::string::npos);
}

// --fan rules by glob on id or label, the last matching one winning over earlier ones
// and over -w/-c; a fan no rule matches keeps -w/-c.
TEST(CheckRules, LastMatchingFanRuleWins) {
  CheckRules rules;
  rules.all.warning = range("1000:");
  rules.fan_rules.push_back({"nct6798:*", {range("600:"), range("300:")}});
  rules.fan_rules.push_back({"CPU*", {range("900:"), std::nullopt}});
  rules.fan_rules.push_back({"*:fan3", {std::nullopt, std::nullopt}});
  FanRecord cpu = board_fan(1, 800);
  cpu.label = "CPU FAN";
  FanRecord other = board_fan(2, 800);
  FanRecord third = board_fan(3, 800);
  third.label = "CPU OPT";
  FanRecord gpu = board_fan(1, 800);
  gpu.id = "amdgpu:fan1";
  const struct {
    FanRecord fan;
    const char* warning;
    const char* critical;
    PluginStatus status;
  } cases[] = {
      {cpu, "900:", "", PluginStatus::kWarning},      // label rule after the id rule
      {other, "600:", "300:", PluginStatus::kOk},     // the id rule only
      {third, "", "", PluginStatus::kOk},             // the last rule clears both
      {gpu, "1000:", "", PluginStatus::kWarning},     // no rule: -w/-c
  };
  for (const auto& c : cases) {
    const Thresholds t = thresholds_for(c.fan, rules);
    EXPECT_EQ(t.warning ? t.warning->text : "", c.warning) << c.fan.id;
    EXPECT_EQ(t.critical ? t.critical->text : "", c.critical) << c.fan.id;
    EXPECT_EQ(check_fans({c.fan}, rules).status, c.status) << c.fan.id;
  }
}

TEST(CheckRules, IncludeExcludeAndExpect) {
  std::vector<FanRecord> fans = {board_fan(1, 900), board_fan(2, 950), board_fan(3, 1000)};
  fans[2].label = "PUMP";
  const struct {
    std::vector<std::string> include, exclude;
    std::optional<int64_t> expect;
    PluginStatus status;
    const char* line;
  } cases[] = {
      {{}, {}, std::nullopt, PluginStatus::kOk, "FANS OK - 3 fans, lowest nct6798:fan1 900 RPM"},
      {{}, {"PUMP"}, 3, PluginStatus::kCritical,
       "FANS CRITICAL - 3 fans expected - 2 fans, lowest nct6798:fan1 900 RPM"},
      {{"*:fan2", "PU*"}, {}, 2, PluginStatus::kOk, "FANS OK - 2 fans, lowest nct6798:fan2 950 RPM"},
      {{"nothing*"}, {}, std::nullopt, PluginStatus::kUnknown,
       "FANS UNKNOWN - no fan matches --include and --exclude (3 fans found)"},
      {{"nothing*"}, {}, 0, PluginStatus::kOk, "FANS OK - 0 fans"},
      {{"nothing*"}, {}, 1, PluginStatus::kCritical, "FANS CRITICAL - 1 fan expected"},
  };
  for (const auto& c : cases) {
    CheckRules rules;
    rules.include = c.include;
    rules.exclude = c.exclude;
    rules.expect = c.expect;
    const CheckOutcome outcome = check_fans(fans, rules);
    EXPECT_EQ(outcome.status, c.status) << c.line;
    EXPECT_EQ(first_line(plugin_output(outcome)).substr(0, first_line(plugin_output(outcome)).find(" | ")), c.line);
  }
  const CheckOutcome none = check_fans({}, {}, {{"/sys/class/hwmon", "Permission denied"}});
  EXPECT_EQ(none.status, PluginStatus::kUnknown);
  EXPECT_EQ(plugin_output(none), "FANS UNKNOWN - no fan found (/sys/class/hwmon: Permission denied)\n");
}

}  // namespace
