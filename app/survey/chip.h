// Listing and reading one chip: the hwmonN folders below a root, and the fans of one of
// them read into records, at report or full depth. Nothing here knows of threads,
// processes or deadlines; what a chip's reader learns goes out through its ChipSink as
// it learns it, so that whoever waits for it keeps what was read if the rest never comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/record.h"
#include "app/survey.h"

// `name` appended to `base` with one '/' between them (`name` alone when `base` is empty).
std::string survey_join_path(const std::string& base, std::string_view name);

// Whether `name` matches `part`, in which each '*' stands for any run of characters.
bool survey_name_matches(std::string_view part, std::string_view name);

// Expands `pattern` below the folder `base`, which is taken literally, in listing order.
std::vector<std::string> survey_glob_below(const std::string& base, std::string_view pattern);

// Who a chip is: what its ids are made of. Read before its fans, and kept apart from them,
// so that a chip stuck later in a read still has it.
struct ChipIdentity {
  bool read = false;       // the fields below were read (a stuck read may stop before)
  bool has_name = false;
  std::string name;        // its name file's first line
  std::string device;      // the resolved device link, below <root>/devices when it lies there
  std::string device_leaf; // that link's last component ("0000:03:00.0")
};

// One hwmonN as the survey read it.
struct ChipRead {
  std::string hwmon;  // "hwmon3"
  ChipIdentity identity;
  std::vector<FanRecord> fans;
  std::vector<SurveyError> errors;
};

class ChipLock;

// How far a survey has got: a count of finished steps and when the last one finished, so
// that a waiter can tell a stall from a slow read.
struct SurveyProgress {
  uint64_t steps = 0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  void step() {
    ++steps;
    at = std::chrono::steady_clock::now();
  }
};

// Where a chip's reader puts what it learns, under the survey's lock, so that a survey
// that stops waiting at its deadline finds every fan read so far, and the rest as
// placeholders that say they timed out.
struct ChipSink {
  std::mutex& mu;
  std::vector<FanRecord>& fans;
  ChipIdentity& identity;
  std::vector<SurveyError>& errors;
  SurveyProgress& progress;  // stepped by every read that returned
  ChipLock* lock = nullptr;  // the chip's lock across processes, when this reader holds it

  void listed(std::vector<FanRecord> placeholders);
  void labelled(size_t i, const std::optional<std::string>& label);
  void read(size_t i, FanRecord fan);
  // The chip's name and device, once read: a fan that then times out keeps the id its
  // chip gives it, so that a rule written against that id sees the timeout.
  void identified(const ChipIdentity& read);
  // Something that exists but could not be read, listed once.
  void failed(SurveyError error);
};

// The hwmonN folders of `hwmon_dir`, in listing order; a folder that cannot be listed
// (but exists) is an error.
std::vector<std::string> list_chip_folders(const std::string& hwmon_dir, std::vector<SurveyError>& errors);

// The fans `hwmon_dir` lists (as read_chip finds them, in its folder or the device's),
// without reading any: each is kTimeout with `reason`. For a chip another reader is
// stuck in, whose listing answers but whose attributes may not.
std::vector<FanRecord> list_chip_fans(const std::string& hwmon_dir, const std::string& hwmon_name,
                                      const std::string& reason);

// Whether this process keeps what each chip's listing said (its attributes, name, device
// and labels) from one survey to the next, listing a chip again only when its folder
// changed or a while has passed; off by default. For a process that does nothing but
// survey, again and again (a kept reading child).
void survey_keep_listings(bool keep);

// Reads the fans of the chip in `hwmon_dir` (whose folder name is `hwmon_name`), telling
// `sink` each step and each failure. `devices_prefix` ("<root>/devices/") is cut from device links that lie
// below it; `timeout_reason` is what a fan not yet read says.
void read_chip(const std::string& hwmon_dir, const std::string& hwmon_name, SurveyDepth depth,
               const std::string& devices_prefix, const std::string& timeout_reason, ChipSink& sink);
