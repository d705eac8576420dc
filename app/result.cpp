#include "app/result.h"

#include <unistd.h>

#include <cstdio>

#include "app/survey.h"
#include "toolkit/stdout.h"
#include "xwin32/utf8.h"

namespace {

// The report as a terminal may be shown it: labels come from drivers and files, and a
// control byte in one (an escape sequence, a carriage return) would act on the terminal
// instead of being read. Each control byte but the newlines that end the lines, and each
// C1 control (U+0080 to U+009F, or such a byte outside any character), becomes "?";
// everything else, UTF-8 text included, stays as it is.
std::string for_terminal(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only a well-formed character passes as text: an overlong form (E0 80 9B for
    // ESC, E0 82 9B for the C1 control U+009B) is taken byte by byte.
    if (const size_t n = c >= 0x80 ? utf8_sequence_length(text.data() + i, text.size() - i) : 0; n > 0) {
      const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      shown.append(c1 ? std::string("?") : text.substr(i, n));
      i += n;
      continue;
    }
    const bool control = (c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    shown.push_back(control ? '?' : static_cast<char>(c));
    ++i;
  }
  return shown;
}

}  // namespace

bool print_result(const Result& result) {
  // A terminal gets the report with its control bytes made visible; a pipe or a file gets
  // the bytes as they were read, so that scripts see what the sensors said.
  const std::string shown = isatty(STDOUT_FILENO) ? for_terminal(result.out) : std::string();
  const std::string& out = shown.empty() ? result.out : shown;
  // A report that never reached its reader must not look like a successful run.
  std::string reason;
  const bool written = nc_write_stdout(out, reason);
  for (const std::string& line : result.err) std::fprintf(stderr, "%s\n", line.c_str());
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
