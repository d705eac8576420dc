// Fixture trees shared by the survey tests and the binary's tests.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "app/survey.h"
#include "support/test_support.h"

// Three devices below `prefix` (a folder holding hwmon/): hwmon0 with a labelled and an
// unlabelled fan and a temperature, hwmon1 with a fan and no temperature, hwmon2 with a
// temperature and no fan.
inline void write_three_devices(const vt_test::TempDir& fixture, const std::string& prefix = "") {
  fixture.write(prefix + "hwmon/hwmon0/fan1_input", "1450\n");
  fixture.write(prefix + "hwmon/hwmon0/fan1_label", "cpu_fan\n");
  fixture.write(prefix + "hwmon/hwmon0/fan2_input", "900\n");
  fixture.write(prefix + "hwmon/hwmon0/temp1_input", "54000\n");
  fixture.write(prefix + "hwmon/hwmon1/fan1_input", "2100\n");
  fixture.write(prefix + "hwmon/hwmon1/fan1_label", "gpu_fan\n");
  fixture.write(prefix + "hwmon/hwmon2/temp1_input", "38250\n");
}

// A driver registered the old way, laid out as a real capture of a laptop's system
// management controller shows it: hwmon2 holds nothing but its `device` link, and the
// linked folder holds the name, two labelled fans with their limits, and temperatures.
// The link is relative, so the tree works wherever it is copied.
inline void write_old_style_device(const vt_test::TempDir& fixture, const std::string& prefix = "") {
  const std::string device = prefix + "platform/applesmc.768/";
  fixture.write(device + "name", "applesmc\n");
  fixture.write(device + "fan1_input", "2003\n");
  fixture.write(device + "fan1_label", "Left side\n");
  fixture.write(device + "fan1_min", "2000\n");
  fixture.write(device + "fan2_input", "1998\n");
  fixture.write(device + "fan2_label", "Right side\n");
  fixture.write(device + "fan2_max", "6200\n");
  fixture.write(device + "temp1_input", "41500\n");
  fixture.write(device + "temp1_label", "TA0P\n");
  vt_test::make_dirs(fixture.file(prefix + "hwmon/hwmon2"));
  vt_test::make_symlink("../../platform/applesmc.768", fixture.file(prefix + "hwmon/hwmon2/device"));
}

// A fan input that exists but whose every read() fails, as some drivers answer: a file
// `path` (relative to the fixture) that the fixture writes as an ordinary placeholder, and
// the errno a read gives on the real machine. Unit tests make the read fail their own way;
// the binary's tests mount a file whose reads fail with `error` over the placeholder.
struct FailingRead {
  std::string path;
  int error;
};

// What a failing input holds until a test makes its reads fail: no number, so that a
// test that forgets shows "not a number" rather than a speed.
inline const char* const kFailingReadPlaceholder = "placeholder for a file whose reads fail\n";

// A PMBus power supply whose second and third fans have failed: the driver answers -1 for
// their speed and raises their fault flags. No fan labels; three temperatures.
inline void write_power_supply(const vt_test::TempDir& fixture, const std::string& prefix = "") {
  const std::string dir = prefix + "hwmon/hwmon1/";
  fixture.write(dir + "name", "pmbus\n");
  fixture.write(dir + "fan1_input", "10000\n");
  fixture.write(dir + "fan1_fault", "0\n");
  fixture.write(dir + "fan1_alarm", "0\n");
  fixture.write(dir + "fan2_input", "-1\n");
  fixture.write(dir + "fan2_fault", "1\n");
  fixture.write(dir + "fan2_alarm", "1\n");
  fixture.write(dir + "fan3_input", "-1\n");
  fixture.write(dir + "fan3_fault", "1\n");
  fixture.write(dir + "fan3_alarm", "1\n");
  fixture.write(dir + "temp1_input", "31000\n");
  fixture.write(dir + "temp2_input", "42500\n");
  fixture.write(dir + "temp3_input", "38000\n");
}

// A handheld's WMI driver: one fan input that exists but answers every read with ENXIO,
// and no temperature.
inline std::vector<FailingRead> write_handheld(const vt_test::TempDir& fixture, const std::string& prefix = "") {
  const std::string dir = prefix + "hwmon/hwmon4/";
  fixture.write(dir + "name", "asus\n");
  fixture.write(dir + "fan1_input", kFailingReadPlaceholder);
  return {{dir + "fan1_input", ENXIO}};
}

// A device with one fan that reads and one whose reads fail with ENXIO, and a temperature.
inline std::vector<FailingRead> write_mixed_device(const vt_test::TempDir& fixture, const std::string& prefix = "") {
  const std::string dir = prefix + "hwmon/hwmon3/";
  fixture.write(dir + "name", "thinkpad\n");
  fixture.write(dir + "fan1_input", "2900\n");
  fixture.write(dir + "fan2_input", kFailingReadPlaceholder);
  fixture.write(dir + "temp1_input", "47000\n");
  return {{dir + "fan2_input", ENXIO}};
}

// One hwmon chip of a tree laid out as sysfs lays it out: its folder below
// `root`/devices/`device` (as the driver registered it), reached from
// `root`/class/hwmon/hwmonN by a relative link, with a `device` link back up, as the
// kernel makes them. Without a device (a virtual chip) hwmonN is a plain folder and has
// no device link. `files` are relative to the hwmon folder.
struct ChipFiles {
  std::string device;  // below devices/, "" for none
  std::vector<std::pair<std::string, std::string>> files;
};

inline void write_chip(const vt_test::TempDir& fixture, const ChipFiles& chip, int hwmon, const std::string& root = "") {
  const std::string number = "hwmon" + std::to_string(hwmon);
  if (chip.device.empty()) {
    vt_test::make_dirs(fixture.file(root + "class/hwmon/" + number));
    for (const auto& [name, contents] : chip.files) fixture.write(root + "class/hwmon/" + number + "/" + name, contents);
    return;
  }
  const std::string folder = root + "devices/" + chip.device + "/hwmon/" + number;
  vt_test::make_dirs(fixture.file(folder));
  for (const auto& [name, contents] : chip.files) fixture.write(folder + "/" + name, contents);
  vt_test::make_symlink("../../../" + chip.device.substr(chip.device.rfind('/') + 1), fixture.file(folder + "/device"));
  vt_test::make_dirs(fixture.file(root + "class/hwmon"));
  vt_test::make_symlink("../../devices/" + chip.device + "/hwmon/" + number, fixture.file(root + "class/hwmon/" + number));
}

// What a GPU's zero-RPM control reads back: the current setting, then the range it
// may be set in.
inline std::string zero_rpm_control(int enabled) {
  return "FAN_ZERO_RPM_ENABLE:\n" + std::to_string(enabled) + "\nOD_RANGE:\nZERO_RPM_ENABLE: 0 1\n";
}

// A desktop: the board's super-I/O chip with four fans under PWM control (one
// spinning, one switched off by its duty, one driven hard and not turning, one
// disabled), a GPU idling in its zero-RPM mode, and a second GPU that is
// runtime-suspended, whose files would wake it.
inline std::vector<ChipFiles> desktop_chips() {
  return {
      {"platform/nct6775.656",
       {{"name", "nct6798\n"},
        {"fan1_input", "1046\n"}, {"fan1_min", "300\n"}, {"fan1_alarm", "0\n"}, {"pwm1", "102\n"}, {"pwm1_enable", "5\n"},
        {"fan2_input", "0\n"}, {"fan2_min", "0\n"}, {"fan2_alarm", "0\n"}, {"pwm2", "0\n"}, {"pwm2_enable", "1\n"},
        {"fan3_input", "0\n"}, {"fan3_min", "300\n"}, {"fan3_alarm", "1\n"}, {"pwm3", "204\n"}, {"pwm3_enable", "5\n"},
        {"fan4_input", "0\n"}, {"fan4_enable", "0\n"}, {"pwm4", "153\n"}, {"pwm4_enable", "5\n"},
        {"temp1_input", "34000\n"}, {"temp1_label", "SYSTIN\n"}}},
      {"pci0000:00/0000:00:01.1/0000:01:00.0/0000:02:00.0/0000:03:00.0",
       {{"name", "amdgpu\n"},
        {"fan1_input", "0\n"}, {"fan1_min", "0\n"}, {"fan1_max", "3300\n"}, {"fan1_target", "0\n"}, {"fan1_enable", "1\n"},
        {"pwm1", "0\n"}, {"pwm1_enable", "2\n"},
        {"temp1_input", "38000\n"}, {"temp1_label", "edge\n"},
        {"../../gpu_od/fan_ctrl/fan_zero_rpm_enable", zero_rpm_control(1)},
        {"../../power/runtime_status", "active\n"}}},
      {"pci0000:00/0000:00:03.1/0000:0a:00.0",
       {{"name", "amdgpu\n"},
        {"fan1_input", "900\n"}, {"fan1_min", "0\n"}, {"fan1_max", "3200\n"}, {"pwm1", "80\n"}, {"pwm1_enable", "2\n"},
        {"temp1_input", "29000\n"}, {"temp1_label", "edge\n"},
        {"../../gpu_od/fan_ctrl/fan_zero_rpm_enable", zero_rpm_control(0)},
        {"../../power/runtime_status", "suspended\n"}}},
  };
}

// The fans the console report shows of the tree below `sysfs_root`: the report's records
// without the unreadable ones, in listing order.
inline std::vector<FanRecord> shown_fans(const std::string& sysfs_root) {
  SurveyRequest request;
  request.sysfs_root = sysfs_root;
  std::vector<FanRecord> fans;
  for (FanRecord& fan : survey_records(request).fans) {
    if (fan.state != FanState::kUnreadable) fans.push_back(std::move(fan));
  }
  return fans;
}
