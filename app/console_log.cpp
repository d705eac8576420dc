#include "app/console_log.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/fmt.h"
#include "toolkit/csv_logger.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"

std::string console_logic_log_path;
FILE* console_logic_log_fp = nullptr;

const char* const kConsoleLogHeader = "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm";

namespace {

// The last row of the open log could not be written (see nc_append_row).
bool g_console_row_failed = false;
// A lost row was said already: a full disk fails the shutdown row after the sample row,
// and one line says it, as the window's log says only its first lost row.
bool g_console_loss_said = false;

bool write_event(const char* event) {
  return nc_append_row(console_logic_log_fp, console_logic_log_path,
                       fmt("%s,ventolo,%s,,,\n", nc_utc_timestamp().c_str(), event), g_console_row_failed);
}

bool refuse_foreign(Result& result, const std::string& path, const std::string& first_line) {
  result.err.push_back(fmt("ventolo: error: logging file %s exists with different header '%s', expected "
                           "'%s'; refusing to append/truncate",
                           path.c_str(), nc_shown_header(first_line).c_str(), kConsoleLogHeader));
  result.code = 2;
  return false;
}

std::string cannot_write(const std::string& path) {
  return fmt("ventolo: error: cannot write logging file %s: %s", path.c_str(), std::strerror(errno));
}

// A row that did not reach the file is a logging error like any other: the run must not
// report success while its log lost the row.
bool write_failed(Result& result, const std::string& path) {
  result.err.push_back(cannot_write(path));
  result.code = 2;
  g_console_loss_said = true;
  nc_note_run(NcRunEvent::kRowsLost);
  return false;
}

}  // namespace

bool console_logic_log(Result& result, const std::string& path) {
  nc_make_parent_dirs(path);

  // A first look, so that a file with another header is refused before anything else
  // happens: the log open now, if any, stays as it is.
  std::string first_line;
  if (nc_find_log_header(path, kConsoleLogHeader, NcLineEnd::kNewline, first_line) == NcHeaderFound::kOther)
    return refuse_foreign(result, path, first_line);

  if (console_logic_log_fp != nullptr && console_logic_log_path != path) console_logic_log_close();

  if (console_logic_log_fp == nullptr) {
    bool made = false;
    FILE* file = nc_open_log_file(path, true, &made);
    if (file == nullptr) {
      result.err.push_back(fmt("ventolo: error: cannot open logging file %s", path.c_str()));
      result.code = 2;
      return false;
    }
    // Decided again under the rows' lock: a run that found the same new log at the same
    // time (the window's, say) may have written its own header since.
    switch (nc_claim_log_header(file, path, kConsoleLogHeader, NcLineEnd::kNewline, first_line)) {
      case NcHeaderClaim::kReady:
        break;
      case NcHeaderClaim::kOther:
        std::fclose(file);
        return refuse_foreign(result, path, first_line);
      case NcHeaderClaim::kFailed:
        // Not kept open, so that the next run opens it afresh and writes the header
        // first: rows must never take the header's place.
        write_failed(result, path);
        nc_remove_if_made(file, path, made);
        std::fclose(file);
        return false;
    }
    console_logic_log_fp = file;
    console_logic_log_path = path;
    g_console_row_failed = false;
    std::atexit(console_logic_log_close);
  }

  if (!write_event("sample")) return write_failed(result, path);
  return true;
}

void console_logic_log_close() {
  if (console_logic_log_fp == nullptr) return;
  // Written when the run's report is out already: a lost row is said on its own and
  // makes the status that of a logging error (main closes the log before choosing it).
  if (!write_event("shutdown")) {
    if (!g_console_loss_said) nc_say(cannot_write(console_logic_log_path));
    g_console_loss_said = true;
    nc_note_run(NcRunEvent::kRowsLost);
  }
  std::fclose(console_logic_log_fp);
  console_logic_log_fp = nullptr;
}
