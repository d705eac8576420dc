#include "app/result.h"

#include <unistd.h>

#include <cstdio>

#include "app/survey.h"
#include "toolkit/stdout.h"
#include "toolkit/terminal_text.h"

bool print_result(const Result& result) {
  // A report that never reached its reader must not look like a successful run.
  std::string reason;
  const bool written = nc_write_stdout(nc_text_for_fd(STDOUT_FILENO, result.out), reason);
  // Diagnostics quote labels and paths too.
  for (const std::string& line : result.err) nc_say_line(line);
  if (!written) std::fprintf(stderr, "ventolo: error: cannot write %s: %s\n", result.printed, reason.c_str());
  std::fflush(stderr);
  return written;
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
