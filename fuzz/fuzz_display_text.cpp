// The window's text preparation over arbitrary bytes: whatever a sysfs label or
// a diagnostic holds, what reaches the X font is tab, newline and printable
// ASCII only, never an escape sequence, never longer than what came in, and the
// summary is one line of at most kSummaryMax bytes.
#include <cstdlib>
#include <string>

#include "app/display_text.h"
#include "fuzz_support.h"

namespace {

bool only_shown(const std::string& text) {
  for (char c : text) {
    if (c != '\t' && c != '\n' && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Result result;
  result.out = in.text(4096, 0xFE);
  while (!in.empty() && result.err.size() < 8) result.err.push_back(in.text(256, 0xFE));

  const std::string shown = sanitize_display(result.out);
  if (!only_shown(shown) || shown.size() > result.out.size()) std::abort();
  if (sanitize_display(shown) != shown) std::abort();  // what is shown is already safe

  const std::string summary = summary_of(result.out);
  if (!only_shown(summary) || summary.size() > kSummaryMax || summary.find('\n') != std::string::npos) std::abort();
  if (shown.find(summary) == std::string::npos) std::abort();

  const std::string document = result_document(result);
  if (!only_shown(document)) std::abort();
  if (document.compare(0, shown.size(), shown) != 0) std::abort();
  return 0;
}
