// The memory of fans that turned: what a sighting adds, the file across runs, a damaged
// file, two writers at once, and the check that catches a dead fan on a board without
// alarm files because of it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/commands/machine_commands.h"
#include "app/fan_memory.h"
#include "app/fan_records.h"

namespace {

using vt_test::ScopedEnv;
using vt_test::TempDir;

TEST(FanMemory, ASightingAddsFansTurningTimesAndTheHighestSpeed) {
  FanMemory memory;
  FanRecord glitch = board_fan(3, 9000);
  glitch.max_rpm = 2000;  // twice that is the most a reading can be
  EXPECT_TRUE(observe_fans(memory, {board_fan(1, 900), board_fan(2, 0), glitch}, 1000));
  EXPECT_EQ(memory.fans.size(), 3u);
  EXPECT_EQ(memory.fans["nct6798:fan1"].last_turning, 1000);
  EXPECT_EQ(memory.fans["nct6798:fan1"].max_rpm, 900);
  EXPECT_FALSE(memory.fans["nct6798:fan2"].last_turning);  // a header with nothing on it
  EXPECT_FALSE(memory.fans["nct6798:fan3"].last_turning);  // a glitch is no speed

  // The same fans turning as before: kept in memory, nothing worth a write.
  EXPECT_FALSE(observe_fans(memory, {board_fan(1, 910), board_fan(2, 0)}, 1002));
  EXPECT_EQ(memory.fans["nct6798:fan1"].last_turning, 1002);
  EXPECT_EQ(memory.fans["nct6798:fan1"].first_seen, 1000);
  // A fan that starts turning, and a clearly higher speed, are.
  EXPECT_TRUE(observe_fans(memory, {board_fan(2, 400)}, 1004));
  EXPECT_TRUE(observe_fans(memory, {board_fan(1, 1500)}, 1006));
  EXPECT_EQ(memory.fans["nct6798:fan1"].max_rpm, 1500);
}

TEST(FanMemory, TheFileReadsBackAsWritten) {
  FanMemory memory;
  observe_fans(memory, {board_fan(1, 900), board_fan(2, 0)}, 1767456000);
  FanRecord odd = board_fan(4, 1200);
  odd.id = "it8\"7\\x\x01:fan4";  // quotes, a backslash and a control byte in an id
  observe_fans(memory, {odd}, 1767456100);
  const std::string text = fan_memory_text(memory);
  EXPECT_NE(text.find("\"nct6798:fan1\": {\"first_seen\": \"2026-01-03T16:00:00Z\", \"last_turning\": "
                      "\"2026-01-03T16:00:00Z\", \"max_rpm\": 900}"),
            std::string::npos)
      << text;
  FanMemory read;
  std::string reason;
  ASSERT_TRUE(parse_fan_memory(text, read, reason)) << reason << "\n" << text;
  ASSERT_EQ(read.fans.size(), 3u);
  EXPECT_EQ(read.fans[odd.id].last_turning, 1767456100);
  EXPECT_FALSE(read.fans["nct6798:fan2"].last_turning);
  EXPECT_EQ(fan_memory_text(read), text);

  for (const char* bad : {"", "{}", "[]", "{\"format\": \"other/1\", \"fans\": {}}",
                          "{\"format\": \"ventolo.fan-memory/1\", \"fans\": {\"a\": {\"max_rpm\": 3}}}",
                          "{\"format\": \"ventolo.fan-memory/1\", \"fans\": {\"a\": {\"first_seen\": \"yesterday\"}}}",
                          "{\"format\": \"ventolo.fan-memory/1\", \"fans\": {}} x", "{\"format\": \"ventolo.fan-memory/1\""}) {
    FanMemory none;
    EXPECT_FALSE(parse_fan_memory(bad, none, reason)) << bad;
  }
}

TEST(FanMemory, StoringMergesWithWhatTheFileHoldsAndSetsADamagedFileAside) {
  const TempDir dir;
  const std::string path = dir.file("state/ventolo/fans.json");
  std::string note, reason;
  FanMemory first;
  observe_fans(first, {board_fan(1, 900)}, 2000);
  ASSERT_TRUE(store_fan_memory(path, first, note, reason)) << reason;

  FanMemory second;  // another run, which has not seen fan1 turn, and knows fan2
  observe_fans(second, {board_fan(1, 0), board_fan(2, 700)}, 1500);
  ASSERT_TRUE(store_fan_memory(path, second, note, reason)) << reason;
  EXPECT_EQ(second.fans["nct6798:fan1"].first_seen, 1500);
  EXPECT_EQ(second.fans["nct6798:fan1"].last_turning, 2000);
  EXPECT_EQ(second.fans["nct6798:fan1"].max_rpm, 900);
  EXPECT_EQ(second.fans["nct6798:fan2"].max_rpm, 700);
  EXPECT_TRUE(note.empty());

  dir.write("state/ventolo/fans.json", "{\"format\": \"ventolo.fan-m");
  FanMemory third;
  observe_fans(third, {board_fan(3, 500)}, 3000);
  ASSERT_TRUE(store_fan_memory(path, third, note, reason)) << reason;
  EXPECT_NE(note.find("moved to " + path + ".corrupt"), std::string::npos) << note;
  EXPECT_EQ(third.fans.size(), 1u);
  FanMemory read;
  ASSERT_TRUE(read_fan_memory(path, read, reason)) << reason;
  EXPECT_EQ(read.fans.size(), 1u);
}

// Many processes store at once, each its own fans; every fan is in the file at the end.
TEST(FanMemory, WritersAtOnceLoseNoFan) {
  const TempDir dir;
  const std::string path = dir.file("fans.json");
  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int round = 0; round < kRounds; ++round) {
        FanMemory mine;
        FanRecord fan = board_fan(w * kRounds + round + 1, 600 + round);
        observe_fans(mine, {fan}, 5000 + round);
        std::string note, reason;
        if (!store_fan_memory(path, mine, note, reason)) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FanMemory read;
  std::string reason;
  ASSERT_TRUE(read_fan_memory(path, read, reason)) << reason;
  EXPECT_EQ(read.fans.size(), static_cast<size_t>(kWriters * kRounds));
}

TEST(FanMemory, ItsPlaceFollowsTheUnitThenRootThenTheUser) {
  {
    const ScopedEnv unit("STATE_DIRECTORY", "/var/lib/ventolo:/var/lib/other");
    EXPECT_EQ(fan_memory_path(), "/var/lib/ventolo/fans.json");
  }
  const ScopedEnv unit("STATE_DIRECTORY", std::nullopt);
  if (geteuid() == 0) {
    EXPECT_EQ(fan_memory_path(), "/var/lib/ventolo/fans.json");
  } else {
    const ScopedEnv state("XDG_STATE_HOME", "/home/u/st");
    EXPECT_EQ(fan_memory_path(), "/home/u/st/ventolo/fans.json");
  }
}

// A board whose chip has no alarm file: the check remembers the fan turning, and when it
// then reads 0 (its device did not stop it) the check is CRITICAL; a header never seen
// turning stays quiet, and so does a fan the user's file allows to stop.
TEST(FanMemory, TheCheckCatchesADeadFanWithoutAlarmFiles) {
  const TempDir state;
  const TempDir config;
  const TempDir tree;
  const ScopedEnv unit("STATE_DIRECTORY", state.path());
  const ScopedEnv user("XDG_CONFIG_HOME", config.path());
  config.write("ventolo/fans.toml", "[fan.\"nct6798:fan3\"]\nlabel = \"Pump\"\nmay_stop = true\n");
  tree.write("class/hwmon/hwmon0/name", "nct6798\n");
  tree.write("class/hwmon/hwmon0/fan1_input", "1100\n");
  tree.write("class/hwmon/hwmon0/fan2_input", "0\n");
  tree.write("class/hwmon/hwmon0/fan3_input", "1800\n");
  const std::vector<std::string> words = {"--sysfs", tree.path()};

  Result result = check_command(words);
  EXPECT_EQ(result.code, 0) << result.out;

  tree.write("class/hwmon/hwmon0/fan1_input", "0\n");
  tree.write("class/hwmon/hwmon0/fan3_input", "0\n");
  result = check_command(words);
  EXPECT_EQ(result.code, 2) << result.out;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')).substr(0, 61),
            "FANS CRITICAL - nct6798:fan1 stopped, seen turning before - 3");
  EXPECT_EQ(result.out.find("fan2 stopped"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("fan3 stopped"), std::string::npos) << result.out;

  tree.write("class/hwmon/hwmon0/fan1_input", "1050\n");
  EXPECT_EQ(check_command(words).code, 0);
}

}  // namespace
