// The CSV sample logger: appends timestamped rows to a file whose first line
// is exactly the header this logger would write, and refuses any other file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Creates every parent directory of `path`, left to right ("/" is the only
// separator, the prefix "." is skipped). Failures are ignored: the open of the
// file that follows reports them.
void nc_make_parent_dirs(const std::string& path);

// The current time as both logs write it: UTC, "2024-05-01T12:00:00Z".
std::string nc_utc_timestamp();

// Opens a log file for reading (`append` false) or for appending, creating it when missing,
// without waiting on a FIFO or terminal that nobody is at the other end of. Appending
// streams are unbuffered, so nothing of a failed row stays behind in the stream.
FILE* nc_open_log_file(const std::string& path, bool append);

// Writes `text` (whole lines) to a stream from nc_open_log_file, under an exclusive flock
// on a regular file (waited for at most 1 s: a lock another process keeps delays a row
// but never stops it). When the write fails (a full disk), what of it reached a regular file
// is cut off again, so that the file never keeps half a row for the next row to be glued
// onto; rows another writer appended are never cut. False, with errno set, on failure.
bool nc_append_lines(FILE* file, const std::string& text);

// Writes the header line unless, looked at under the rows' lock, the file is no longer
// empty: another run that also found no log may have written it first.
bool nc_append_header_if_empty(FILE* file, const std::string& header_line);

// Ends the log at `path` (the file behind `file`) with a newline when, looked at again
// under the rows' lock, it still does not end with one: a header typed by hand, or a row
// cut off by a full disk, gets its newline before the next row. The caller's earlier look
// without the lock is only a hint: it can catch another writer's row half copied in.
bool nc_append_newline_if_missing(FILE* file, const std::string& path);

class NcCsvLogger {
 public:
  NcCsvLogger() = default;
  ~NcCsvLogger();
  NcCsvLogger(const NcCsvLogger&) = delete;
  NcCsvLogger& operator=(const NcCsvLogger&) = delete;

  // Opens `path` for appending, writing the header when the file is new or
  // empty. False (with `error`, no prefix) when the file has another first
  // line or cannot be opened; `app` and `columns` are kept either way.
  bool open(const std::string& path, const std::string& app, const std::vector<std::string>& columns,
            std::string& error);
  std::string header() const;
  // Appends one row now: missing values give empty fields, extra ones are dropped.
  void log(const std::vector<std::string>& values, const char* event);
  // Writes the "shutdown" row and closes the file, once.
  void close();

  bool is_open() const { return file != nullptr; }

 private:
  FILE* file = nullptr;
  std::string app;
  std::vector<std::string> columns;
  bool closed = true;
};
