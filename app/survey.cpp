// The fan survey's interface and its report. The survey itself is in app/survey/: the
// listing and reading of a chip (chip.cpp), ids (ids.cpp), the reader and its deadline
// (reader.cpp).
#include "app/survey.h"

#include <algorithm>
#include <string_view>

#include "app/fmt.h"
#include "app/survey/chip.h"
#include "app/survey/ids.h"
#include "app/survey/reader.h"

std::vector<std::string> hwmon_glob(const std::string& pattern) {
  if (!pattern.empty() && pattern[0] == '/') return survey_glob_below("/", pattern);
  return survey_glob_below("", pattern);
}

FanSurvey survey_records(const SurveyRequest& request) {
  if (FanSurvey survey; survey_through_server(request, survey)) return survey;
  if (survey_reads_apart()) return survey_in_child(request);
  return survey_in_this_process(request, request.deadline_s);
}

void sort_records(std::vector<FanRecord>& fans) {
  std::stable_sort(fans.begin(), fans.end(), [](const FanRecord& a, const FanRecord& b) {
    const std::string_view chip_a = chip_id_of(a), chip_b = chip_id_of(b);
    if (chip_a != chip_b) return chip_a < chip_b;
    if (a.channel_number != b.channel_number) return a.channel_number < b.channel_number;
    return a.path < b.path;
  });
}

void survey_report(Result& result, bool selftest, const std::string& sysfs_root) {
  SurveyRequest request;
  request.sysfs_root = sysfs_root;
  format_report(result, survey_records(request).fans, selftest);
}

void format_report(Result& result, const std::vector<FanRecord>& fans, bool selftest) {
  int shown = 0, unreadable = 0;
  const FanRecord* first_unreadable = nullptr;
  for (const FanRecord& fan : fans) {
    if (fan.state != FanState::kUnreadable) {
      ++shown;
    } else if (unreadable++ == 0) {
      first_unreadable = &fan;
    }
  }
  if (shown == 0 && first_unreadable != nullptr) {
    // Fans that exist but cannot be read are not the fanless machine's "nothing is wrong".
    result.out += fmt("ventolo: %d fan input%s found under /sys/class/hwmon, none could be read (%s: %s)\n",
                      unreadable, unreadable == 1 ? "" : "s", first_unreadable->path.c_str(),
                      first_unreadable->reason.c_str());
  } else if (shown == 0) {
    result.out += "ventolo: no fan sensors found under /sys/class/hwmon\n";
    result.out += "This box has no readable fan (common on VPSs / VMs); nothing is wrong.\n";
  } else {
    for (const FanRecord& fan : fans) {
      if (fan.state == FanState::kUnreadable) continue;
      const char* label = fan.label ? fan.label->c_str() : "(unlabeled)";
      // A fan without a speed says why in the nine columns of "%5ld RPM", so the paths
      // stay in line.
      const char* instead = fan.state == FanState::kFault    ? "FAULT"
                            : fan.state == FanState::kAsleep  ? "asleep"
                            : fan.state == FanState::kTimeout ? "timeout"
                                                              : nullptr;
      if (instead != nullptr) {
        result.out += fmt("fan %-24s %9s   %s  \n", label, instead, fan.path.c_str());
      } else {
        result.out += fmt("fan %-24s %5ld RPM   %s  \n", label, static_cast<long>(fan.rpm.value_or(0)), fan.path.c_str());
      }
      if (fan.temp_c && *fan.temp_c >= 0) {
        result.out += fmt("                                   (nearest temp %.1f C)\n", *fan.temp_c);
      }
    }
    result.out += fmt("%d fan(s) found\n", shown);
  }
  if (selftest) result.out += fmt("selftest: ok (%d fans, graceful when absent)\n", shown);
}
