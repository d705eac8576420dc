// The fan survey: every fan tachometer under <sysfs>/class/hwmon with its label and a
// temperature of the same device, and the text report made from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/record.h"
#include "app/result.h"

// Expands a path pattern in which "*" matches any run of characters within one component
// (in any number of components). Matches come in directory-listing order, unsorted; a
// pattern that matches nothing, or a listing that cannot be read, gives an empty list.
std::vector<std::string> hwmon_glob(const std::string& pattern);

// Runs the survey below `sysfs_root` and appends its report to `result.out`.
void survey_report(Result& result, bool selftest, const std::string& sysfs_root = "/sys");

// Appends the report for `fans` (in the order given) to `result.out`, with the selftest
// line when asked. Every fan but an unreadable one has a line; when none has, the
// unreadable ones decide between "no fan at all" and "fans that could not be read".
void format_report(Result& result, const std::vector<FanRecord>& fans, bool selftest);

// ---- Fan records (app/record.h)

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
  // Chips (by hwmon folder name, "hwmon3") left unread this time: a watch reads a slow
  // chip less often. They give no fans and no errors.
  std::vector<std::string> skip_chips = {};
};

// How long one chip's read took, for a caller that reads slow chips less often: the chip's
// own time, without what its reader stood waiting for the CPU on a loaded machine.
struct ChipReadTime {
  std::string hwmon;  // "hwmon3"
  double read_s = 0;
};

struct FanSurvey {
  std::vector<FanRecord> fans;      // in directory-listing order, as the report shows them
  std::vector<SurveyError> errors;  // what could not be read, for outputs that list it
  double duration_s = 0;            // how long the survey took
  bool complete = true;             // false when a read had not returned by the deadline
  std::vector<ChipReadTime> chip_times;  // every chip read to its end, in listing order
};

// Where this process's surveys read from now on: in a child process (true), so that a
// read stuck in the kernel cannot hold this process's exit, or on threads of this process
// (false, the default), for a long-running program that may keep a stuck thread. A
// program that must give its exit status on time (the console commands) reads apart.
void survey_read_apart(bool apart);
bool survey_reads_apart();

// Starts this process's reader server (app/survey/reader_server.cpp), once: from then on
// its surveys read in a child the server forks, so that no thread of this process is ever
// inside a read and a stuck one cannot hold its exit. For a program that runs on with
// threads of its own; called while it has only one, or false (the surveys then read on
// threads of this process, as without a server).
bool survey_server_start();

// Surveys the fans below request.sysfs_root and returns by its deadline: a fan whose
// read had not returned by then is kTimeout (and the survey not complete), a chip whose
// earlier survey is still stuck in it gives its known fans as kTimeout at once.
FanSurvey survey_records(const SurveyRequest& request);

// Whether a survey's worker is still inside a read that has not returned. Such a thread
// keeps the process's descriptors open until the read ends, even past exit.
bool survey_reads_pending();

// Waits until no worker of any survey runs, at most `max_s` seconds; true when none does.
// A survey that reached its deadline leaves its workers to finish on their own; a
// fuzzer or test that checks for leaks between runs waits for them first.
bool survey_wait_for_workers(double max_s);

// Registers, once, the exit handler that hands standard output and error over to
// /dev/null when a survey's read is still stuck as the process ends, so that their
// readers see end of file on time. Called first in main, so that it runs last.
void survey_release_streams_at_exit();

// Sorts records by chip id (the id before its last ':', in byte order), then by channel
// number (fan2 before fan10): the order
// machine-readable outputs use, whatever order the kernel lists folders in.
void sort_records(std::vector<FanRecord>& fans);
