#include "toolkit/stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toolkit/terminal_text.h"

bool nc_write_stdout(const std::string& raw, std::string& reason) {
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
