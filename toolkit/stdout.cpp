#include "toolkit/stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toolkit/terminal_text.h"

namespace {

// Constant-initialised, so that the start-up code may set it before any constructor.
bool g_stdout_closed = false;

}  // namespace

void nc_note_stdout_closed() { g_stdout_closed = true; }

bool nc_write_stdout(const std::string& raw, std::string& reason) {
  if (g_stdout_closed && !raw.empty()) {
    reason = std::strerror(EBADF);
    return false;
  }
  const std::string text = nc_text_for_fd(STDOUT_FILENO, raw);
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  written = std::fflush(stdout) == 0 && written;
  if (!written) {
    reason = errno != 0 ? std::strerror(errno) : "write failed";
    std::clearerr(stdout);
  }
  return written;
}
