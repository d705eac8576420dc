// Names for the cases of parameterised suites. gtest takes only letters, digits
// and '_' in a case's name, and ctest names each test after it, so a name is
// made from what the case is about, never from the bytes of its value (which
// hold addresses and change from build to build).
#pragma once

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt_test {

// `text` as a name: letters and digits kept, "=" as "eq", "+" as "plus", a "-"
// that starts a number (the text, or after a space or "=") as "minus", each other run of bytes as one "_" (none at
// the start, so "--help" is "help"; one at the end, so "on" and "on\n" differ).
// A text with nothing of that is named by its bytes ("--" is "dash_dash"), and
// an empty one "empty".
inline std::string case_name(std::string_view text) {
  const auto is_word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; };
  std::string out;
  bool gap = false;  // a "_" is owed before what comes next
  const auto put = [&](std::string_view piece) {
    if (gap && !out.empty()) out += '_';
    out += piece;
    gap = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const bool starts_number = ch == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '=') &&
                               i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (is_word(ch)) {
      put(std::string_view(&text[i], 1));
    } else if (ch == '=' || ch == '+' || starts_number) {
      gap = true;
      put(ch == '=' ? "eq" : ch == '+' ? "plus" : "minus");
      gap = ch != '-';
    } else {
      gap = true;
    }
  }
  if (!out.empty()) {
    if (!is_word(text.back()) && text.back() != '=' && text.back() != '+') out += '_';
    return out;
  }
  for (const char ch : text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(ch);
    out += out.empty() ? "" : "_";
    out += ch == '-' ? std::string("dash") : ch == ' ' ? std::string("space") : std::string{'x', kHex[byte >> 4], kHex[byte & 15]};
  }
  return out.empty() ? "empty" : out;
}

// A command line as a name: each word through case_name, joined by "_";
// "no_words" for none.
inline std::string words_name(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : "_") + case_name(word);
  return out.empty() ? "no_words" : out;
}

// A number as a name: "minus" before a negative one.
inline std::string number_name(long long value) {
  return value < 0 ? "minus" + std::to_string(-value) : std::to_string(value);
}

// Labelled numbers as a name: {{"w", 140}, {"h", -3}} is "w140_hminus3".
inline std::string fields_name(std::initializer_list<std::pair<const char*, long long>> fields) {
  std::string out;
  for (const auto& [label, value] : fields) out += (out.empty() ? "" : "_") + std::string(label) + number_name(value);
  return out;
}

}  // namespace vt_test
