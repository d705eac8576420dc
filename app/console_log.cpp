#include "app/console_log.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/fmt.h"
#include "toolkit/csv_logger.h"

std::string console_logic_log_path;
FILE* console_logic_log_fp = nullptr;

const char* const kConsoleLogHeader = "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm";

namespace {

bool write_event(FILE* file, const char* event) {
  return nc_append_lines(file, fmt("%s,ventolo,%s,,,\n", nc_utc_timestamp().c_str(), event));
}

enum class HeaderCheck { kNone, kHeader, kForeign };

struct ExistingLog {
  HeaderCheck header = HeaderCheck::kNone;
  std::string first_line;       // the line read, cut at its newline
  bool ends_in_newline = true;  // false when the last byte of the file is not a newline
};

ExistingLog inspect_existing(const std::string& path) {
  ExistingLog log;
  FILE* file = nc_open_log_file(path, false);
  if (file == nullptr) return log;
  // At most 4095 bytes, as a 4096-byte line buffer holds them. Read byte by byte so that a
  // NUL stays part of the line: the header followed by a NUL and more is not the header.
  std::string line;
  bool read_any = false;
  for (int c; line.size() < 4095 && (c = std::getc(file)) != EOF;) {
    read_any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (read_any) {
    log.first_line = std::move(line);
    if (log.first_line == kConsoleLogHeader) {
      log.header = HeaderCheck::kHeader;
      if (std::fseek(file, -1, SEEK_END) == 0) log.ends_in_newline = std::fgetc(file) == '\n';
    } else {
      log.header = HeaderCheck::kForeign;
    }
  }
  std::fclose(file);
  return log;
}

// A row that did not reach the file is a logging error like any other: the run must not
// report success while its log lost the row.
bool write_failed(Result& result, const std::string& path) {
  result.err.push_back(fmt("ventolo: error: cannot write logging file %s: %s", path.c_str(), std::strerror(errno)));
  result.code = 2;
  return false;
}

}  // namespace

bool console_logic_log(Result& result, const std::string& path) {
  nc_make_parent_dirs(path);

  ExistingLog existing = inspect_existing(path);
  if (existing.header == HeaderCheck::kForeign) {
    result.err.push_back(fmt("ventolo: error: logging file %s exists with different header '%s', expected "
                             "'%s'; refusing to append/truncate",
                             path.c_str(), existing.first_line.c_str(), kConsoleLogHeader));
    result.code = 2;
    return false;
  }

  if (console_logic_log_fp != nullptr && console_logic_log_path != path) console_logic_log_close();

  if (console_logic_log_fp == nullptr) {
    FILE* file = nc_open_log_file(path, true);
    if (file == nullptr) {
      result.err.push_back(fmt("ventolo: error: cannot open logging file %s", path.c_str()));
      result.code = 2;
      return false;
    }
    console_logic_log_fp = file;
    console_logic_log_path = path;
    std::atexit(console_logic_log_close);
    bool written = true;
    if (existing.header == HeaderCheck::kNone) {
      written = nc_append_header_if_empty(file, std::string(kConsoleLogHeader) + "\n");
    } else if (!existing.ends_in_newline) {
      // A header written by hand without its newline would glue the first row onto it.
      written = nc_append_newline_if_missing(file, path);
    }
    if (!written) {
      // Closed again, so that the next run opens it afresh and writes the header first:
      // rows must never take the header's place.
      write_failed(result, path);
      std::fclose(file);
      console_logic_log_fp = nullptr;
      console_logic_log_path.clear();
      return false;
    }
  }

  if (!write_event(console_logic_log_fp, "sample")) return write_failed(result, path);
  return true;
}

void console_logic_log_close() {
  if (console_logic_log_fp == nullptr) return;
  write_event(console_logic_log_fp, "shutdown");
  std::fclose(console_logic_log_fp);
  console_logic_log_fp = nullptr;
}
