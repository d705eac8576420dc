#include "toolkit/terminal_text.h"

#include <unistd.h>

#include "xwin32/utf8.h"

namespace {

std::string for_terminal(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only a well-formed character passes as text: an overlong form (E0 80 9B for
    // ESC, E0 82 9B for the C1 control U+009B) is taken byte by byte.
    if (const size_t n = c >= 0x80 ? utf8_sequence_length(text.data() + i, text.size() - i) : 0; n > 0) {
      const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (c1) shown.push_back('?');
      else shown.append(text, i, n);
      i += n;
      continue;
    }
    const bool control = (c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    shown.push_back(control ? '?' : static_cast<char>(c));
    ++i;
  }
  return shown;
}

}  // namespace

std::string nc_text_for_fd(int fd, const std::string& text) { return isatty(fd) ? for_terminal(text) : text; }
