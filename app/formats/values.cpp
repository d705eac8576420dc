#include "app/formats/values.h"

#include <charconv>
#include <cmath>

#include "xwin32/utf8.h"

std::string format_decimal(double value, int max_decimals) {
  if (max_decimals < 0) max_decimals = 0;
  if (max_decimals > 9) max_decimals = 9;
  // to_chars never consults the locale, so a German environment still gets "41.5".
  char buffer[64];
  const std::to_chars_result done =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, max_decimals);
  if (done.ec != std::errc()) return "0.0";  // only a value far beyond any reading
  std::string text(buffer, done.ptr);
  if (max_decimals > 0) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.push_back('0');
  } else {
    text += ".0";
  }
  // -0.0004 rounds to "-0.0": a sign that says nothing a reader could use.
  if (text == "-0.0") text = "0.0";
  return text;
}

std::string format_integer(int64_t value) {
  char buffer[24];
  const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, done.ptr);
}

std::string utf8_or_replacement(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t n = utf8_sequence_length(text.data() + i, text.size() - i);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}
