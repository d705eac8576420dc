// The JSON document of the fan records, from hand-made records: exact escaping, and
// every document read back by a strict parser and the schema in docs/.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/fan_records.h"
#include "app/formats/json.h"
#include "app/formats/values.h"

namespace {

constexpr std::time_t kNoon = 1714564800;  // 2024-05-01T12:00:00Z

TEST(JsonFormat, StringsAreEscapedAndMadeUtf8) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x8c\x80", "\"caf\xc3\xa9 \xf0\x9f\x8c\x80\""},
      // One U+FFFD for each byte that is not part of a character.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

TEST(JsonFormat, DecimalsAreFixedPointWithoutLocale) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {54.0, 3, "54.0"},   {38.25, 3, "38.25"},   {41.5004, 3, "41.5"},  {38.2506, 3, "38.251"},
      {128 / 255.0, 3, "0.502"}, {-0.0001, 3, "0.0"}, {-12.5, 3, "-12.5"}, {1.0, 3, "1.0"},
      {0.0123456, 6, "0.012346"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_decimal(c.value, c.decimals), c.text) << c.value;
}

// Every hostile label, twice (labels repeat on real boards), in one document.
TEST(JsonFormat, HostileLabelsGiveAValidDocument) {
  std::vector<FanRecord> fans;
  int channel = 1;
  for (const std::string& label : kHostileLabels) {
    for (int copy = 0; copy < 2; ++copy) {
      FanRecord fan = board_fan(channel, 1000 + channel);
      ++channel;
      fan.label = label;
      fans.push_back(fan);
    }
  }
  std::vector<SurveyError> errors = {{"/sys/class/hwmon/hwmon9/fan1_input", "Input/output error \"\\\x01\xff"}};
  std::string canonical;
  const std::string json = fans_json(fans, errors, kNoon);
  ASSERT_EQ(strict_json_fault(json, &canonical), "") << json;
  EXPECT_NE(canonical.find(R"("label": "CPU \"FAN\" \\ 1")"), std::string::npos) << canonical;
  EXPECT_NE(canonical.find(R"("label": "nul\u0000byte")"), std::string::npos) << canonical;
  EXPECT_NE(canonical.find(R"("label": "lone \ufffd byte, cut \ufffd\ufffd short")"), std::string::npos) << canonical;
  EXPECT_NE(canonical.find(R"("label": "caf\u00e9 \ud83c\udf00 fan")"), std::string::npos) << canonical;
  EXPECT_NE(canonical.find(R"("reason": "Input/output error \"\\\u0001\ufffd")"), std::string::npos) << canonical;
  EXPECT_EQ(json.back(), '\n');

  // The same document as one line of a stream: a newline only at its end, and the same
  // JSON, hostile labels and all.
  const std::string line = fans_json_line(fans, errors, kNoon);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  std::string line_canonical;
  ASSERT_EQ(strict_json_fault(line, &line_canonical), "") << line;
  EXPECT_EQ(line_canonical, canonical);
  EXPECT_EQ(fans_json_line({}, {}, kNoon),
            "{\"schema\": \"ventolo.fans/2\", \"time\": \"2024-05-01T12:00:00Z\", \"fans\": [], \"errors\": []}\n");
}

TEST(JsonFormat, FullRecordKeepsTypes) {
  const FanRecord fan = fully_read_fan();
  const std::string json = fans_json({fan}, {}, kNoon);
  std::string canonical;
  ASSERT_EQ(strict_json_fault(json, &canonical), "") << json;
  const std::string expected =
      R"({"errors": [], "fans": [{"alarm": false, "channel": "fan2", "chip": "nct6798", )"
      R"("device": "platform/nct6775.656", "fan_enable": 1, "fault": false, "hwmon": "hwmon3", )"
      R"("id": "nct6798:fan2", "id_stable": true, "label": "CPU FAN", "max_rpm": 2200, "min_rpm": 300, )"
      R"("path": "/sys/class/hwmon/hwmon3/fan2_input", "pwm": 0.502, "pwm_enable": 5, "rpm": 912, )"
      R"("state": "ok", "target_rpm": 900, "temp_c": 41.5, "temp_label": "SYSTIN", "temp_sensor": "temp1", )"
      R"("zero_rpm": false}], )"
      R"("schema": "ventolo.fans/2", "time": "2024-05-01T12:00:00Z"})"
      "\n";
  EXPECT_EQ(canonical, expected);
}

// What a record does not have is not in the document, and a speed nobody read is null:
// a reader must never take a missing value for 0.
TEST(JsonFormat, AbsentAttributesAreLeftOut) {
  FanRecord fan = in_state(board_fan(3, std::nullopt), FanState::kUnreadable);
  fan.chip.clear();
  fan.device.clear();
  fan.id = "hwmon3:fan3";
  fan.id_stable = false;
  const std::string json = fans_json({fan}, {}, kNoon);
  std::string canonical;
  ASSERT_EQ(strict_json_fault(json, &canonical), "") << json;
  EXPECT_NE(canonical.find(R"({"channel": "fan3", "hwmon": "hwmon3", "id": "hwmon3:fan3", "id_stable": false, )"
                           R"("path": "/sys/class/hwmon/hwmon3/fan3_input", "reason": "No such device or address", )"
                           R"("rpm": null, "state": "unreadable"})"),
            std::string::npos)
      << canonical;
}

// A duty keeps three decimals, so that each of the 255 steps has its own, up to full.
TEST(JsonFormat, DutyKeepsThreeDecimalsUpToFull) {
  const struct {
    double pwm;
    const char* member;
  } cases[] = {
      {128 / 255.0, "\"pwm\": 0.502, "},
      {1 / 255.0, "\"pwm\": 0.004, "},
      {0.0, "\"pwm\": 0.0, "},
      {1.0, "\"pwm\": 1.0, "},
  };
  for (const auto& c : cases) {
    FanRecord fan = full_duty_fan();
    fan.pwm = c.pwm;
    const std::string json = fans_json({fan}, {}, kNoon);
    ASSERT_EQ(strict_json_fault(json), "") << json;
    EXPECT_NE(json.find(c.member), std::string::npos) << c.member << "\n" << json;
  }
}

// A value that is not a finite number, or a duty cycle outside 0..1, cannot be written
// as what the document promises; it is left out, and the document stays valid.
TEST(JsonFormat, NonFiniteAndOutOfRangeValuesAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf, -inf}) {
    FanRecord fan = board_fan(1, 800);
    fan.temp_c = bad;
    fan.pwm = bad;
    const std::string json = fans_json({fan}, {}, kNoon);
    ASSERT_EQ(strict_json_fault(json), "") << json;
    EXPECT_EQ(json.find("temp_c"), std::string::npos) << json;
    EXPECT_EQ(json.find("pwm"), std::string::npos) << json;
  }
  FanRecord over = board_fan(1, 800);
  over.pwm = 300 / 255.0;
  const std::string json = fans_json({over}, {}, kNoon);
  EXPECT_EQ(strict_json_fault(json), "") << json;
  EXPECT_EQ(json.find("pwm"), std::string::npos) << json;
}

TEST(JsonFormat, EveryStateValidates) {
  std::vector<FanRecord> fans;
  int channel = 1;
  for (const FanStateName& state : kFanStates) fans.push_back(in_state(board_fan(channel++, 700), state.state));
  const std::string json = fans_json(fans, {}, kNoon);
  EXPECT_EQ(strict_json_fault(json), "") << json;
  const std::string empty = fans_json({}, {}, kNoon);
  EXPECT_EQ(strict_json_fault(empty), "") << empty;
}

// The schema is no rubber stamp: documents that break the contract fail it.
TEST(JsonFormat, SchemaRejectsBrokenDocuments) {
  const std::string good = fans_json({board_fan(1, 900)}, {}, kNoon);
  ASSERT_EQ(strict_json_fault(good), "");
  const struct {
    const char* from;
    const char* to;
  } breaks[] = {
      {"\"rpm\": 900", "\"rpm\": 900.5"},        // a speed is an integer
      {"\"state\": \"ok\"", "\"state\": \"fine\""},  // states are a closed list
      {"\"rpm\": 900", "\"rpm\": null"},         // an ok fan has a speed
      {"\"id_stable\": true", "\"id_stable\": 1"},
      {"\"rpm\": 900", "\"rpm\": 900, \"extra\": 1"},
      {"\"rpm\": 900", "\"rpm\": 900, \"rpm\": 901"},  // duplicate key
      {"\"rpm\": 900", "\"rpm\": NaN"},
      {"\"schema\": \"ventolo.fans/2\"", "\"schema\": \"ventolo.fans/1\""},
      {"\"rpm\": 900", "\"rpm\": 900, \"temp_sensor\": \"temp1\""},  // a sensor without its reading
      {"\"state\": \"ok\"", "\"state\": \"idle\""},                   // idle is 0 RPM
      {"\"rpm\": 900", "\"rpm\": 0"},                                 // ok is a speed above 0
  };
  for (const auto& b : breaks) {
    std::string broken = good;
    broken.replace(broken.find(b.from), std::string(b.from).size(), b.to);
    EXPECT_NE(strict_json_fault(broken), "") << broken;
  }
}

}  // namespace
