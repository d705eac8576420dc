// Writing a file that another program picks up on its own schedule (a textfile
// collector reading a folder every scrape): it must never see half a file.
#pragma once

#include <string>

// Replaces the file `path` with `contents`, so that whoever opens `path` sees either the
// old file or the whole new one, and the new one survives a crash once this returns. The
// bytes go to a new file beside it (same folder, so the rename cannot cross file systems,
// and a name without the ".prom" ending, so no collector reads it half written), which is
// flushed to disk, given mode 0644 and renamed over `path`; the folder is flushed too.
// Only a regular file is replaced, or a name with nothing under it created: a folder, a
// device, a FIFO, a socket or a symbolic link at `path` is an error and stays as it is.
// False, with the reason in `reason`, when any step fails. Every failure but the last
// comes before the rename: `path` stays as it was and no temporary file is left. The
// last, a folder that cannot be flushed after the rename, says that the file was
// replaced.
bool replace_file(const std::string& path, const std::string& contents, std::string& reason);

// Reads the whole regular file `path` into `text`, for the small files ventolo keeps
// (the user's fans.toml, the memory of fans): at most `limit` bytes, and a read that
// would wait (a FIFO put in its place) never does. A file that does not exist sets
// `missing` and is no fault; anything else that goes wrong is, with why in `reason`
// (naming the path).
bool read_small_file(const std::string& path, size_t limit, std::string& text, bool& missing, std::string& reason);
