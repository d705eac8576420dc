// The CSV sample logger: appends timestamped rows to a file whose first line
// is exactly the header this logger would write, and refuses any other file.
// Also the file handling both logs share: opening, the rows' lock, the header
// rule and rows that a full disk cuts short.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Creates every parent directory of `path`, left to right ("/" is the only
// separator, the prefix "." is skipped). Failures are ignored: the open of the
// file that follows reports them.
void nc_make_parent_dirs(const std::string& path);

// The current time as both logs write it: UTC, "2024-05-01T12:00:00Z".
std::string nc_utc_timestamp();
// `time` in the same form (RFC 3339, UTC, whole seconds).
std::string nc_utc_timestamp_at(std::time_t time);

// Opens a log file for reading (`append` false) or for appending, creating it when missing,
// without waiting on a FIFO or terminal that nobody is at the other end of. Appending
// streams are unbuffered, so nothing of a failed row stays behind in the stream.
// A row that finds a FIFO full waits for its reader for as long as it takes, until the
// process is ending (below); then it waits at most 1 s, counted from the ending, and is
// lost after that (errno EAGAIN).
// `created`, when given, tells whether this open made the file.
FILE* nc_open_log_file(const std::string& path, bool append, bool* created = nullptr);

// Takes back the file at `path` that `file` was opened on, when this run `made` it and it
// is still empty: a log that could not be started leaves nothing behind. A file that was
// there before is never removed.
void nc_remove_if_made(FILE* file, const std::string& path, bool made);

// A first line as a refusal quotes it: control bytes and the backslash escaped ("\r",
// "\t", "\x00", "\\"), so that a header that differs only by such a byte shows where,
// cut with "..." once 80 bytes are shown.
std::string nc_shown_header(const std::string& line);

// Makes every row's wait for a full FIFO end once `fd` polls readable (the sampler's
// wake pipe, which holds a byte from the stop request on); -1 for none.
void nc_log_writes_end_with(int fd);

// Writes `text` (whole lines) to a stream from nc_open_log_file, under an exclusive flock
// on a regular file (waited for at most 1 s: a lock another process keeps delays a row
// but never stops it). When the write fails (a full disk) while the lock is held, what of
// it reached the file is cut off again, so that the file never keeps half a row for the
// next row to be glued onto; rows another writer appended are never cut, and without the
// lock nothing is cut. False, with errno set, on failure.
bool nc_append_lines(FILE* file, const std::string& text);

// Ends the log at `path` (the file behind `file`) with a newline when, looked at under the
// rows' lock, it does not end with one: a header typed by hand, or a row cut short that
// could not be cut back, gets its newline before the next row.
bool nc_append_newline_if_missing(FILE* file, const std::string& path);

// Appends one row (a whole line) to the log at `path`. After a row that failed
// (`row_failed`, kept by the caller for this stream) the log first gets the newline that
// a fragment left without the lock may lack. Updates `row_failed`; false, errno set, on failure.
bool nc_append_row(FILE* file, const std::string& path, const std::string& row, bool& row_failed);

// How a log's first line may end. The sample log also takes carriage returns before its
// newline (a file saved with CR-LF line ends); the console log takes the header alone.
enum class NcLineEnd { kNewline, kCarriageReturnsToo };

// What a log's first line is, by the rule both logs hold their files to.
enum class NcHeaderFound {
  kNothing,  // empty, or cannot be read
  kHeader,   // the header
  kOther,    // any other line
};

// The first line of the file at `path`, as far as a 4096-byte line buffer holds it (at
// most 4095 bytes, its newline included), compared with `header`. For kOther,
// `first_line` is the line without its line end. A FIFO or terminal is not read.
NcHeaderFound nc_find_log_header(const std::string& path, const std::string& header, NcLineEnd ends,
                                 std::string& first_line);

enum class NcHeaderClaim {
  kReady,   // the log starts with the header and ends with a newline
  kOther,   // it starts with another line, left as it was
  kFailed,  // what had to be written could not be (errno set)
};

// Settles the header of the log behind `file` (from nc_open_log_file, appending to `path`)
// under the rows' lock, so that runs that opened one log together agree on it: an empty
// log gets `header` and a newline; one whose first line is the header gets a newline at
// its end when it lacks one; one with any other first line (another run's header, written
// since the caller last looked) is refused: kOther, with that line in `first_line`.
NcHeaderClaim nc_claim_log_header(FILE* file, const std::string& path, const std::string& header, NcLineEnd ends,
                                  std::string& first_line);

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
  // False when the row could not be written (a full disk): it is dropped whole, `error`
  // (no prefix) names the file and the reason, and the next row tries again. Nothing
  // open is no failure.
  bool log(const std::vector<std::string>& values, const char* event, std::string& error);
  // Writes the "shutdown" row and closes the file, once; false as for log.
  bool close(std::string& error);

  bool is_open() const { return file != nullptr; }

 private:
  FILE* file = nullptr;
  std::string app;
  std::vector<std::string> columns;
  bool closed = true;
  std::string path;         // of the open file, for messages and read-backs
  bool row_failed = false;  // the last row could not be written
};
