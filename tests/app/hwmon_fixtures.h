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
