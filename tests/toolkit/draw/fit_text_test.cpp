// Shortening captions to a width, on bytes, with and without room for "...".
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "toolkit/draw/fit_text.h"

namespace {

struct FitCase {
  const char* name;
  std::string text;
  int32_t max_width;
  std::string want;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitText : public ::testing::TestWithParam<FitCase> {};

// A style without a font measures 8 pixels per byte.
TEST_P(FitText, FontlessStyle) {
  const FitCase& c = GetParam();
  SStyle style;
  EXPECT_EQ(xf::fit_text(style, c.text, c.max_width), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitText,
    ::testing::Values(
        FitCase{"fits_unchanged", "Read fans", 72, "Read fans"},
        FitCase{"one_pixel_short", "Read fans", 71, "Read ..."},
        FitCase{"show_example_data", "Show example data", 80, "Show ex..."},
        FitCase{"no_room_for_ellipsis", "Show example data", 20, "Sh"},
        FitCase{"just_the_ellipsis", "Show example data", 24, "..."},
        FitCase{"ellipsis_and_one_byte", "Show example data", 32, "S..."},
        FitCase{"too_narrow_for_a_byte", "Show", 7, ""},
        FitCase{"zero_width", "Show", 0, ""},
        FitCase{"negative_width", "Show", -5, ""},
        FitCase{"empty_text", "", 10, ""},
        // Bytes, not characters: the two-byte "ä" (C3 A4) may be cut in half.
        FitCase{"cuts_inside_a_character", "\xC3\xA4\xC3\xA4\xC3\xA4", 40, "\xC3\xA4..."},
        FitCase{"two_bytes_of_a_character", "\xC3\xA4\xC3\xA4\xC3\xA4", 23, "\xC3\xA4"},
        FitCase{"one_byte_of_a_character", "\xC3\xA4\xC3\xA4\xC3\xA4", 15, "\xC3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
