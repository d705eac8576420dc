// UTF-8 decoding for text that reaches the layer from anywhere: a report, a
// sysfs label, a caller's buffer with a byte count that may cut a character.
#pragma once

#include <cstddef>
#include <vector>

// U+FFFD, drawn and measured for each malformed sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends to `out` the code points of the first `count` bytes of `text`,
// stopping early at a zero byte. Never reads beyond `count` bytes. Each
// malformed sequence (a stray continuation byte, a byte that never starts a
// character, an overlong form, a surrogate, a value above U+10FFFF, or a
// sequence cut short by the next byte or the end) becomes one U+FFFD; as the
// platform converters do, a cut-short sequence is its longest valid prefix and
// decoding resumes at the byte that broke it.
void decode_utf8(const char* text, size_t count, std::vector<char32_t>& out);

// The byte length (1 to 4) of the one well-formed character that the first
// `count` bytes of `text` start with, by the same rules (1 for any byte below
// 0x80, NUL included); 0 when they start with a malformed or cut-short
// sequence, or `count` is 0.
size_t utf8_sequence_length(const char* text, size_t count);
