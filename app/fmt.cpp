#include "app/fmt.h"

#include <cstdarg>
#include <cstdio>

std::string fmt(const char* format, ...) {
  char buf[8192];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return std::string();  // an encoding error leaves nothing worth printing
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}
