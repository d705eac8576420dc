#include "app/formats/values.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "xwin32/utf8.h"

namespace {

// The "C" locale, for the few conversions the C library would otherwise make in whatever
// locale the process is in. (The floating-point to_chars and from_chars would need none,
// but they bring libm into a console program that otherwise maps only the C library.)
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::string format_decimal(double value, int max_decimals) {
  if (max_decimals < 0) max_decimals = 0;
  if (max_decimals > 9) max_decimals = 9;
  char buffer[512];
  const locale_t previous = uselocale(c_locale());
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", max_decimals, value);
  uselocale(previous);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "0.0";  // only a value far beyond any reading
  std::string text(buffer, static_cast<size_t>(n));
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

bool parse_decimal(std::string_view text, double& value) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  if (i != text.size()) return false;
  const std::string copy(text);  // strtod wants the end of the text marked
  char* end = nullptr;
  const double parsed = strtod_l(copy.c_str(), &end, c_locale());
  if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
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
