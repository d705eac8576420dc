#include "toolkit/stdout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool nc_write_stdout(const std::string& text, std::string& reason) {
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  written = std::fflush(stdout) == 0 && written;
  if (!written) {
    reason = errno != 0 ? std::strerror(errno) : "write failed";
    std::clearerr(stdout);
  }
  return written;
}
