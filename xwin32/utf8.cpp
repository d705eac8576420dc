#include "xwin32/utf8.h"

#include <cstdint>

namespace {

// The range the byte after a lead byte must fall in; the bytes after that
// are plain continuation bytes 0x80-0xBF. The narrowed ranges after E0, ED, F0
// and F4 are what rule out overlong forms, surrogates and values past U+10FFFF.
struct LeadRule {
  int extra;  // continuation bytes that follow, 0 for a byte that starts nothing
  uint8_t second_lo, second_hi;
};

LeadRule rule_for(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

void decode_utf8(const char* text, size_t count, std::vector<char32_t>& out) {
  if (text == nullptr) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < count && bytes[i] != 0) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const LeadRule rule = rule_for(lead);
    if (rule.extra == 0) {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    // Mask off the lead byte's length marker: 110xxxxx, 1110xxxx, 11110xxx.
    char32_t cp = lead & (0x7F >> (rule.extra + 1));
    size_t next = i + 1;
    bool complete = true;
    for (int k = 0; k < rule.extra; ++k, ++next) {
      const uint8_t lo = k == 0 ? rule.second_lo : 0x80;
      const uint8_t hi = k == 0 ? rule.second_hi : 0xBF;
      if (next >= count || bytes[next] < lo || bytes[next] > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (bytes[next] & 0x3F);
    }
    out.push_back(complete ? cp : kReplacementChar);
    i = next;
  }
}

size_t utf8_sequence_length(const char* text, size_t count) {
  if (text == nullptr || count == 0) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  if (bytes[0] < 0x80) return 1;
  const LeadRule rule = rule_for(bytes[0]);
  const size_t length = static_cast<size_t>(rule.extra) + 1;
  if (rule.extra == 0 || count < length) return 0;
  if (bytes[1] < rule.second_lo || bytes[1] > rule.second_hi) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (bytes[k] < 0x80 || bytes[k] > 0xBF) return 0;
  }
  return length;
}
