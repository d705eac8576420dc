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

// What one survey says beside its fans.
struct SurveyFacts {
  double duration_s = 0;  // how long it took
  bool success = true;    // every read returned by the deadline
};

// The whole exposition, ending in a newline: one group per family (HELP, TYPE, then its
// samples), each fan series labelled id, chip, device, fan and label, no timestamps. A
// family without any sample is left out (see prometheus.cpp).
std::string fans_prometheus(const std::vector<FanRecord>& fans, const SurveyFacts& facts);
