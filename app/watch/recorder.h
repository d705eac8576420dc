// The watch's record: one CSV row per fan per reading, appended to a file a plot of the
// last hours is made from. Header "timestamp,id,label,rpm,temp_c,duty,state"; a value
// that was not read is an empty field, never 0. The file is held to the rule of the
// other logs (toolkit/csv_logger.h): its first line must be the header, or it is
// refused and left as it was, and a row a full disk loses is cut back whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/watch/engine.h"

inline constexpr char kWatchRecordHeader[] = "timestamp,id,label,rpm,temp_c,duty,state";

// Opens `path` (creating it and its folders, writing the header when it is new or empty)
// and adds a listener to `engine` (not started) that appends the rows of every sample:
// the fans read in it, a slow chip's fans only when their chip was read. A sample's rows
// go in one write. The first sample whose rows are lost is said on standard error, and
// the loss makes the run's status that of a logging error. False, with `error` (no
// prefix), when the file has another first line or cannot be opened.
// `more`, when given, is asked after each sample's rows for rows of its own to go in the
// same write (the guard's alerts), on the engine's thread.
bool watch_record_to(WatchEngine& engine, const std::string& path, std::string& error,
                     std::function<std::string(const WatchSample&)> more = {});

// The rows of `sample` as written.
std::string watch_record_rows(const WatchSample& sample);

// `text` as a CSV field (RFC 4180): quoted, with its quotes doubled, when it holds a
// comma, a quote or a line end; as it is otherwise.
std::string csv_field(const std::string& text);
