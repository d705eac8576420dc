// The fan records in the Prometheus text exposition format 0.0.4, as node_exporter's
// textfile collector and any scraper read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/record.h"

// `text` escaped for a label value: backslash, double quote and newline as \\, \" and
// \n; every byte that is not well-formed UTF-8 replaced by U+FFFD (a scraper refuses
// such a value).
std::string prometheus_label_value(std::string_view text);

// `text` escaped for a HELP line: backslash and newline.
std::string prometheus_help_text(std::string_view text);

// node_exporter's key for the fan's chip, the `chip` label of its node_hwmon_* series, so
// that one `on (instance, chip)` joins the two: from the resolved device link, the
// device's folder name prefixed by its parent's and '_' ("platform_nct6775_656",
// "0000:00:01_0_0000:03:00_0"); without a device, the chip's name; else "hwmonN". Each
// part cleaned as node_exporter cleans it: lower case, every character but a-z, 0-9,
// ':' and '_' made '_', and '_' taken off both ends.
std::string prometheus_chip_key(const FanRecord& fan);

// What one survey says beside its fans.
struct SurveyFacts {
  double duration_s = 0;  // how long it took
  bool success = true;    // every read returned by the deadline
};

// The whole exposition, ending in a newline: one group per family (HELP, TYPE, then its
// samples), each fan series labelled id, chip (node_exporter's key), chip_name, device,
// fan and label, no timestamps. A family without any sample is left out (see
// prometheus.cpp); ventolo_fans is always there.
std::string fans_prometheus(const std::vector<FanRecord>& fans, const SurveyFacts& facts);
