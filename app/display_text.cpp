#include "app/display_text.h"

namespace {

constexpr char kEsc = 27;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_shown(char c) { return c == '\t' || c == '\n' || (c >= 32 && c <= 126); }

}  // namespace

std::string sanitize_display(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == kEsc && i + 1 < text.size() && text[i + 1] == '[') {
      // A colour or cursor sequence ends at its final letter; a cut-off one
      // swallows the rest rather than leaking half a sequence.
      size_t end = i + 2;
      while (end < text.size() && !is_ascii_letter(text[end])) ++end;
      i = end < text.size() ? end + 1 : text.size();
      continue;
    }
    shown.push_back(is_shown(c) ? c : '?');
    ++i;
  }
  return shown;
}

std::string summary_of(const std::string& text) {
  const std::string shown = sanitize_display(text);
  const size_t last = shown.find_last_not_of('\n');
  if (last == std::string::npos) return {};
  const size_t newline = shown.rfind('\n', last);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  std::string line = shown.substr(start, last + 1 - start);
  if (line.size() > kSummaryMax) line.resize(kSummaryMax);
  return line;
}

std::string result_document(const Result& result) {
  std::string document = sanitize_display(result.out);
  for (const std::string& line : result.err) {
    document += sanitize_display(line);
    document += '\n';
  }
  return document;
}
