// UTF-8 decoding of text from outside: valid characters of every length,
// and one U+FFFD per malformed sequence without reading past the count.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xwin32/utf8.h"

namespace {

constexpr char32_t R = kReplacementChar;

struct DecodeCase {
  std::string bytes;
  std::vector<char32_t> expected;
};

const DecodeCase kCases[] = {
    {"abc", {'a', 'b', 'c'}},
    {"\xC3\xA9", {0xE9}},
    {"\xDF\xBF", {0x7FF}},
    {"\xE0\xA0\x80", {0x800}},
    {"\xE2\x82\xAC", {0x20AC}},
    {"\xEF\xBF\xBD", {0xFFFD}},
    {"\xF0\x9F\x98\x80", {0x1F600}},
    {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
    {"\x80", {R}},                                // a continuation byte alone
    {"a\xBF" "b", {'a', R, 'b'}},
    {"\xC3", {R}},                                // cut by the end of the count
    {"\xE2\x82", {R}},                            // one replacement for the cut sequence
    {"\xF0\x9F\x98", {R}},
    {"\xE2\x82" "A", {R, 'A'}},                   // decoding resumes at the breaking byte
    {"\xC3\xC3\xA9", {R, 0xE9}},
    {"\xC0\xAF", {R, R}},                         // overlong two-byte form
    {"\xE0\x80\xAF", {R, R, R}},                  // overlong three-byte form
    {"\xF0\x80\x80\xAF", {R, R, R, R}},           // overlong four-byte form
    {"\xED\xA0\x80", {R, R, R}},                  // surrogate
    {"\xED\x9F\xBF", {0xD7FF}},                   // the last character before the surrogates
    {"\xF4\x90\x80\x80", {R, R, R, R}},           // past U+10FFFF
    {"\xF5\x80", {R, R}},
    {"\xFE\xFF", {R, R}},
    {std::string("a\0b", 3), {'a'}},              // stops at a zero byte
    {std::string("\xE2\0\x82", 3), {R}},          // also inside a sequence
};

TEST(Utf8Test, DecodesValidAndReplacesEachBadSequence) {
  for (const DecodeCase& c : kCases) {
    // Exactly the bytes, no terminator: reading past them is an error the
    // address sanitizer reports.
    auto exact = std::make_unique<char[]>(c.bytes.size());
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    std::vector<char32_t> out;
    decode_utf8(exact.get(), c.bytes.size(), out);
    std::string hex;
    for (unsigned char b : c.bytes) hex += " " + std::to_string(b);
    EXPECT_EQ(out, c.expected) << "bytes" << hex;
  }
}

// The length of the character a text starts with agrees with the decoder:
// a well-formed first character is measured whole, a malformed or cut-short
// start is 0.
TEST(Utf8Test, SequenceLengthOfTheFirstCharacter) {
  for (const DecodeCase& c : kCases) {
    auto exact = std::make_unique<char[]>(c.bytes.size());
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    const size_t length = utf8_sequence_length(exact.get(), c.bytes.size());
    std::string hex;
    for (unsigned char b : c.bytes) hex += " " + std::to_string(b);
    // U+FFFD written out is a character; any other replacement is a bad start.
    const bool bad_start = c.expected.front() == R && !c.bytes.starts_with("\xEF\xBF\xBD");
    if (bad_start) {
      EXPECT_EQ(length, 0u) << "bytes" << hex;
      continue;
    }
    ASSERT_GT(length, 0u) << "bytes" << hex;
    std::vector<char32_t> first;
    decode_utf8(exact.get(), length, first);
    EXPECT_EQ(first, std::vector<char32_t>{c.expected.front()}) << "bytes" << hex;
  }
  EXPECT_EQ(utf8_sequence_length("\xC3\xA9", 1), 0u);  // the count cuts it
  EXPECT_EQ(utf8_sequence_length("abc", 0), 0u);
}

TEST(Utf8Test, CountLimitsTheBytesRead) {
  std::vector<char32_t> out;
  decode_utf8("abc", 2, out);
  EXPECT_EQ(out, (std::vector<char32_t>{'a', 'b'}));
  out.clear();
  decode_utf8("\xC3\xA9", 1, out);
  EXPECT_EQ(out, (std::vector<char32_t>{R}));
  out.clear();
  decode_utf8(nullptr, 5, out);
  decode_utf8("abc", 0, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
