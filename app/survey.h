// The fan survey: every fan tachometer under <sysfs>/class/hwmon with its label and a
// temperature of the same device, and the text report made from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/record.h"
#include "app/result.h"

struct Row {
  std::string label;     // first line of the label file, at most 127 bytes, or "(unlabeled)"
  int32_t rpm = 0;       // the fan's input value, revolutions per minute; 0 for a faulty fan
  std::string path;      // full path of the fan's input file
  double temp_c = -1.0;  // temperature of the same device, or -1.0 when none was read
  // The driver says the fan has failed (a negative input, or fanN_fault reading non-zero):
  // the fan has no speed, and the report shows FAULT in its place.
  bool fault = false;
};

// The fan inputs a survey listed but got neither a speed nor a fault from.
struct UnreadInputs {
  int count = 0;
  std::string first_path;    // the first of them, in survey order
  std::string first_reason;  // why it gave nothing, as the system said ("No such device or address")
};

// What one survey found: the fans it read, in the order they were found, and the rest.
struct Survey {
  std::vector<Row> rows;
  UnreadInputs unread;
};

// Expands a path pattern in which "*" matches any run of characters within one component
// (in any number of components). Matches come in directory-listing order, unsorted; a
// pattern that matches nothing, or a listing that cannot be read, gives an empty list.
std::vector<std::string> hwmon_glob(const std::string& pattern);

// The fans under `sysfs_root` (the program passes "/sys"; tests pass a fixture tree), with
// the inputs that could not be read counted. Unreadable labels and temperatures are passed
// over silently.
Survey survey_fans(const std::string& sysfs_root);

// The rows of survey_fans alone.
std::vector<Row> survey_rows(const std::string& sysfs_root);

// Runs the survey below `sysfs_root` and appends its report to `result.out`.
void survey_report(Result& result, bool selftest, const std::string& sysfs_root = "/sys");

// Appends the report for `rows` to `result.out`, with the selftest line when asked. Without
// rows, `unread` decides between "no fan at all" and "fans that could not be read".
void format_report(Result& result, const std::vector<Row>& rows, bool selftest, const UnreadInputs& unread = {});

// ---- Fan records (being grown into the one survey; see app/record.h)

// How much of each fan a survey reads.
enum class SurveyDepth {
  // What the console report and the window show: input, label, fault flag, temperature.
  // Its ids are the "hwmonN:fanK" fallback (id_stable false): finding the machine's keys
  // costs reads the report does not need.
  kReport,
  kFull,  // every limit and flag of the record as well, the chip's name, device and id
};

struct SurveyRequest {
  std::string sysfs_root = "/sys";
  SurveyDepth depth = SurveyDepth::kReport;
  double deadline_s = 5.0;  // the survey returns within this, whatever a sensor does
};

struct FanSurvey {
  std::vector<FanRecord> fans;      // in directory-listing order, as the report shows them
  std::vector<SurveyError> errors;  // what could not be read, for outputs that list it
  double duration_s = 0;            // how long the survey took
  bool complete = true;             // false when a read had not returned by the deadline
};

// Surveys the fans below request.sysfs_root and returns by its deadline.
FanSurvey survey_records(const SurveyRequest& request);

// Sorts records by chip id (the id before its last ':', in byte order), then by channel
// number (fan2 before fan10): the order
// machine-readable outputs use, whatever order the kernel lists folders in.
void sort_records(std::vector<FanRecord>& fans);
