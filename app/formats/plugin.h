// The fan check's output as monitoring plugins give it: one status line with the
// performance data after "|", then one line per fan.
#pragma once

#include <string>
#include <string_view>

#include "app/check.h"

// `text` as it may stand in a plugin's output: every byte that is not well-formed
// UTF-8 becomes U+FFFD, and every control character (C0, DEL, C1), "|" (which would
// start performance data) and ";" (which Nagios rewrites as ":") becomes "?".
std::string plugin_text(std::string_view text);

// One performance-data item, "'LABEL'=VALUE;WARN;CRIT;MIN;MAX", with the label quoted
// (a quote doubled) as the format wants it.
std::string perfdata_item(std::string_view label, const std::string& value, const std::string& warn,
                          const std::string& crit, const std::string& min, const std::string& max);

// The whole output, ending in a newline:
//   FANS OK - 4 fans, lowest nct6798:fan2 912 RPM | 'nct6798:fan1'=1450;;;0;6200 ...
//   [OK] nct6798:fan1 (CPU FAN): 1450 RPM
//   ...
// A WARNING or CRITICAL line names the fans at fault first, worst first, set apart from
// the count by " - " (never ";", which engines rewrite). A fan without
// a reading gives "U"; a sleeping fan gives no item, as it was deliberately not read.
struct PluginStyle {
  // Performance-data labels with "_" for each ".", for writers that split labels at dots.
  bool dotless_labels = false;
};
std::string plugin_output(const CheckOutcome& outcome, const PluginStyle& style = {});

// The one line of a run that could not check anything: "FANS UNKNOWN - REASON".
std::string plugin_unknown(std::string_view reason);
