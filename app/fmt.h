// printf-style formatting into a string, for the report and the console messages.
#pragma once

#include <string>

// Formats like printf into an 8192-byte buffer; longer output is cut to 8191 characters.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
