// What the window shows of a report: escapes dropped, unprintable bytes as "?",
// the summary line, and the view's document built from a console result.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/display_text.h"
#include "app/result.h"

namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

class SanitizeTest : public testing::TestWithParam<TextCase> {};

TEST_P(SanitizeTest, ShowsOnlyWhatTheFontCanDraw) {
  EXPECT_EQ(sanitize_display(GetParam().input), GetParam().expected);
}

const std::string kEsc(1, '\x1b');

INSTANTIATE_TEST_SUITE_P(
    Bytes, SanitizeTest,
    testing::Values(
        TextCase{"printable_tab_newline_kept", "fan 1\t900 RPM ~\n", "fan 1\t900 RPM ~\n"},
        TextCase{"colour_sequence_dropped", kEsc + "[1;31mhot" + kEsc + "[0m C", "hot C"},
        TextCase{"sequence_ends_at_first_letter", kEsc + "[12;34Hx", "x"},
        TextCase{"sequence_swallows_newline_and_digits", kEsc + "[\n12mok", "ok"},
        TextCase{"unterminated_sequence_drops_rest", "a" + kEsc + "[12;3", "a"},
        TextCase{"bare_escape_is_question_mark", "a" + kEsc + "x", "a?x"},
        TextCase{"escape_as_last_byte", "a" + kEsc, "a?"},
        TextCase{"escape_escape_bracket", kEsc + kEsc + "[0mz", "?z"},
        TextCase{"carriage_return", "line\r\n", "line?\n"},
        TextCase{"delete_and_nul", std::string("a\x7f" "b\0c", 5), "a?b?c"},
        TextCase{"utf8_bytes_each_become_one_mark", "45\xc2\xb0" "C", "45??C"},
        TextCase{"high_byte_does_not_start_a_sequence", "\x9b" "1m", "?1m"},
        TextCase{"empty", "", ""}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

class SummaryTest : public testing::TestWithParam<TextCase> {};

TEST_P(SummaryTest, IsTheLastNonEmptyLine) { EXPECT_EQ(summary_of(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SummaryTest,
    testing::Values(
        TextCase{"last_line_without_newline", "one\ntwo\n", "two"},
        TextCase{"trailing_blank_lines_skipped", "one\ntwo\n\n\n", "two"},
        TextCase{"no_newline_at_all", "single", "single"},
        TextCase{"only_newlines", "\n\n", ""},
        TextCase{"empty", "", ""},
        TextCase{"blank_line_of_spaces_counts", "one\n  \n", "  "},
        TextCase{"sanitised_before_the_search", "one\ntwo\r\n", "two?"},
        TextCase{"escape_only_line_vanishes", "one\n" + kEsc + "[0m\n", "one"},
        TextCase{"cut_to_110_bytes", "x\n" + std::string(150, 'a') + "\n", std::string(110, 'a')},
        TextCase{"exactly_110_kept", std::string(110, 'b'), std::string(110, 'b')}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(SummaryTest, ExampleReportEndsWithItsClosingLine) {
  EXPECT_EQ(summary_of(mock_result().out), "example fans, nothing was read");
}

TEST(ResultDocumentTest, OutputThenEachDiagnosticOnItsOwnLine) {
  Result result;
  result.out = "report " + kEsc + "[32mgreen" + kEsc + "[0m\n";
  result.err = {"ventolo: error: bad\rword", "second"};
  EXPECT_EQ(result_document(result), "report green\nventolo: error: bad?word\nsecond\n");
}

TEST(ResultDocumentTest, OutputWithoutNewlineRunsIntoTheFirstDiagnostic) {
  Result result;
  result.out = "partial";
  result.err = {"tail"};
  EXPECT_EQ(result_document(result), "partialtail\n");
}

}  // namespace
