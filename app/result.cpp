#include "app/result.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/survey.h"

bool print_result(const Result& result) {
  // A report that never reached its reader (a full disk, a closed file) must not
  // look like a successful run, so the write and the flush are both checked.
  errno = 0;
  bool written = std::fwrite(result.out.data(), 1, result.out.size(), stdout) == result.out.size();
  written = std::fflush(stdout) == 0 && written;
  const int write_errno = errno;
  for (const std::string& line : result.err) std::fprintf(stderr, "%s\n", line.c_str());
  if (!written) {
    std::fprintf(stderr, "ventolo: error: cannot write the report: %s\n",
                 write_errno != 0 ? std::strerror(write_errno) : "write failed");
    std::clearerr(stdout);
  }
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
