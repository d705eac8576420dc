#include "app/result.h"

#include <optional>

#include "app/survey.h"
#include "toolkit/say.h"
#include "toolkit/stdout.h"

bool print_result(const Result& result) {
  // A report that never reached its reader must not look like a successful run.
  std::string reason;
  const bool written = nc_write_stdout(result.out, reason);
  for (const std::string& line : result.err) nc_say(line);
  if (!written) nc_say(std::string("ventolo: error: cannot write ") + result.printed + ": " + reason);
  return written;
}

Result mock_result() {
  struct Example {
    const char* label;  // nullptr: no label file
    int64_t rpm;
    const char* hwmon;
    const char* channel;
    std::optional<double> temp_c;
  };
  const Example examples[] = {
      {"cpu_fan", 1450, "hwmon2", "fan1", 54.0},
      {"chassis_fan", 900, "hwmon2", "fan2", 54.0},
      {nullptr, 0, "hwmon3", "fan1", std::nullopt},
  };
  std::vector<FanRecord> fans;
  for (const Example& example : examples) {
    FanRecord fan;
    fan.hwmon = example.hwmon;
    fan.channel = example.channel;
    fan.channel_number = example.channel[3] - '0';
    fan.id = fan.hwmon + ":" + fan.channel;
    fan.id_stable = false;
    if (example.label != nullptr) fan.label = example.label;
    fan.path = std::string("/sys/class/hwmon/") + example.hwmon + "/" + example.channel + "_input";
    fan.rpm = example.rpm;
    fan.temp_c = example.temp_c;
    fans.push_back(std::move(fan));
  }
  Result result;
  format_report(result, fans, false);
  result.out += "example fans, nothing was read\n";
  return result;
}
