// The survey's records over trees laid out as sysfs lays them out: ids that survive
// renumbering, limits and flags as the channel has them, states, and the sorted order.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/hwmon_fixtures.h"
#include "app/survey.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

FanSurvey full_survey(const TempDir& root) {
  SurveyRequest request;
  request.sysfs_root = root.path();
  request.depth = SurveyDepth::kFull;
  return survey_records(request);
}

std::map<std::string, FanRecord> by_id(const FanSurvey& survey) {
  std::map<std::string, FanRecord> fans;
  for (const FanRecord& fan : survey.fans) EXPECT_TRUE(fans.emplace(fan.id, fan).second) << "two fans " << fan.id;
  return fans;
}

// The desktop's chips given hwmon numbers in two different orders (as two boots may):
// the same ids, each stable, each fan still found under its own chip and device.
TEST(FanRecords, IdsSurviveRenumbering) {
  const std::vector<ChipFiles> chips = desktop_chips();
  const std::vector<std::vector<int>> numberings = {{0, 1, 2}, {3, 0, 1}, {1, 2, 0}};
  std::vector<std::map<std::string, FanRecord>> seen;
  for (const std::vector<int>& numbers : numberings) {
    TempDir root;
    for (size_t i = 0; i < chips.size(); ++i) write_chip(root, chips[i], numbers[i]);
    seen.push_back(by_id(full_survey(root)));
    for (const auto& [id, fan] : seen.back()) {
      EXPECT_TRUE(fan.id_stable) << id;
      EXPECT_EQ(fan.hwmon.substr(0, 5), "hwmon");
    }
  }
  std::vector<std::string> ids;
  for (const auto& [id, fan] : seen[0]) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"amdgpu@0000:03:00.0:fan1", "amdgpu@0000:0a:00.0:fan1", "nct6798:fan1",
                                           "nct6798:fan2", "nct6798:fan3", "nct6798:fan4"}));
  for (size_t n = 1; n < seen.size(); ++n) {
    ASSERT_EQ(seen[n].size(), seen[0].size());
    for (const auto& [id, fan] : seen[0]) {
      ASSERT_EQ(seen[n].count(id), 1u) << id;
      EXPECT_EQ(seen[n][id].device, fan.device) << id;
      EXPECT_EQ(seen[n][id].rpm, fan.rpm) << id;
    }
  }
  const FanRecord& gpu = seen[0]["amdgpu@0000:03:00.0:fan1"];
  EXPECT_EQ(gpu.chip, "amdgpu");
  EXPECT_EQ(gpu.device, "pci0000:00/0000:00:01.1/0000:01:00.0/0000:02:00.0/0000:03:00.0");
  EXPECT_EQ(seen[0]["nct6798:fan2"].device, "platform/nct6775.656");
}

// Names that repeat, are missing, or hold what no id may: each chip still gets an id
// that is one safe word, unique on the machine, and says whether it will hold.
TEST(FanRecords, IdsOfNamesThatRepeatOrAreUnsafe) {
  TempDir root;
  const std::string hostile = "my fan/ctl\x01\x1b[31m\xc3\xa9";
  write_chip(root, {"platform/it87.2608", {{"name", hostile + "\n"}, {"fan1_input", "800\n"}}}, 0);
  // Two virtual chips of one name and no device to tell them apart.
  write_chip(root, {"", {{"name", "acpi_fan\n"}, {"fan1_input", "700\n"}}}, 1);
  write_chip(root, {"", {{"name", "acpi_fan\n"}, {"fan1_input", "600\n"}}}, 2);
  // A unique name needs no device to hold.
  write_chip(root, {"", {{"name", "thinkpad\n"}, {"fan1_input", "2900\n"}}}, 3);
  // No name file: "hwmon", and a second nameless chip with a device beside it.
  write_chip(root, {"", {{"fan2_input", "500\n"}}}, 4);
  write_chip(root, {"platform/dell_smm_hwmon", {{"fan1_input", "400\n"}}}, 5);
  // One device registering twice under one name: its device cannot tell them apart.
  write_chip(root, {"platform/twice.1", {{"name", "twice\n"}, {"fan1_input", "300\n"}}}, 6);
  vt_test::make_dirs(root.file("devices/platform/twice.1/hwmon/hwmon7"));
  root.write("devices/platform/twice.1/hwmon/hwmon7/name", "twice\n");
  root.write("devices/platform/twice.1/hwmon/hwmon7/fan1_input", "200\n");
  vt_test::make_symlink("../../../twice.1", root.file("devices/platform/twice.1/hwmon/hwmon7/device"));
  vt_test::make_symlink("../../devices/platform/twice.1/hwmon/hwmon7", root.file("class/hwmon/hwmon7"));

  struct Expected {
    const char* id;
    bool stable;
    int64_t rpm;
  };
  const Expected expected[] = {
      {"my_fan_ctl___31m__:fan1", true, 800}, {"hwmon1:fan1", false, 700}, {"hwmon2:fan1", false, 600},
      {"thinkpad:fan1", true, 2900},           {"hwmon4:fan2", false, 500},
      {"hwmon@dell_smm_hwmon:fan1", true, 400}, {"hwmon6:fan1", false, 300}, {"hwmon7:fan1", false, 200},
  };
  std::map<std::string, FanRecord> fans = by_id(full_survey(root));
  ASSERT_EQ(fans.size(), std::size(expected));
  for (const Expected& e : expected) {
    ASSERT_EQ(fans.count(e.id), 1u) << e.id;
    EXPECT_EQ(fans[e.id].id_stable, e.stable) << e.id;
    EXPECT_EQ(fans[e.id].rpm, e.rpm) << e.id;
  }
  EXPECT_EQ(fans["my_fan_ctl___31m__:fan1"].chip, hostile) << "the chip's name as read";
  EXPECT_EQ(fans["hwmon4:fan2"].chip, "");
  EXPECT_EQ(fans["thinkpad:fan1"].device, "");
}

// An id is its own chip's and device's alone: the board chip and either card keep theirs
// whichever other cards are there (one removed, or none), a card keeps its device in its
// id also when it is the only one, and only where the device's own number moves (a HID
// or USB instance, an I2C bus) is the id said not to be stable.
TEST(FanRecords, IdsDoNotDependOnOtherChips) {
  const std::vector<ChipFiles> chips = desktop_chips();
  const std::vector<std::vector<size_t>> machines = {{0, 1, 2}, {0, 1}, {0, 2}, {0}, {2, 1}};
  std::map<std::string, std::string> id_of_path;  // below the chip's device: one fan, one id
  for (const std::vector<size_t>& machine : machines) {
    TempDir root;
    for (size_t i = 0; i < machine.size(); ++i) write_chip(root, chips[machine[i]], static_cast<int>(i));
    for (const FanRecord& fan : full_survey(root).fans) {
      EXPECT_TRUE(fan.id_stable) << fan.id;
      const std::string key = fan.device + "/" + fan.channel;
      auto [it, fresh] = id_of_path.emplace(key, fan.id);
      EXPECT_EQ(it->second, fan.id) << key << " renamed with " << machine.size() << " chips";
    }
  }
  EXPECT_EQ(id_of_path["platform/nct6775.656/fan2"], "nct6798:fan2");
  EXPECT_EQ(id_of_path["pci0000:00/0000:00:03.1/0000:0a:00.0/fan1"], "amdgpu@0000:0a:00.0:fan1");

  const struct {
    const char* device;
    const char* id;
    bool stable;
  } moving[] = {
      {"pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1E71:170E.0004", "kraken@0003:1E71:170E.0004:fan1", false},
      {"pci0000:00/0000:00:1f.4/i2c-0/0-002e", "kraken@0-002e:fan1", false},
      {"LNXSYSTM:00/LNXSYBUS:00/PNP0C0B:00", "kraken@PNP0C0B:00:fan1", true},
      {"platform/kraken.0", "kraken:fan1", true},
  };
  for (const auto& c : moving) {
    TempDir root;
    write_chip(root, {c.device, {{"name", "kraken\n"}, {"fan1_input", "1200\n"}}}, 0);
    const std::vector<FanRecord> fans = full_survey(root).fans;
    ASSERT_EQ(fans.size(), 1u) << c.device;
    EXPECT_EQ(fans[0].id, c.id);
    EXPECT_EQ(fans[0].id_stable, c.stable) << c.id;
  }
}

// Only what the kernel's names can be is surveyed: hwmonN folders and fanN_input files.
// A folder or file that only looks like one (a copied tree's leftovers) is no sensor, so
// every document the survey gives meets the schema's patterns.
TEST(FanRecords, OnlyTheKernelsNamesAreSurveyed) {
  TempDir root;
  root.write("class/hwmon/hwmon0/fan1_input", "1000\n");
  root.write("class/hwmon/hwmon0/fan12_input", "1200\n");
  for (const char* name : {"fan_input", "fanX_input", "fan1x_input", "fan1_input_old", "xfan1_input"})
    root.write(std::string("class/hwmon/hwmon0/") + name, "900\n");
  for (const char* folder : {"hwmon_old", "hwmon", "hwmon1a", "xhwmon2"})
    root.write(std::string("class/hwmon/") + folder + "/fan1_input", "800\n");
  std::vector<std::string> channels;
  for (const FanRecord& fan : full_survey(root).fans) {
    EXPECT_EQ(fan.hwmon, "hwmon0") << fan.path;
    channels.push_back(fan.channel);
  }
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(channels, (std::vector<std::string>{"fan1", "fan12"}));
}

// Every limit and flag the channel has, and none it lacks; states from them.
TEST(FanRecords, LimitsFlagsAndStatesOfTheDesktop) {
  TempDir root;
  const std::vector<ChipFiles> chips = desktop_chips();
  for (size_t i = 0; i < 2; ++i) write_chip(root, chips[i], static_cast<int>(i));
  std::map<std::string, FanRecord> fans = by_id(full_survey(root));
  ASSERT_EQ(fans.size(), 5u);

  const FanRecord& spinning = fans["nct6798:fan1"];
  EXPECT_EQ(fan_state_name(spinning.state), std::string("ok"));
  EXPECT_EQ(spinning.rpm, 1046);
  EXPECT_EQ(spinning.min_rpm, 300);
  EXPECT_EQ(spinning.max_rpm, std::nullopt);
  EXPECT_EQ(spinning.target_rpm, std::nullopt);
  EXPECT_EQ(spinning.alarm, false);
  EXPECT_EQ(spinning.fault, std::nullopt);
  EXPECT_DOUBLE_EQ(spinning.pwm.value_or(-1), 102 / 255.0);
  EXPECT_EQ(spinning.pwm_enable, 5);
  EXPECT_EQ(spinning.fan_enable, std::nullopt);
  EXPECT_EQ(spinning.zero_rpm, std::nullopt);
  EXPECT_EQ(spinning.temp_c, 34.0);
  EXPECT_EQ(spinning.label, std::nullopt);
  EXPECT_EQ(spinning.channel, "fan1");
  EXPECT_EQ(spinning.channel_number, 1);

  EXPECT_EQ(fan_state_name(fans["nct6798:fan2"].state), std::string("stopped"));
  EXPECT_EQ(fans["nct6798:fan2"].rpm, 0);
  EXPECT_EQ(fan_state_name(fans["nct6798:fan3"].state), std::string("stalled"));
  EXPECT_EQ(fans["nct6798:fan3"].alarm, true);
  EXPECT_EQ(fan_state_name(fans["nct6798:fan4"].state), std::string("stopped"));
  EXPECT_EQ(fans["nct6798:fan4"].fan_enable, 0);

  const FanRecord& gpu = fans["amdgpu@0000:03:00.0:fan1"];
  EXPECT_EQ(fan_state_name(gpu.state), std::string("stopped"));
  EXPECT_EQ(gpu.zero_rpm, true);
  EXPECT_EQ(gpu.max_rpm, 3300);
  EXPECT_EQ(gpu.target_rpm, 0);
  EXPECT_EQ(gpu.fan_enable, 1);
  EXPECT_EQ(gpu.temp_c, 38.0);
}

// The GPU's zero-RPM control as it reads back: on, off, a driver that prints nothing
// (the feature unsupported), and text of another shape.
TEST(FanRecords, ZeroRpmControlAsItReadsBack) {
  struct Case {
    std::string control;
    std::optional<bool> zero_rpm;
    const char* state;
  };
  const Case cases[] = {
      {zero_rpm_control(1), true, "stopped"},
      {zero_rpm_control(0), false, "stalled"},
      {"", std::nullopt, "stalled"},
      {"1\n", std::nullopt, "stalled"},
      {"FAN_ZERO_RPM_ENABLE:\n7\nOD_RANGE:\n", std::nullopt, "stalled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.control));
    TempDir root;
    write_chip(root,
               {"pci0000:00/0000:00:01.1/0000:03:00.0",
                {{"name", "amdgpu\n"}, {"fan1_input", "0\n"}, {"pwm1", "200\n"}, {"pwm1_enable", "1\n"},
                 {"../../gpu_od/fan_ctrl/fan_zero_rpm_enable", c.control}}},
               0);
    const FanSurvey survey = full_survey(root);
    ASSERT_EQ(survey.fans.size(), 1u);
    EXPECT_EQ(survey.fans[0].zero_rpm, c.zero_rpm);
    EXPECT_EQ(fan_state_name(survey.fans[0].state), std::string(c.state));
  }
}

// Attributes that exist but fail are absent in the record and listed as errors; an
// input that fails is unreadable with the system's reason.
TEST(FanRecords, AttributesThatFailAreErrorsNotZeros) {
  TempDir root;
  write_chip(root, {"platform/nct6775.656", {{"name", "nct6798\n"}, {"fan1_input", "0\n"}, {"fan1_min", "n/a\n"},
                                             {"pwm1", "300\n"}, {"fan2_input", "n/a\n"}}}, 0);
  vt_test::make_dirs(root.file("devices/platform/nct6775.656/hwmon/hwmon0/fan1_max"));
  const FanSurvey survey = full_survey(root);
  std::map<std::string, FanRecord> fans = by_id(survey);
  const FanRecord& fan1 = fans["nct6798:fan1"];
  EXPECT_EQ(fan1.min_rpm, std::nullopt);
  EXPECT_EQ(fan1.max_rpm, std::nullopt);
  EXPECT_EQ(fan1.pwm, std::nullopt) << "a duty beyond 255 is no duty";
  EXPECT_EQ(fan_state_name(fan1.state), std::string("idle"));
  const FanRecord& fan2 = fans["nct6798:fan2"];
  EXPECT_EQ(fan_state_name(fan2.state), std::string("unreadable"));
  EXPECT_EQ(fan2.reason, "not a number");
  EXPECT_EQ(fan2.rpm, std::nullopt);

  std::map<std::string, std::string> errors;
  for (const SurveyError& error : survey.errors) errors[error.path.substr(error.path.rfind('/') + 1)] = error.reason;
  EXPECT_EQ(errors, (std::map<std::string, std::string>{{"fan1_min", "not a number"},
                                                        {"fan1_max", "Is a directory"},
                                                        {"pwm1", "Numerical result out of range"},
                                                        {"fan2_input", "not a number"}}));
}

// pwmK is a register of 0 to 255 and both ends are duties: 255 is full, not out of range.
// A fan at 0 RPM set by hand to full duty is stalled; one beyond the register is no duty.
TEST(FanRecords, PwmAtTheEndsOfItsRange) {
  const struct {
    const char* pwm;
    std::optional<double> duty;
    const char* state;  // nullptr: whatever the rule makes of a fan with no duty
    const char* error;  // nullptr: none
  } cases[] = {
      {"255\n", 1.0, "stalled", nullptr},
      {"0\n", 0.0, "stopped", nullptr},
      {"256\n", std::nullopt, nullptr, "Numerical result out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pwm);
    TempDir root;
    write_chip(root, {"platform/nct6775.656",
                      {{"name", "nct6798\n"}, {"fan1_input", "0\n"}, {"pwm1", c.pwm}, {"pwm1_enable", "1\n"}}},
               0);
    const FanSurvey survey = full_survey(root);
    ASSERT_EQ(survey.fans.size(), 1u);
    EXPECT_EQ(survey.fans[0].pwm, c.duty);
    if (c.state != nullptr) {
      EXPECT_EQ(fan_state_name(survey.fans[0].state), std::string(c.state));
    }
    std::vector<std::string> errors, expected;
    for (const SurveyError& error : survey.errors) errors.push_back(error.path.substr(error.path.rfind('/') + 1) + ": " + error.reason);
    if (c.error != nullptr) expected.push_back(std::string("pwm1: ") + c.error);
    EXPECT_EQ(errors, expected);
  }
}

// The report's records read what the report shows and nothing more: no limits, no
// PWM, no name, and an id that says it is no key.
TEST(FanRecords, ReportDepthReadsOnlyWhatTheReportShows) {
  TempDir root;
  write_chip(root, desktop_chips()[0], 4);
  SurveyRequest request;
  request.sysfs_root = root.path();
  const FanSurvey survey = survey_records(request);
  ASSERT_EQ(survey.fans.size(), 4u);
  for (const FanRecord& fan : survey.fans) {
    EXPECT_EQ(fan.id, "hwmon4:" + fan.channel);
    EXPECT_FALSE(fan.id_stable);
    EXPECT_EQ(fan.chip, "");
    EXPECT_EQ(fan.min_rpm, std::nullopt);
    EXPECT_EQ(fan.pwm, std::nullopt);
    EXPECT_EQ(fan.alarm, std::nullopt);
    EXPECT_EQ(fan_state_name(fan.state), std::string(fan.rpm == 0 ? "idle" : "ok"))
        << "stopped and stalled need the limits and PWM files";
    EXPECT_EQ(fan.path, root.file("class/hwmon/hwmon4/" + fan.channel + "_input"));
  }
}

// Records every file opened in the folders it watches, by the kernel's own account of
// opens (inotify), so a test can tell what a survey touched.
class OpenRecorder {
 public:
  OpenRecorder() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fd_, 0) << std::strerror(errno); }
  ~OpenRecorder() { close(fd_); }
  void watch(const std::string& folder) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    ASSERT_GE(wd, 0) << folder << ": " << std::strerror(errno);
    folders_[wd] = folder;
  }
  // "folder/name" of each file opened since the last call (folders themselves left out).
  std::set<std::string> opened() {
    std::set<std::string> files;
    alignas(inotify_event) char buf[16384];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0 && (event->mask & IN_ISDIR) == 0) files.insert(folders_[event->wd] + "/" + event->name);
        p += sizeof(inotify_event) + event->len;
      }
    }
    return files;
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

// A runtime-suspended GPU beside an awake one: at either depth nothing of the sleeping
// one is opened but its power status, its name and its fans' labels, and its fan is
// asleep; the awake one is read as usual.
TEST(FanRecords, ASuspendedDeviceIsNotWoken) {
  const ChipFiles awake = desktop_chips()[1];
  ChipFiles suspended = desktop_chips()[2];
  suspended.files.push_back({"fan1_label", "gpu fan\n"});
  for (SurveyDepth depth : {SurveyDepth::kReport, SurveyDepth::kFull}) {
    SCOPED_TRACE(depth == SurveyDepth::kFull ? "full" : "report");
    TempDir root;
    write_chip(root, awake, 0);
    write_chip(root, suspended, 1);
    OpenRecorder recorder;
    const std::pair<const ChipFiles*, const char*> watched[] = {{&awake, "hwmon0"}, {&suspended, "hwmon1"}};
    for (const auto& [chip, hwmon] : watched) {
      const std::string device = root.file("devices/" + chip->device);
      for (const std::string& folder : {device, device + "/hwmon/" + hwmon, device + "/power", device + "/gpu_od",
                                        device + "/gpu_od/fan_ctrl"})
        recorder.watch(folder);
    }
    SurveyRequest request;
    request.sysfs_root = root.path();
    request.depth = depth;
    const FanSurvey survey = survey_records(request);
    const std::set<std::string> opened = recorder.opened();

    const std::string sleeping = root.file("devices/" + suspended.device);
    std::set<std::string> of_sleeping, expected = {sleeping + "/power/runtime_status", sleeping + "/hwmon/hwmon1/fan1_label"};
    if (depth == SurveyDepth::kFull) expected.insert(sleeping + "/hwmon/hwmon1/name");
    for (const std::string& file : opened)
      if (file.starts_with(sleeping + "/")) of_sleeping.insert(file);
    EXPECT_EQ(of_sleeping, expected);
    const std::string awake_chip = root.file("devices/" + awake.device + "/hwmon/hwmon0");
    EXPECT_EQ(opened.count(awake_chip + "/fan1_input"), 1u) << "the recorder sees the awake chip's reads";

    ASSERT_EQ(survey.fans.size(), 2u);
    for (const FanRecord& fan : survey.fans) {
      const bool is_sleeping = fan.hwmon == "hwmon1";
      EXPECT_EQ(fan_state_name(fan.state), std::string(is_sleeping ? "asleep" : depth == SurveyDepth::kFull ? "stopped" : "idle"));
      if (!is_sleeping) continue;
      EXPECT_EQ(fan.rpm, std::nullopt);
      EXPECT_EQ(fan.temp_c, std::nullopt);
      EXPECT_EQ(fan.pwm, std::nullopt);
      EXPECT_EQ(fan.zero_rpm, std::nullopt);
      EXPECT_EQ(fan.label, "gpu fan");
      if (depth == SurveyDepth::kFull) {
        EXPECT_EQ(fan.id, "amdgpu@0000:0a:00.0:fan1");
      }
    }
  }
}

// The report shows a sleeping fan as asleep in the speed's columns, without a
// temperature, and counts it.
TEST(FanRecords, ReportOfASuspendedDevice) {
  TempDir root;
  write_chip(root, desktop_chips()[2], 3);
  Result result;
  survey_report(result, true, root.path());
  EXPECT_EQ(result.out, "fan (unlabeled)                 asleep   " + root.file("class/hwmon/hwmon3/fan1_input") +
                            "  \n1 fan(s) found\nselftest: ok (1 fans, graceful when absent)\n");
}

// Chip ids in byte order (fixed-width PCI addresses sort as their buses do), then
// channels by number.
TEST(FanRecords, SortedByChipIdThenChannelNumber) {
  std::vector<FanRecord> fans;
  for (const char* id : {"nct6798:fan10", "amdgpu@0000:0a:00.0:fan1", "nct6798:fan2", "hwmon10:fan1", "hwmon2:fan3",
                         "amdgpu@0000:03:00.0:fan1", "hwmon2:fan1"}) {
    FanRecord fan;
    fan.id = id;
    fan.channel = fan.id.substr(fan.id.rfind(':') + 1);
    fan.channel_number = std::stoi(fan.channel.substr(3));
    fans.push_back(fan);
  }
  sort_records(fans);
  std::vector<std::string> ids;
  for (const FanRecord& fan : fans) ids.push_back(fan.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"amdgpu@0000:03:00.0:fan1", "amdgpu@0000:0a:00.0:fan1", "hwmon10:fan1",
                                           "hwmon2:fan1", "hwmon2:fan3", "nct6798:fan2", "nct6798:fan10"}));
}

// Whatever order the kernel lists a folder's fans in, sorting gives channel order.
TEST(FanRecords, SortingUndoesListingOrder) {
  TempDir root;
  std::vector<std::pair<std::string, std::string>> files = {{"name", "nct6798\n"}};
  for (int k : {7, 1, 12, 3, 10, 2}) files.push_back({"fan" + std::to_string(k) + "_input", "900\n"});
  write_chip(root, {"platform/nct6775.656", files}, 0);
  FanSurvey survey = full_survey(root);
  sort_records(survey.fans);
  std::vector<int> channels;
  for (const FanRecord& fan : survey.fans) channels.push_back(fan.channel_number);
  EXPECT_EQ(channels, (std::vector<int>{1, 2, 3, 7, 10, 12}));
}

}  // namespace

namespace {

// The record's temperature names the sensor it came from and its label, at full depth;
// the report shows the same reading. A sensor that fails is passed over, and so is its
// label.
TEST(FanRecords, TheTemperatureNamesItsSensor) {
  for (const bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails ? "one sensor unreadable" : "all readable");
    TempDir root;
    write_chip(root, {"pci0000:00/0000:00:01.0/0000:03:00.0",
                      {{"name", "amdgpu\n"}, {"fan1_input", "1500\n"}, {"temp1_input", "52000\n"},
                       {"temp1_label", "edge\n"}, {"temp2_input", "58000\n"}, {"temp2_label", "mem\n"}}},
               0);
    const FanSurvey first = full_survey(root);
    ASSERT_EQ(first.fans.size(), 1u);
    const std::string chosen = first.fans[0].temp_channel;
    ASSERT_TRUE(chosen == "temp1" || chosen == "temp2") << chosen;
    if (first_fails) {
      // The sensor the listing gives first now fails: the other one is taken.
      root.write("devices/pci0000:00/0000:00:01.0/0000:03:00.0/hwmon/hwmon0/" + chosen + "_input", "n/a\n");
    }
    const FanSurvey full = full_survey(root);
    ASSERT_EQ(full.fans.size(), 1u);
    const bool edge = (full.fans[0].temp_channel == "temp1");
    EXPECT_EQ(full.fans[0].temp_channel, first_fails ? (chosen == "temp1" ? "temp2" : "temp1") : chosen);
    EXPECT_EQ(full.fans[0].temp_c, edge ? 52.0 : 58.0);
    EXPECT_EQ(full.fans[0].temp_label, edge ? "edge" : "mem");
    SurveyRequest request;
    request.sysfs_root = root.path();
    const FanSurvey report = survey_records(request);
    ASSERT_EQ(report.fans.size(), 1u);
    EXPECT_EQ(report.fans[0].temp_c, full.fans[0].temp_c) << "the report shows the same temperature";
  }
}

}  // namespace
