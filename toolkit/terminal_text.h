// How text meets a terminal. Reports and diagnostics carry labels from drivers and files
// and paths from the command line; a control byte in one (an escape sequence, a carriage
// return) would act on a terminal instead of being read there.
#pragma once

#include <string>

// `text` as it may be written to the file descriptor `fd`: on a terminal every control
// byte but the newlines that end the lines, and every C1 control (U+0080 to U+009F, or
// such a byte outside any character), becomes "?"; everything else, UTF-8 text included,
// stays. A pipe or a file gets `text` byte for byte, so that scripts see what was read.
// The writers of standard output and error (toolkit/stdout.h, toolkit/say.h and the
// window's writer thread) pass every text through this as they write it.
std::string nc_text_for_fd(int fd, const std::string& text);
