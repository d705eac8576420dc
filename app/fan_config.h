// The user's file of names and limits for fans, fans.toml: read in this one place, and
// handed to every command that uses it as data (FanConfig). The system's file
// (/etc/ventolo/fans.toml) is read first and the user's ($XDG_CONFIG_HOME/ventolo/
// fans.toml, else ~/.config/ventolo/fans.toml) after it, so the user's sections win.
//
//   [machine]                    what the whole machine must have
//   expect = 3                   at least this many fans; or a list of selectors
//                                ("nct6798:fan1", "Pump") each of which must match one
//   [guard]                      how long conditions must last (seconds)
//   stall_seconds = 5            at 0 RPM before a fan counts as stopped
//   frozen_seconds = 60          the same reading, while duty or temperature move
//   follow_seconds = 10          for the speed to follow a change of duty
//   [fan."SELECTOR"]             the fans whose id is SELECTOR, or whose id or label
//   label = "CPU"                matches it as a glob; the last matching section wins
//   hide = false                 for each key it sets
//   min_rpm = 300                below it (and turning) is a warning
//   may_stop = true              0 RPM is allowed at any time: no alert for stopping
//   warning = "600:"             ranges as the check takes them (RPM)
//   critical = "300:"
//   max_temp_c = 80              the nearest temperature at or above it is a warning
//   crit_temp_c = 95             ... and at or above this, a failure
//
// A file that is not TOML 1.0, a key this file does not have, or a value of the wrong
// kind is an error naming the path, line and column: nothing is guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/record.h"

// One [fan."SELECTOR"] section; a key the section does not set is absent.
struct FanSection {
  std::string selector;
  std::optional<std::string> label;
  std::optional<bool> hide;
  std::optional<int64_t> min_rpm;
  std::optional<bool> may_stop;
  std::optional<Range> warning;
  std::optional<Range> critical;
  std::optional<double> max_temp_c;
  std::optional<double> crit_temp_c;
};

// What the sections say of one fan, once they are all applied.
struct FanSettings {
  std::optional<std::string> label;
  bool hide = false;
  std::optional<int64_t> min_rpm;
  bool may_stop = false;
  Thresholds thresholds;
  std::optional<double> max_temp_c;
  std::optional<double> crit_temp_c;
};

// How long a condition must hold before the guard raises it.
inline constexpr double kDefaultStallSeconds = 5;
inline constexpr double kDefaultFrozenSeconds = 60;
inline constexpr double kDefaultFollowSeconds = 10;

struct FanConfig {
  std::vector<std::string> files;     // the files read, in order (for the help and errors)
  std::vector<FanSection> sections;   // in file order, the system's first
  std::optional<int64_t> expect_count;
  std::vector<std::string> expect_fans;  // selectors each of which must match a fan
  double stall_seconds = kDefaultStallSeconds;
  double frozen_seconds = kDefaultFrozenSeconds;
  double follow_seconds = kDefaultFollowSeconds;
};

// Whether `selector` chooses `fan`: equal to its id, or a glob matching its id or label
// (the label as the survey read it, not as the file renames it).
bool section_selects(const std::string& selector, const FanRecord& fan);

// The settings for `fan`: every section that selects it, in order, each key the last one
// set.
FanSettings settings_for(const FanConfig& config, const FanRecord& fan);

// Reads the TOML text `text` (from the file `path`, for messages) into `config`, after what
// it holds. False with "PATH:LINE:COLUMN: what is wrong" in `reason` at the first fault.
bool read_fan_config_text(const std::string& text, const std::string& path, FanConfig& config,
                          std::string& reason);

// The files to read, in order: the system's, then the user's (none for the user when
// neither XDG_CONFIG_HOME nor HOME names an absolute folder).
std::vector<std::string> fan_config_paths();

// Reads every file of `paths` that exists, in order. A file that is missing is no
// error; one that cannot be read, or is bad, is.
bool load_fan_config(const std::vector<std::string>& paths, FanConfig& config, std::string& reason);

// `fans` as the file would have a person see them: labels replaced, hidden fans left out.
std::vector<FanRecord> apply_fan_config(const FanConfig& config, std::vector<FanRecord> fans);

// The check's rules with the file's thresholds and expectations beneath the command
// line's: a fan's section comes before every --fan (so a --fan that matches wins), -w and
// -c stay the rule of fans no section gives thresholds, and --expect wins over `expect`.
void add_config_rules(const FanConfig& config, const std::vector<FanRecord>& fans, CheckRules& rules);
