// The fan check over arbitrary word lists, against a small fixture tree. Checked: the
// status is a plugin's (0 to 3), standard output is whole lines and never empty,
// standard error stays empty, the status line holds one "|" at most, and every line
// after it is a fan's, with its status in brackets.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/machine_commands.h"
#include "fuzz_support.h"

namespace {

// A board chip with a turning fan and one its duty stopped, and a failed fan beside it.
const std::string& fixture_root() {
  static const std::string root = fuzz::make_sysfs_tree("sys", {
                                                                   {"hwmon0/name", "nct6798\n"},
                                                                   {"hwmon0/fan1_input", "1200\n"},
                                                                   {"hwmon0/fan1_label", "CPU fan\n"},
                                                                   {"hwmon0/fan1_max", "2400\n"},
                                                                   {"hwmon0/fan2_input", "0\n"},
                                                                   {"hwmon0/pwm2", "0\n"},
                                                                   {"hwmon1/fan1_input", "-1\n"},
                                                               });
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::SurveyWorkersAwaited workers_awaited;
  fuzz::Input in(data, size);
  std::vector<std::string> words = fuzz::split_words(in.rest());
  // The fixture is the only tree the fuzzer may read.
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].rfind("--sysfs", 0) == 0) words[i] = "--sysfs=" + fixture_root();
  }
  words.insert(words.begin(), {"--sysfs", fixture_root()});

  const Result result = check_command(words);
  if (result.code < 0 || result.code > 3 || !result.err.empty()) std::abort();
  if (result.out.empty() || result.out.back() != '\n') std::abort();
  const bool status_line = result.out.rfind("FANS ", 0) == 0;
  if (!status_line && result.code != 3) std::abort();  // help and version
  if (!status_line) return 0;
  // After the status line, one line per fan, each with its status in brackets.
  const size_t first_end = result.out.find('\n');
  if (result.out.find('|', result.out.find('|') + 1) < first_end) std::abort();
  for (size_t start = first_end + 1; start < result.out.size(); start = result.out.find('\n', start) + 1) {
    const std::string_view line = std::string_view(result.out).substr(start);
    if (!line.starts_with("[OK] ") && !line.starts_with("[WARNING] ") && !line.starts_with("[CRITICAL] ") &&
        !line.starts_with("[UNKNOWN] ")) {
      std::abort();
    }
  }
  return 0;
}
