/*
 * Turns surveys into CSV rows and appends them to a log file. Setup checks the file's header,
 * opens the file, claims the header, and only then adds a listener, so a refused file gets no
 * rows. From then on each sample is formatted and appended in one call, and a failure is noted for
 * the run's status.
 */
#include "app/watch/recorder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/fan_state.h"
#include "app/formats/values.h"
#include "toolkit/csv_logger.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"

namespace {

// The same decimals as the JSON document: all of a millidegree, every PWM step.
constexpr int kTempDecimals = 3;
constexpr int kDutyDecimals = 3;

// Shared by the copies of the listener; the file closes when the last copy goes.
struct Record {
  std::string path;
  FILE* file = nullptr;
  bool row_failed = false;
  uint64_t rows_lost = 0;

  ~Record() {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // For example, 5" fan becomes "5"" fan".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string watch_record_rows(const WatchSample& sample) {
  const std::string timestamp = nc_utc_timestamp_at(sample.wall);
  std::string rows;
  for (size_t i = 0; i < sample.fans.size(); ++i) {
    // A fan past the end of `fresh` counts as read: with three fans and `fresh` holding true,
    // false, the first and third get rows.
    if (i < sample.fresh.size() && !sample.fresh[i]) continue;
    const FanRecord& fan = sample.fans[i];
    rows += timestamp;
    rows += ',' + csv_field(fan.id);
    rows += ',' + csv_field(utf8_or_replacement(fan.label.value_or("")));
    rows += ',' + (fan.rpm ? format_integer(*fan.rpm) : "");
    rows += ',' + (fan.temp_c && std::isfinite(*fan.temp_c) ? format_decimal(*fan.temp_c, kTempDecimals) : "");
    const std::optional<double> duty = fan_applied_duty(fan);
    rows += ',' + (duty ? format_decimal(*duty, kDutyDecimals) : "");
    rows += ',';
    rows += fan_state_name(fan.state);
    rows += '\n';
  }
  return rows;
}

bool watch_record_to(WatchEngine& engine, const std::string& path, std::string& error,
                     std::function<std::string(const WatchSample&)> more) {
  nc_make_parent_dirs(path);
  std::string first_line;
  // Holds `first_line` by reference, so the message shows what the latest header check found.
  const auto refuse = [&] {
    error = "record file " + path + " exists with different header '" + nc_shown_header(first_line) +
            "', expected '" + kWatchRecordHeader + "'; refusing to append";
    return false;
  };
  // Looked at by path first, so that a file with another header is refused before it is opened for
  // appending.
  if (nc_find_log_header(path, kWatchRecordHeader, NcLineEnd::kNewline, first_line) == NcHeaderFound::kOther)
    return refuse();
  bool made = false;
  auto record = std::make_shared<Record>();
  record->path = path;
  record->file = nc_open_log_file(path, true, &made);
  if (record->file == nullptr) {
    error = "cannot open record file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Checked again on the open file, since it may have changed after the first look.
  switch (nc_claim_log_header(record->file, path, kWatchRecordHeader, NcLineEnd::kNewline, first_line)) {
    case NcHeaderClaim::kReady:
      break;
    case NcHeaderClaim::kOther:
      return refuse();
    case NcHeaderClaim::kFailed:
      error = "cannot write record file " + path + ": " + std::strerror(errno);
      // Comes after the message is built, because removing the file could change errno.
      nc_remove_if_made(record->file, path, made);
      return false;
  }
  watch_listen(engine, [record, more](const WatchSample& sample, const WatchHistory&) {
    const std::string rows = watch_record_rows(sample) + (more ? more(sample) : std::string());
    if (rows.empty() || nc_append_row(record->file, record->path, rows, record->row_failed)) return;
    // Said only while no row has been counted as lost, so later failures add to the count without
    // another message.
    if (record->rows_lost == 0) {
      nc_say("ventolo: error: cannot write record file " + record->path + ": " + std::strerror(errno) +
             " (rows are lost until it can be written again)");
    }
    // Counts line ends: two fan rows and one alert row lost add 3.
    for (const char c : rows) record->rows_lost += c == '\n';
    nc_note_run(NcRunEvent::kRowsLost);
  });
  return true;
}
