// The keyboard without libxkbcommon: the core protocol's rules on made-up
// keyboard and modifier mappings (no server), from the keysym a key gives
// under Shift, Caps Lock, Shift Lock, Num Lock and Mode_switch to the
// virtual key, text and modifier state the layer receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "xwin32/xcb/core_keymap.h"

namespace {

using xcbb::CoreKeymap;

constexpr uint16_t kShift = 0x01, kLock = 0x02, kControl = 0x04, kNumLock = 0x10, kModeSwitch = 0x80;
constexpr uint8_t kMinKeycode = 8;
constexpr int kPer = 5;  // keysyms per keycode; real servers give 2 to 7

// Keycodes of the made-up keyboard.
enum : uint8_t {
  kOne = 10,         // 1 !
  kA = 20,           // a A
  kB = 21,           // b, second keysym NoSymbol
  kE = 22,           // e alone
  kSlash = 23,       // slash, second keysym NoSymbol
  kEacute = 24,      // eacute alone: a Latin-1 letter
  kKp1 = 30,         // KP_End KP_1
  kKpEnter = 31,     // KP_Enter
  kKpDivide = 32,    // KP_Divide
  kQ = 40,           // q Q adiaeresis, a second group of one keysym
  kX = 41,           // x X, an empty second group, then a fifth column
  kEuro = 42,        // a Unicode keysym
  kNothing = 43,     // no keysym at all
  kReturn = 44,
  kEscape = 45,
  kHome = 46,
  kNext = 47,
  kShiftL = 50,
  kCapsLock = 51,
  kShiftLock = 52,
  kNumLockKey = 53,
  kModeSwitchKey = 54,
  kControlL = 55,
  kAltL = 56,
  kMaxKeycode = 60,
};

CoreKeymap make_map(uint8_t lock_key) {
  const std::map<uint8_t, std::vector<uint32_t>> keys = {
      {kOne, {0x31, 0x21}},
      {kA, {0x61, 0x41}},
      {kB, {0x62}},
      {kE, {0x65, 0, 0, 0}},
      {kSlash, {0x2F, 0}},
      {kEacute, {0xE9}},
      {kKp1, {0xFF9C, 0xFFB1}},
      {kKpEnter, {0xFF8D}},
      {kKpDivide, {0xFFAF}},
      {kQ, {0x71, 0x51, 0xE4}},
      {kX, {0x78, 0x58, 0, 0, 0x79}},
      {kEuro, {0x010020AC}},
      {kReturn, {0xFF0D}},
      {kEscape, {0xFF1B}},
      {kHome, {0xFF50}},
      {kNext, {0xFF56}},
      {kShiftL, {0xFFE1}},
      {kCapsLock, {0xFFE5}},
      {kShiftLock, {0xFFE6}},
      {kNumLockKey, {0xFF7F}},
      {kModeSwitchKey, {0xFF7E}},
      {kControlL, {0xFFE3}},
      {kAltL, {0xFFE9, 0xFFE7}},
  };
  std::vector<uint32_t> syms(size_t(kMaxKeycode - kMinKeycode + 1) * kPer, 0);
  for (const auto& [code, list] : keys)
    for (size_t i = 0; i < list.size(); ++i) syms[size_t(code - kMinKeycode) * kPer + i] = list[i];
  // Two keycodes per modifier: Shift, Lock, Control, Mod1, Mod2 (Num Lock), Mod3, Mod4, Mod5 (Mode_switch).
  const uint8_t mods[16] = {kShiftL, 0, lock_key, 0, kControlL, 0, kAltL, 0, kNumLockKey, 0, 0, 0, 0, 0,
                            kModeSwitchKey, 0};
  return xcbb::core_keymap_from(kMinKeycode, kPer, syms.data(), syms.size(), mods, 2);
}

struct KeyCase {
  const char* name;
  uint8_t lock_key;  // the key the Lock modifier holds
  uint8_t keycode;
  uint16_t state;
  uint32_t keysym;
  uint32_t vk;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }

class CoreKeymapTest : public testing::TestWithParam<KeyCase> {};

TEST_P(CoreKeymapTest, KeyGivesKeysymVirtualKeyAndText) {
  const KeyCase& c = GetParam();
  const CoreKeymap map = make_map(c.lock_key);
  EXPECT_EQ(xcbb::core_keysym(map, c.keycode, c.state), c.keysym);
  const xcbb::KeyResult press = xcbb::core_translate(map, c.keycode, c.state, true);
  EXPECT_EQ(press.vk, c.vk);
  EXPECT_EQ(std::string(press.text), c.text);
  EXPECT_EQ(std::string(xcbb::core_translate(map, c.keycode, c.state, false).text), "") << "a release types nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreKeymapTest,
    testing::Values(
        // Letters, with Shift and Caps Lock; the virtual key is the letter's either way.
        KeyCase{"a", kCapsLock, kA, 0, 0x61, 0x41, "a"},
        KeyCase{"shift_a", kCapsLock, kA, kShift, 0x41, 0x41, "A"},
        KeyCase{"caps_a", kCapsLock, kA, kLock, 0x41, 0x41, "A"},
        KeyCase{"shift_caps_a", kCapsLock, kA, kShift | kLock, 0x41, 0x41, "A"},
        KeyCase{"b_alone_is_both_cases", kCapsLock, kB, 0, 0x62, 0x42, "b"},
        KeyCase{"shift_b_alone", kCapsLock, kB, kShift, 0x42, 0x42, "B"},
        KeyCase{"caps_e_single_keysym", kCapsLock, kE, kLock, 0x45, 0x45, "E"},
        KeyCase{"shift_eacute", kCapsLock, kEacute, kShift, 0xC9, 0, "\xC3\x89"},
        KeyCase{"caps_eacute", kCapsLock, kEacute, kLock, 0xC9, 0, "\xC3\x89"},
        // Digits and punctuation: Caps Lock leaves them, Shift Lock shifts them.
        KeyCase{"one", kCapsLock, kOne, 0, 0x31, 0x31, "1"},
        KeyCase{"shift_one", kCapsLock, kOne, kShift, 0x21, 0x31, "!"},
        KeyCase{"caps_one", kCapsLock, kOne, kLock, 0x31, 0x31, "1"},
        KeyCase{"shift_lock_one", kShiftLock, kOne, kLock, 0x21, 0x31, "!"},
        KeyCase{"shift_lock_a", kShiftLock, kA, kLock, 0x41, 0x41, "A"},
        KeyCase{"lock_of_no_meaning", kNothing, kA, kLock, 0x61, 0x41, "a"},
        KeyCase{"shift_slash_alone", kCapsLock, kSlash, kShift, 0x2F, 0xBF, "/"},
        // The keypad: movement without Num Lock, digits with it; Shift undoes Num Lock.
        KeyCase{"kp_end", kCapsLock, kKp1, 0, 0xFF9C, 0x23, ""},
        KeyCase{"num_lock_kp_1", kCapsLock, kKp1, kNumLock, 0xFFB1, 0x61, "1"},
        KeyCase{"num_lock_shift_kp_end", kCapsLock, kKp1, kNumLock | kShift, 0xFF9C, 0x23, ""},
        KeyCase{"shift_kp_1", kCapsLock, kKp1, kShift, 0xFFB1, 0x61, "1"},
        KeyCase{"num_lock_caps_kp_1", kCapsLock, kKp1, kNumLock | kLock, 0xFFB1, 0x61, "1"},
        KeyCase{"num_lock_shift_lock_kp_end", kShiftLock, kKp1, kNumLock | kLock, 0xFF9C, 0x23, ""},
        KeyCase{"kp_enter", kCapsLock, kKpEnter, kNumLock, 0xFF8D, 0x0D, "\r"},
        // Mode_switch: the second group, named by the first group's key.
        KeyCase{"mode_switch_q", kCapsLock, kQ, kModeSwitch, 0xE4, 0x51, "\xC3\xA4"},
        KeyCase{"mode_switch_shift_q", kCapsLock, kQ, kModeSwitch | kShift, 0xC4, 0x51, "\xC3\x84"},
        KeyCase{"q_without_mode_switch", kCapsLock, kQ, kShift, 0x51, 0x51, "Q"},
        KeyCase{"xkb_group_bits_q", kCapsLock, kQ, 1u << 13, 0xE4, 0x51, "\xC3\xA4"},
        KeyCase{"mode_switch_single_group", kCapsLock, kA, kModeSwitch, 0x61, 0x41, "a"},
        KeyCase{"mode_switch_empty_group", kCapsLock, kX, kModeSwitch | kShift, 0x58, 0x58, "X"},
        // Unicode keysyms type their code point; keys without keysyms give nothing.
        KeyCase{"unicode_euro", kCapsLock, kEuro, 0, 0x010020AC, 0, "\xE2\x82\xAC"},
        KeyCase{"no_symbol", kCapsLock, kNothing, kShift, 0, 0, ""},
        KeyCase{"keycode_below_the_map", kCapsLock, kMinKeycode - 1, 0, 0, 0, ""},
        KeyCase{"keycode_above_the_map", kCapsLock, kMaxKeycode + 1, 0, 0, 0, ""},
        // Function keys: control characters where the library gives them too.
        KeyCase{"return", kCapsLock, kReturn, 0, 0xFF0D, 0x0D, "\r"},
        KeyCase{"escape", kCapsLock, kEscape, 0, 0xFF1B, 0x1B, "\x1B"},
        KeyCase{"home", kCapsLock, kHome, 0, 0xFF50, 0x24, ""},
        KeyCase{"page_down", kCapsLock, kNext, kShift, 0xFF56, 0x22, ""},
        KeyCase{"control_a", kCapsLock, kA, kControl, 0x61, 0x41, "\x01"},
        KeyCase{"control_slash", kCapsLock, kSlash, kControl, 0x2F, 0xBF, "\x1F"},
        KeyCase{"control_kp_divide", kCapsLock, kKpDivide, kControl, 0xFFAF, 0x6F, "/"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(CoreKeymap, ExtendedFlagAndModifierStateFollowTheKey) {
  const CoreKeymap map = make_map(kCapsLock);
  EXPECT_TRUE(xcbb::core_translate(map, kKpEnter, 0, true).extended) << "KP_Enter is Return's keypad twin";
  EXPECT_FALSE(xcbb::core_translate(map, kReturn, 0, true).extended);
  EXPECT_TRUE(xcbb::core_translate(map, kHome, 0, true).extended);
  EXPECT_FALSE(xcbb::core_translate(map, kKp1, 0, true).extended) << "KP_End is the keypad's own";

  struct StateCase {
    uint8_t keycode;
    uint16_t state;
    bool press;
    uint32_t after;
  };
  const StateCase cases[] = {
      {kShiftL, 0, true, kShift},          {kShiftL, kShift, false, 0},
      {kControlL, kShift, true, kShift | kControl},
      {kAltL, 0, true, 0x08},              {kAltL, kShift, true, kShift | 0x08},  // Meta_L when shifted: still Alt
      {kCapsLock, 0, true, kLock},         {kCapsLock, kLock, false, kLock},
      {kCapsLock, kLock, true, 0},         {kA, kShift | kLock, true, kShift | kLock},
  };
  for (const StateCase& c : cases)
    EXPECT_EQ(xcbb::core_translate(map, c.keycode, c.state, c.press).state_after, c.after)
        << "keycode " << int(c.keycode) << " state " << c.state << (c.press ? " press" : " release");
}

TEST(CoreKeymap, ModifierMappingNamesNumLockModeSwitchAndLock) {
  const CoreKeymap caps = make_map(kCapsLock);
  EXPECT_EQ(caps.num_lock_mask, kNumLock);
  EXPECT_EQ(caps.mode_switch_mask, kModeSwitch);
  EXPECT_EQ(caps.lock, CoreKeymap::Lock::Caps);
  EXPECT_EQ(make_map(kShiftLock).lock, CoreKeymap::Lock::Shift);
  EXPECT_EQ(make_map(kNothing).lock, CoreKeymap::Lock::None);

  // A short keysym list (not a whole number of keycodes) and no modifier mapping.
  const uint32_t syms[] = {0x61, 0x41, 0x62};
  const CoreKeymap short_map = xcbb::core_keymap_from(8, 2, syms, 3, nullptr, 0);
  EXPECT_EQ(xcbb::core_keysym(short_map, 8, kShift), 0x41u);
  EXPECT_EQ(xcbb::core_keysym(short_map, 9, 0), 0u) << "the cut-off keycode is not read";
  EXPECT_EQ(short_map.num_lock_mask, 0);
  EXPECT_EQ(xcbb::core_keysym(xcbb::core_keymap_from(8, 0, syms, 3, nullptr, 0), 8, 0), 0u);
}

TEST(CoreKeymap, KeysymTextIsUtf8) {
  struct TextCase {
    uint32_t keysym;
    bool control;
    std::string text;
  };
  const TextCase cases[] = {
      {0x20, false, " "},
      {0x7E, false, "~"},
      {0x7F, false, ""},  // not a Latin-1 keysym
      {0x9F, false, ""},
      {0xA0, false, "\xC2\xA0"},
      {0xFF, false, "\xC3\xBF"},
      {0x01000101, false, "\xC4\x81"},
      {0x0100FFFD, false, "\xEF\xBF\xBD"},
      {0x0101F600, false, "\xF0\x9F\x98\x80"},
      {0x0100D800, false, ""},  // a surrogate is no character
      {0x01110000, false, ""},  // beyond Unicode
      {0xFF08, false, "\b"},
      {0xFF09, false, "\t"},
      {0xFFFF, false, "\x7F"},
      {0xFF80, false, " "},  // KP_Space
      {0xFFAA, false, "*"},
      {0xFFBD, false, "="},
      {0xFF51, false, ""},  // Left
      {0xFFE1, false, ""},  // Shift_L
      {0x61, true, "\x01"},
      {0x5B, true, "\x1B"},
      {0x20, true, ""},  // NUL: no text
      {0x32, true, ""},
      {0x33, true, "\x1B"},
      {0x38, true, "\x7F"},
      {0x2F, true, "\x1F"},
      {0x31, true, "1"},
      {0xFF0D, true, "\r"},
      {0xE9, true, "\xC3\xA9"},
  };
  for (const TextCase& c : cases) {
    char out[8];
    size_t n = xcbb::keysym_text(c.keysym, c.control, out);
    EXPECT_EQ(std::string(out, n), c.text) << std::hex << "keysym 0x" << c.keysym << (c.control ? " with Control" : "");
    EXPECT_EQ(out[n], '\0');
  }
}

}  // namespace
