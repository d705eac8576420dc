/*
 * Finds the cut by dropping one byte at a time from the end and measuring again through the cached
 * width lookup.
 */
#include "toolkit/draw/fit_text.h"

#include "toolkit/draw/caches.h"

namespace xf {

std::string fit_text(const SStyle& style, const std::string& text, int32_t max_width) {
  if (max_width <= 0) return {};
  auto width = [&style](const std::string& s) { return text_width_cached(style.font, s); };
  if (width(text) <= max_width) return text;

  static const std::string kEllipsis = "...";
  std::string kept = text;
  if (width(kEllipsis) > max_width) {
    while (!kept.empty() && width(kept) > max_width) kept.pop_back();
    return kept;
  }
  while (!kept.empty() && width(kept + kEllipsis) > max_width) kept.pop_back();
  // If no byte fits beside the dots, kept is empty and the dots stand alone.
  return kept + kEllipsis;
}

}  // namespace xf
