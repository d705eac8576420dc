// The Prometheus exposition of the fan records, from hand-made records: escaping, the
// layout the format requires, the state series, and promtool's verdict on every output.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/fan_records.h"
#include "app/formats/prometheus.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The family a line belongs to: the name after "# HELP "/"# TYPE ", or before "{" or " ".
std::string family_of(const std::string& line) {
  std::string name = line;
  if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) name = line.substr(7);
  return name.substr(0, name.find_first_of("{ "));
}

// Record sets that cover every optional attribute, every state and every hostile label.
std::vector<std::vector<FanRecord>> record_sets() {
  std::vector<std::vector<FanRecord>> sets;
  sets.push_back({});
  FanRecord full = fully_read_fan();
  full.alarm = true;
  sets.push_back({full, board_fan(10, 0)});
  std::vector<FanRecord> states;
  int channel = 1;
  for (const FanStateName& state : kFanStates) states.push_back(in_state(board_fan(channel++, 640), state.state));
  sets.push_back(states);
  std::vector<FanRecord> hostile;
  for (const std::string& label : kHostileLabels) {
    FanRecord fan = board_fan(channel++, 1200);
    fan.label = label;
    fan.chip = label;  // chip names come from a file too
    hostile.push_back(fan);
  }
  sets.push_back(hostile);
  return sets;
}

TEST(PrometheusFormat, LabelValuesAndHelpAreEscaped) {
  const struct {
    std::string text;
    std::string escaped;
  } labels[] = {
      {"CPU \"FAN\"", "CPU \\\"FAN\\\""},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"tab\tcr\r", "tab\tcr\r"},  // the format escapes only the three
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff\xe2\x82", "bad \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : labels) EXPECT_EQ(prometheus_label_value(c.text), c.escaped) << c.escaped;
  EXPECT_EQ(prometheus_help_text("a \\ \"b\"\nc"), "a \\\\ \"b\"\\nc");
}

// The layout readers depend on: HELP then TYPE once per family before its samples, the
// samples of a family together, every fan series with its six labels, no timestamp,
// nothing that claims node_exporter's own names, and a final newline.
TEST(PrometheusFormat, FamiliesAreWholeAndLabelled) {
  for (const std::vector<FanRecord>& fans : record_sets()) {
    const std::string text = fans_prometheus(fans, {0.0125, true});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::set<std::string> finished;
    std::string current;
    std::map<std::string, int> help, type;
    for (const std::string& line : lines_of(text)) {
      const std::string family = family_of(line);
      EXPECT_EQ(family.rfind("ventolo_", 0), 0u) << line;
      if (family != current) {
        EXPECT_EQ(finished.count(family), 0u) << "family split: " << line;
        if (!current.empty()) finished.insert(current);
        current = family;
        EXPECT_EQ(line.rfind("# HELP ", 0), 0u) << "a family starts with its HELP: " << line;
      }
      if (line.rfind("# HELP ", 0) == 0) {
        ++help[family];
        continue;
      }
      if (line.rfind("# TYPE ", 0) == 0) {
        ++type[family];
        EXPECT_EQ(line, "# TYPE " + family + " gauge");
        continue;
      }
      EXPECT_EQ(type[family], 1) << "sample before TYPE: " << line;
      // name{labels} value: after the closing brace exactly one field, so no timestamp.
      const size_t close = line.rfind('}');
      const std::string tail = close == std::string::npos ? line.substr(line.find(' ')) : line.substr(close + 1);
      EXPECT_EQ(tail.find(' ', 1), std::string::npos) << line;
      if (family.rfind("ventolo_fan_", 0) == 0) {
        for (const char* label : {"{id=\"", ",chip=\"", ",chip_name=\"", ",device=\"", ",fan=\"", ",label=\""})
          EXPECT_NE(line.find(label), std::string::npos) << line;
      }
    }
    for (const auto& [family, count] : help) EXPECT_EQ(count, 1) << family;
    for (const auto& [family, count] : type) EXPECT_EQ(count, 1) << family;
  }
}

TEST(PrometheusFormat, PromtoolFindsNothing) {
  if (const std::string why = promtool_unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const std::vector<FanRecord>& fans : record_sets()) {
    for (const bool success : {true, false}) {
      const std::string text = fans_prometheus(fans, {0.25, success});
      const vt_test::ProcessResult r = promtool_check(text);
      EXPECT_EQ(r.status, 0) << r.err << r.out << text;
      EXPECT_EQ(r.out + r.err, "") << text;
    }
  }
}

// One series per state, 1 on the fan's own and 0 on the others, so that a rule can test
// for a state without knowing which states exist.
TEST(PrometheusFormat, StateSeriesMarkTheFansState) {
  const std::string text = fans_prometheus({in_state(board_fan(4, 0), FanState::kStalled)}, {0.1, true});
  const std::string labels =
      R"(id="nct6798:fan4",chip="platform_nct6775_656",chip_name="nct6798",device="platform/nct6775.656",)"
      R"(fan="fan4",label="")";
  for (const FanStateName& state : kFanStates) {
    const std::string line = "ventolo_fan_state{" + labels + ",state=\"" + state.name + "\"} " +
                             (state.state == FanState::kStalled ? "1" : "0") + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_NE(text.find("ventolo_fan_rpm{" + labels + "} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ventolo_fan_pwm_ratio{" + labels + "} 0.6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ventolo_fan_pwm_enable{" + labels + "} 1\n"), std::string::npos) << text;
}

// The chip label is node_exporter's key for the chip, made the way its hwmon collector
// makes it, so that `on (instance, chip)` joins ventolo's series to node_hwmon_*.
TEST(PrometheusFormat, ChipLabelIsNodeExportersKey) {
  const struct {
    const char* device;
    const char* chip;
    const char* hwmon;
    const char* key;
  } cases[] = {
      {"platform/nct6775.656", "nct6798", "hwmon3", "platform_nct6775_656"},
      {"pci0000:00/0000:00:01.0/0000:02:00.0/0000:03:00.0", "amdgpu", "hwmon4", "0000:02:00_0_0000:03:00_0"},
      {"pci0000:00/0000:00:01.0/0000:03:00.0", "amdgpu", "hwmon4", "0000:00:01_0_0000:03:00_0"},
      {"platform/dell_smm_hwmon", "dell_smm", "hwmon5", "platform_dell_smm_hwmon"},
      {"pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/0003:1E71:2006.0001", "nzxtsmart2", "hwmon6",
       "1_3:1_0_0003:1e71:2006_0001"},
      {"LNXSYSTM:00", "acpitz", "hwmon0", "devices_lnxsystm:00"},  // directly below /sys/devices
      {"/elsewhere/Odd-Dev.1", "x", "hwmon2", "elsewhere_odd_dev_1"},
      {"", "thinkpad", "hwmon7", "thinkpad"},                      // no device link
      {"", "BAT0", "hwmon8", "bat0"},
      {"", "__we\"ird chip\x01\xff", "hwmon9", "we_ird_chip"},
      {"", "", "hwmon10", "hwmon10"},
      {"", "---", "hwmon11", "hwmon11"},  // nothing left of the name once cleaned
      {"platform/caf\xc3\xa9", "x", "hwmon1", "platform_caf"},
  };
  for (const auto& c : cases) {
    FanRecord fan = board_fan(1, 900);
    fan.device = c.device;
    fan.chip = c.chip;
    fan.hwmon = c.hwmon;
    EXPECT_EQ(prometheus_chip_key(fan), c.key) << c.device << " " << c.chip;
  }
}

// The temperature the report gives, with the sensor it came from; the speed control
// mode, the channel's enable and the zero-RPM mode as the JSON has them; and how many
// fans there are, 0 included, so that absent() and a count rule work.
TEST(PrometheusFormat, TemperatureModesAndCount) {
  const std::string text = fans_prometheus({fully_read_fan(), board_fan(3, 700)}, {0.1, true});
  const std::string labels =
      R"(id="nct6798:fan2",chip="platform_nct6775_656",chip_name="nct6798",device="platform/nct6775.656",)"
      R"(fan="fan2",label="CPU FAN")";
  for (const std::string& line : {
           "ventolo_fan_temp_celsius{" + labels + R"(,sensor="temp1",sensor_label="SYSTIN"} 41.5)",
           "ventolo_fan_pwm_enable{" + labels + "} 5",
           "ventolo_fan_enable{" + labels + "} 1",
           "ventolo_fan_zero_rpm{" + labels + "} 0",
           std::string("ventolo_fans 2"),
       }) {
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("ventolo_fan_temp_celsius{id=\"nct6798:fan3\""), std::string::npos) << text;
  EXPECT_NE(fans_prometheus({}, {0.1, true}).find("\nventolo_fans 0\n"), std::string::npos);
}

// Each value in its one fixed form: a duty keeps three decimals (a step of 255 from its
// neighbours) up to full, and a duration is never below 0, whatever the clock said.
TEST(PrometheusFormat, ValuesInTheirFixedForm) {
  const std::string labels =
      R"(id="nct6798:fan3",chip="platform_nct6775_656",chip_name="nct6798",device="platform/nct6775.656",)"
      R"(fan="fan3",label="")";
  FanRecord half = full_duty_fan();
  half.pwm = 128 / 255.0;
  FanRecord lowest = full_duty_fan();
  lowest.pwm = 1 / 255.0;
  const struct {
    const char* what;
    FanRecord fan;
    SurveyFacts facts;
    std::string line;
  } cases[] = {
      {"duty 128 of 255", half, {0.1, true}, "ventolo_fan_pwm_ratio{" + labels + "} 0.502"},
      {"duty 1 of 255", lowest, {0.1, true}, "ventolo_fan_pwm_ratio{" + labels + "} 0.004"},
      {"full duty", full_duty_fan(), {0.1, true}, "ventolo_fan_pwm_ratio{" + labels + "} 1.0"},
      {"a survey of 12.5 ms", half, {0.0125, true}, "ventolo_survey_duration_seconds 0.0125"},
      {"a clock that went back", half, {-1, true}, "ventolo_survey_duration_seconds 0.0"},
  };
  for (const auto& c : cases) {
    const std::string text = fans_prometheus({c.fan}, c.facts);
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << c.what << ": " << c.line << "\n" << text;
  }
}

// A fan without a reading has no rpm sample (its state says why), and a family no fan
// has a value for is left out whole; the survey's own families are always there.
TEST(PrometheusFormat, MissingValuesLeaveNoSample) {
  const std::string text = fans_prometheus({in_state(board_fan(1, 0), FanState::kFault)}, {0.5, false});
  EXPECT_EQ(text.find("ventolo_fan_rpm"), std::string::npos) << text;
  EXPECT_EQ(text.find("ventolo_fan_target_rpm"), std::string::npos) << text;
  EXPECT_NE(text.find("ventolo_fan_fault{id=\"nct6798:fan1\""), std::string::npos) << text;
  EXPECT_NE(text.find("\nventolo_survey_duration_seconds 0.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nventolo_survey_success 0\n"), std::string::npos) << text;
  const std::string none = fans_prometheus({}, {0.001, true});
  EXPECT_EQ(none.find("ventolo_fan_"), std::string::npos) << none;
  EXPECT_NE(none.find("\nventolo_survey_success 1\n"), std::string::npos) << none;
}

}  // namespace
