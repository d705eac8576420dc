// The fan survey: every fan tachometer under <sysfs>/class/hwmon with its label and a
// temperature of the same device, and the text report made from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/result.h"

struct Row {
  std::string label;     // first line of the label file, at most 127 bytes, or "(unlabeled)"
  int32_t rpm = 0;       // the fan's input value, revolutions per minute
  std::string path;      // full path of the fan's input file
  double temp_c = -1.0;  // temperature of the same device, or -1.0 when none was read
};

// Expands a path pattern in which "*" matches any run of characters within one component
// (in any number of components). Matches come in directory-listing order, unsorted; a
// pattern that matches nothing, or a listing that cannot be read, gives an empty list.
std::vector<std::string> hwmon_glob(const std::string& pattern);

// The fans under `sysfs_root` (the program passes "/sys"; tests pass a fixture tree),
// in the order they were found. Unreadable or malformed files are passed over silently.
std::vector<Row> survey_rows(const std::string& sysfs_root);

// Runs the survey below `sysfs_root` and appends its report to `result.out`.
void survey_report(Result& result, bool selftest, const std::string& sysfs_root = "/sys");

// Appends the report for `rows` to `result.out`, with the selftest line when asked.
void format_report(Result& result, const std::vector<Row>& rows, bool selftest);
