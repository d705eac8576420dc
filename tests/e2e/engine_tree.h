// The sysfs tree that the tests of the real engines (node_exporter, Icinga 2) point
// ventolo at with --sysfs, and what each of its fans must look like to them. A desktop
// board with a labelled fan and one whose label holds a quote and a backslash (escaping),
// and two GPUs of the same chip name (ids told apart by their PCI address).
#pragma once

#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace vt_e2e {

struct EngineFan {
  int hwmon;           // hwmonN that holds it
  const char* device;  // below devices/, which hwmonN/device links to
  const char* chip;    // the chip's name file
  const char* fan;     // the channel
  const char* label;   // fanK_label, "" for none
  int rpm;
  const char* id;      // as every format names the fan
  const char* node_chip;  // node_exporter's chip label for its chip, which ventolo's chip label holds
};

inline constexpr EngineFan kEngineFans[] = {
    {0, "platform/nct6775.656", "nct6798", "fan1", "CPU fan", 1450, "nct6798:fan1", "platform_nct6775_656"},
    {0, "platform/nct6775.656", "nct6798", "fan2", "Rear \"exhaust\" \\ 2", 900, "nct6798:fan2", "platform_nct6775_656"},
    {1, "pci0000:00/0000:00:01.0/0000:03:00.0", "amdgpu", "fan1", "", 2100, "amdgpu@0000:03:00.0:fan1",
     "0000:00:01_0_0000:03:00_0"},
    {2, "pci0000:00/0000:00:03.1/0000:0a:00.0", "amdgpu", "fan1", "", 1800, "amdgpu@0000:0a:00.0:fan1",
     "0000:00:03_1_0000:0a:00_0"},
};

// The channel whose fault flag a test raises: it exists, cleared, from the start, with
// the fan's highest speed beside it.
inline constexpr const EngineFan& kFaultyFan = kEngineFans[1];
inline constexpr int kFaultyFanMaxRpm = 3000;

inline std::string engine_hwmon_dir(const EngineFan& fan) { return "class/hwmon/hwmon" + std::to_string(fan.hwmon) + "/"; }

// Writes the tree below `root` (what --sysfs is given). The device links are relative,
// as the kernel's are, so the tree works wherever the folder is.
inline void write_engine_tree(const vt_test::TempDir& root) {
  for (const EngineFan& fan : kEngineFans) {
    const std::string dir = engine_hwmon_dir(fan);
    root.write(dir + "name", std::string(fan.chip) + "\n");
    root.write(dir + fan.fan + "_input", std::to_string(fan.rpm) + "\n");
    if (*fan.label) root.write(dir + fan.fan + "_label", std::string(fan.label) + "\n");
    vt_test::make_dirs(root.file(std::string("devices/") + fan.device));
    if (access(root.file(dir + "device").c_str(), F_OK) != 0) {
      vt_test::make_symlink(std::string("../../../devices/") + fan.device, root.file(dir + "device"));
    }
  }
  root.write(engine_hwmon_dir(kFaultyFan) + kFaultyFan.fan + "_fault", "0\n");
  root.write(engine_hwmon_dir(kFaultyFan) + kFaultyFan.fan + "_max", std::to_string(kFaultyFanMaxRpm) + "\n");
}

// Raises the fault flag of kFaultyFan, as its driver would.
inline void raise_engine_fault(const vt_test::TempDir& root) {
  root.write(engine_hwmon_dir(kFaultyFan) + kFaultyFan.fan + "_fault", "1\n");
}

}  // namespace vt_e2e
