// The user's file of fans: what each key does to a fan, how sections and files stack,
// and a fault for every way a file can be wrong, each with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/fan_config.h"
#include "app/fan_records.h"
#include "app/formats/plugin.h"

namespace {

using vt_test::ScopedEnv;
using vt_test::TempDir;

FanConfig config_of(const std::string& text) {
  FanConfig config;
  std::string reason;
  EXPECT_TRUE(read_fan_config_text(text, "fans.toml", config, reason)) << reason;
  return config;
}

FanRecord labelled(int channel, int64_t rpm, const std::string& label) {
  FanRecord fan = board_fan(channel, rpm);
  fan.label = label;
  return fan;
}

constexpr const char* kDesktop = R"(
# A desktop with a pump on a timer and a card that stops its fans when cool.
[machine]
expect = ["nct6798:fan1", "Pump"]

[guard]
stall_seconds = 8

[fan."nct6798:fan1"]
label = "CPU"
min_rpm = 400
critical = "200:"

[fan."PUMP*"]
label = "Pump"
may_stop = true

[fan."amdgpu*"]
may_stop = true
max_temp_c = 85

[fan."nct6798:fan5"]
hide = true
)";

TEST(FanConfig, SectionsChooseByIdOrGlobOnIdOrLabel) {
  const FanConfig config = config_of(kDesktop);
  EXPECT_EQ(config.stall_seconds, 8);
  EXPECT_EQ(config.expect_fans, (std::vector<std::string>{"nct6798:fan1", "Pump"}));

  const FanSettings cpu = settings_for(config, board_fan(1, 900));
  EXPECT_EQ(cpu.label, "CPU");
  EXPECT_EQ(cpu.min_rpm, 400);
  ASSERT_TRUE(cpu.thresholds.critical);
  EXPECT_EQ(cpu.thresholds.critical->text, "200:");
  EXPECT_FALSE(cpu.may_stop);

  const FanSettings pump = settings_for(config, labelled(2, 0, "PUMP FAN"));
  EXPECT_EQ(pump.label, "Pump");
  EXPECT_TRUE(pump.may_stop);

  FanRecord card = board_fan(1, 0);
  card.id = "amdgpu@0000:03:00.0:fan1";
  const FanSettings gpu = settings_for(config, card);
  EXPECT_TRUE(gpu.may_stop);
  EXPECT_EQ(gpu.max_temp_c, 85);
  EXPECT_FALSE(gpu.label);

  EXPECT_TRUE(settings_for(config, board_fan(5, 1)).hide);
  const FanSettings other = settings_for(config, board_fan(3, 700));
  EXPECT_FALSE(other.label || other.hide || other.may_stop || other.min_rpm);
}

TEST(FanConfig, LaterSectionsAndFilesWinKeyByKey) {
  FanConfig config = config_of("[fan.\"nct6798:*\"]\nlabel = \"board\"\nmin_rpm = 300\nmay_stop = true\n");
  std::string reason;
  ASSERT_TRUE(read_fan_config_text("[fan.\"nct6798:fan2\"]\nlabel = \"CPU\"\nmay_stop = false\n", "user.toml", config,
                                   reason))
      << reason;
  const FanSettings two = settings_for(config, board_fan(2, 900));
  EXPECT_EQ(two.label, "CPU");
  EXPECT_EQ(two.min_rpm, 300);  // the first file's, which the second did not set
  EXPECT_FALSE(two.may_stop);
  EXPECT_EQ(settings_for(config, board_fan(3, 900)).label, "board");
  EXPECT_EQ(config.files, (std::vector<std::string>{"fans.toml", "user.toml"}));
}

TEST(FanConfig, OutputsShowTheFilesNamesAndLeaveHiddenFansOut) {
  const FanConfig config = config_of(kDesktop);
  const std::vector<FanRecord> shown =
      apply_fan_config(config, {board_fan(1, 900), labelled(2, 0, "PUMP FAN"), board_fan(5, 3)});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].label, "CPU");
  EXPECT_EQ(shown[1].label, "Pump");
}

// The check takes the file's ranges and expectations beneath its command line.
TEST(FanConfig, CheckUsesTheFileAndTheCommandLineWins) {
  const FanConfig config = config_of(kDesktop);
  const std::vector<FanRecord> fans = {board_fan(1, 350), board_fan(3, 250)};

  CheckRules from_file;
  add_config_rules(config, fans, from_file);
  CheckOutcome outcome = check_fans(fans, from_file);
  // fan1 turns below its min_rpm: WARNING; fan3 has no rule at all; the pump the file
  // expects is missing.
  EXPECT_EQ(outcome.fans[0].status, PluginStatus::kWarning) << plugin_output(outcome);
  EXPECT_EQ(outcome.problem, "Pump expected");
  EXPECT_EQ(outcome.fans[0].breach, "warning @1:399");
  EXPECT_EQ(outcome.fans[1].status, PluginStatus::kOk);

  CheckRules given;
  std::string reason;
  Range low;
  ASSERT_TRUE(parse_range("300:", low, reason));
  given.all.critical = low;  // -c 300: wins over the file's critical 200:
  given.expect = 1;          // --expect wins over the file's list
  add_config_rules(config, fans, given);
  outcome = check_fans(fans, given);
  EXPECT_EQ(outcome.fans[0].status, PluginStatus::kWarning);
  EXPECT_EQ(outcome.fans[1].status, PluginStatus::kCritical);
  EXPECT_EQ(outcome.problem, "");
}

TEST(FanConfig, AFanTheFileExpectsIsMissing) {
  const FanConfig config = config_of(kDesktop);
  const std::vector<FanRecord> fans = {board_fan(1, 900)};
  CheckRules rules;
  add_config_rules(config, fans, rules);
  const CheckOutcome outcome = check_fans(fans, rules);
  EXPECT_EQ(outcome.status, PluginStatus::kCritical);
  EXPECT_EQ(outcome.problem, "Pump expected");
}

// Every fault names the file, the line and the column of what is wrong.
TEST(FanConfig, AFaultNamesLineColumnAndWhatIsWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[fan.\"a\"]\nlabel = \"x\"\nlabel = \"y\"\n", "fans.toml:3:9: "},  // the library's own words for a key given twice
      {"[fan.\"a\"]\nlabel = 'unterminated\n", "fans.toml:2:"},
      {"[fan.\"a\"]\nlable = \"x\"\n", "fans.toml:2:1: unknown key 'lable' in a fan's section"},
      {"[fan.\"a\"]\nmin_rpm = \"300\"\n", "fans.toml:2:11: min_rpm must be an integer (RPM), not a string"},
      {"[fan.\"a\"]\nmin_rpm = -5\n", "fans.toml:2:11: min_rpm must be 0 to 1000000 RPM"},
      {"[fan.\"a\"]\nhide = 1\n", "fans.toml:2:8: hide must be true or false, not an integer"},
      {"[fan.\"a\"]\n  warning = \"10:5\"\n",
       "fans.toml:2:13: invalid range '10:5' for warning: the start of a range is greater than its end"},
      {"[fan.\"a\"]\ncritical = 300\n", "fans.toml:2:12: critical must be a range in a string"},
      {"[fan.\"a\"]\nmax_temp_c = 900\n", "fans.toml:2:14: max_temp_c must be -50.0 to 250.0"},
      {"[fans.\"a\"]\n", "fans.toml:1:2: unknown table 'fans'"},
      {"fan = 3\n", "fans.toml:1:7: fan must be a table"},
      {"[fan]\na = 3\n", "fans.toml:2:5: fan.\"a\" must be a table of keys"},
      {"[machine]\nexpect = \"3\"\n", "fans.toml:2:10: expect must be a count of fans or a list of fans"},
      {"[machine]\nexpect = [\"a\", 2]\n", "fans.toml:2:16: each fan of expect must be a string"},
      {"[machine]\nexpected = 2\n", "fans.toml:2:1: unknown key 'expected' in [machine]"},
      {"[guard]\nstall_seconds = -1\n", "fans.toml:2:17: stall_seconds must be 0.0 to 3600.0"},
  };
  for (const auto& c : cases) {
    FanConfig config;
    std::string reason;
    EXPECT_FALSE(read_fan_config_text(c.text, "fans.toml", config, reason)) << c.text;
    EXPECT_EQ(reason.rfind(c.message, 0), 0u) << "got: " << reason << "\nfor: " << c.text;
    EXPECT_TRUE(config.sections.empty() && config.files.empty()) << c.text;
  }
}

TEST(FanConfig, FilesThatAreMissingAreSkippedAndUnreadableOnesAreFaults) {
  const TempDir dir;
  dir.write("fans.toml", "[fan.\"nct6798:fan1\"]\nlabel = \"CPU\"\n");
  const std::string user = dir.file("fans.toml");
  FanConfig config;
  std::string reason;
  ASSERT_TRUE(load_fan_config({dir.path() + "/missing.toml", user}, config, reason)) << reason;
  EXPECT_EQ(config.files, std::vector<std::string>{user});

  FanConfig folder;
  EXPECT_FALSE(load_fan_config(std::vector<std::string>{dir.path()}, folder, reason));
  EXPECT_NE(reason.find("Is a directory"), std::string::npos) << reason;
}

TEST(FanConfig, PathsFollowTheXdgRules) {
  const ScopedEnv config_home("XDG_CONFIG_HOME", "/home/u/conf");
  EXPECT_EQ(fan_config_paths(), (std::vector<std::string>{"/etc/ventolo/fans.toml", "/home/u/conf/ventolo/fans.toml"}));
  const ScopedEnv relative("XDG_CONFIG_HOME", "conf");
  const ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(fan_config_paths().back(), "/home/u/.config/ventolo/fans.toml");
}

}  // namespace
