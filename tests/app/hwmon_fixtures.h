// Fixture trees shared by the survey tests and the binary's tests.
#pragma once

#include <string>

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
