// Fixture trees shared by the survey tests and the binary's tests.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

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
