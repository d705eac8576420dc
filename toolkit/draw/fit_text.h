// Shortening a caption to a pixel width.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/widgets/style.h"

namespace xf {

// `text` when it fits in `max_width` pixels in the style's font; otherwise
// the longest byte prefix that fits followed by "...", or, when even "..."
// does not fit, the longest prefix that fits on its own. Works on bytes.
std::string fit_text(const SStyle& style, const std::string& text, int32_t max_width);

}  // namespace xf
