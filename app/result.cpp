#include "app/result.h"

#include <cstdio>

#include "app/survey.h"

void print_result(const Result& result) {
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fflush(stdout);
  for (const std::string& line : result.err) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

Result mock_result() {
  const std::vector<Row> rows = {
      {"cpu_fan", 1450, "/sys/class/hwmon/hwmon2/fan1_input", 54.0},
      {"chassis_fan", 900, "/sys/class/hwmon/hwmon2/fan2_input", 54.0},
      {"(unlabeled)", 0, "/sys/class/hwmon/hwmon3/fan1_input", -1.0},
  };
  Result result;
  format_report(result, rows, false);
  result.out += "example fans, nothing was read\n";
  return result;
}
