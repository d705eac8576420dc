// Text preparation for the window: what the X font can show, the summary line,
// and the document the report view holds. Pure functions, no display needed.
#pragma once

#include <cstddef>
#include <string>

#include "app/result.h"

// The summary line keeps at most this many bytes of the report's last line.
inline constexpr size_t kSummaryMax = 110;

// Drops terminal escape sequences (ESC "[" through the first ASCII letter, or
// to the end when no letter follows) and turns every other byte outside
// tab, newline and 32..126 into "?".
std::string sanitize_display(const std::string& text);

// The last non-empty line of the sanitised text, without its newline, cut to
// kSummaryMax bytes; empty when the text holds nothing but newlines.
std::string summary_of(const std::string& text);

// The view's document for a console result: the sanitised standard output,
// then each diagnostic line sanitised and ended by a newline.
std::string result_document(const Result& result);
