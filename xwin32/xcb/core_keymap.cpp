// The core protocol's keyboard mapping: each keycode lists up to two groups
// of two keysyms (unshifted, shifted); the modifier mapping says which
// modifier bits Num Lock and Mode_switch are and what Lock means. The rules
// that pick one keysym are the protocol's, as a client without the XKB
// extension applies them.
#include "xwin32/xcb/core_keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace xcbb {
namespace {

constexpr uint32_t kNoSymbol = XKB_KEY_NoSymbol;
constexpr uint16_t kShiftMask = 1u << 0, kLockMask = 1u << 1, kControlMask = 1u << 2;
constexpr int kLockModifier = 1;  // the modifier's index: Shift, Lock, Control, Mod1-Mod5

// Letter case, where a keysym has both forms: ASCII and the Latin-1 letters
// (0xD7 and 0xF7 are the multiplication and division signs, 0xDF and 0xFF
// have no upper-case form among the Latin-1 keysyms).
uint32_t lower_case(uint32_t keysym) {
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return keysym + 0x20;
  if (keysym >= XKB_KEY_Agrave && keysym <= XKB_KEY_Thorn && keysym != XKB_KEY_multiply) return keysym + 0x20;
  return keysym;
}

uint32_t upper_case(uint32_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return keysym - 0x20;
  if (keysym >= XKB_KEY_agrave && keysym <= XKB_KEY_thorn && keysym != XKB_KEY_division) return keysym - 0x20;
  return keysym;
}

struct Group {
  uint32_t unshifted = kNoSymbol, shifted = kNoSymbol;
};

// The keycode's two groups as the protocol completes them: a list of one or
// two keysyms serves both groups, a list of three leaves the fourth empty,
// and a group whose second keysym is empty uses its first for both, or the
// two cases of a letter. A keycode the mapping does not cover gives false.
bool groups_of(const CoreKeymap& map, uint8_t keycode, Group groups[2]) {
  if (map.keysyms_per_keycode <= 0 || keycode < map.min_keycode) return false;
  const size_t per = static_cast<size_t>(map.keysyms_per_keycode);
  const size_t at = static_cast<size_t>(keycode - map.min_keycode) * per;
  if (at + per > map.keysyms.size()) return false;
  const uint32_t* list = map.keysyms.data() + at;
  size_t n = per;
  while (n > 0 && list[n - 1] == kNoSymbol) --n;
  uint32_t k[4] = {kNoSymbol, kNoSymbol, kNoSymbol, kNoSymbol};
  std::copy(list, list + std::min<size_t>(n, 4), k);
  if (n <= 2) {
    k[2] = k[0];
    k[3] = k[1];
  }
  groups[0] = {k[0], k[1]};
  groups[1] = {k[2], k[3]};
  // A key whose second group is empty though later columns are not (what
  // some servers give for a one-group layout with a third level) types as
  // its first group rather than nothing.
  if (groups[1].unshifted == kNoSymbol && groups[1].shifted == kNoSymbol) groups[1] = groups[0];
  for (int g = 0; g < 2; ++g) {
    Group& group = groups[g];
    if (group.shifted != kNoSymbol) continue;
    uint32_t lower = lower_case(group.unshifted), upper = upper_case(group.unshifted);
    if (lower != upper) group = {lower, upper};
    else group.shifted = group.unshifted;
  }
  return true;
}

// The keysym of one group under Shift, Lock and Num Lock.
uint32_t pick(const CoreKeymap& map, const Group& group, uint16_t state) {
  const bool shift = (state & kShiftMask) != 0;
  const bool lock = (state & kLockMask) != 0;
  const bool caps_lock = lock && map.lock == CoreKeymap::Lock::Caps;
  const bool shift_lock = lock && map.lock == CoreKeymap::Lock::Shift;
  if ((state & map.num_lock_mask) != 0 && is_keypad_keysym(group.shifted))
    return shift || shift_lock ? group.unshifted : group.shifted;
  if (!shift && !caps_lock && !shift_lock) return group.unshifted;
  if (!shift && caps_lock) return upper_case(group.unshifted);
  if (shift && caps_lock) return upper_case(group.shifted);
  return group.shifted;
}

// The second group is active while a Mode_switch modifier is down; a server
// that reports the group in the state's bits 13-14 (to a client that once
// asked for the XKB extension) is followed as well.
int active_group(const CoreKeymap& map, uint16_t state) {
  return (state & map.mode_switch_mask) != 0 || ((state >> 13) & 3) != 0 ? 1 : 0;
}

// The Unicode code point of a keysym's text; 0 for none.
uint32_t code_point(uint32_t keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  if (keysym >= 0x01000000 && keysym <= 0x0110FFFF) {
    uint32_t cp = keysym - 0x01000000;
    return cp >= 0xD800 && cp <= 0xDFFF ? 0 : cp;
  }
  // The function keys that type a control character, and the keypad's
  // characters, whose keysyms hold the ASCII code in their low seven bits.
  if (keysym == XKB_KEY_KP_Space) return ' ';
  if ((keysym >= XKB_KEY_BackSpace && keysym <= XKB_KEY_Clear) || keysym == XKB_KEY_Return ||
      keysym == XKB_KEY_Escape || keysym == XKB_KEY_Delete || keysym == XKB_KEY_KP_Tab ||
      keysym == XKB_KEY_KP_Enter || (keysym >= XKB_KEY_KP_Multiply && keysym <= XKB_KEY_KP_9) ||
      keysym == XKB_KEY_KP_Equal)
    return keysym & 0x7F;
  return 0;
}

// What Control makes of an ASCII character, as terminals have it: letters and
// @[\]^_ become 1-31, space and 2 become NUL, 3-7 become ESC to US, 8 DEL.
uint32_t with_control(uint32_t c) {
  if ((c >= '@' && c < 0x7F) || c == ' ') return c & 0x1F;
  if (c == '2') return 0;
  if (c >= '3' && c <= '7') return c - '3' + 0x1B;
  if (c == '8') return 0x7F;
  if (c == '/') return 0x1F;
  return c;
}

size_t put_utf8(uint32_t cp, char* out) {
  size_t n = 0;
  if (cp < 0x80) {
    out[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (cp >> 6));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (cp >> 12));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (cp >> 18));
    out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out[n] = '\0';
  return n;
}

}  // namespace

CoreKeymap core_keymap_from(uint8_t min_keycode, int keysyms_per_keycode, const uint32_t* keysyms, size_t keysym_count,
                            const uint8_t* modifier_keycodes, int keycodes_per_modifier) {
  CoreKeymap map;
  if (keysyms_per_keycode <= 0 || keysyms == nullptr) return map;
  map.min_keycode = min_keycode;
  map.keysyms_per_keycode = keysyms_per_keycode;
  const size_t per = static_cast<size_t>(keysyms_per_keycode);
  map.keysyms.assign(keysyms, keysyms + keysym_count / per * per);
  if (modifier_keycodes == nullptr || keycodes_per_modifier <= 0) return map;
  bool caps = false, shift_lock = false;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < keycodes_per_modifier; ++i) {
      uint8_t keycode = modifier_keycodes[modifier * keycodes_per_modifier + i];
      if (keycode == 0 || keycode < min_keycode) continue;
      const size_t at = static_cast<size_t>(keycode - min_keycode) * per;
      if (at + per > map.keysyms.size()) continue;
      for (size_t k = 0; k < per; ++k) {
        const uint32_t keysym = map.keysyms[at + k];
        if (keysym == XKB_KEY_Num_Lock) map.num_lock_mask |= static_cast<uint16_t>(1u << modifier);
        if (keysym == XKB_KEY_Mode_switch) map.mode_switch_mask |= static_cast<uint16_t>(1u << modifier);
        if (modifier == kLockModifier && keysym == XKB_KEY_Caps_Lock) caps = true;
        if (modifier == kLockModifier && keysym == XKB_KEY_Shift_Lock) shift_lock = true;
      }
    }
  }
  map.lock = caps ? CoreKeymap::Lock::Caps : shift_lock ? CoreKeymap::Lock::Shift : CoreKeymap::Lock::None;
  return map;
}

uint32_t core_keysym(const CoreKeymap& map, uint8_t keycode, uint16_t state) {
  Group groups[2];
  if (!groups_of(map, keycode, groups)) return kNoSymbol;
  return pick(map, groups[active_group(map, state)], state);
}

KeyResult core_translate(const CoreKeymap& map, uint8_t keycode, uint16_t state, bool press) {
  Group groups[2];
  if (!groups_of(map, keycode, groups)) return KeyResult{};
  const Group& group = groups[active_group(map, state)];
  const uint32_t effective = pick(map, group, state);
  KeyResult result = key_result_of(effective, group.unshifted, groups[0].unshifted, state, press);
  // The keypad's operators keep their character under Control, as the
  // library's keymaps (where Control+Alt gives them other uses) type them.
  const bool control = (state & kControlMask) != 0 && !is_keypad_keysym(effective);
  if (press) keysym_text(effective, control, result.text);
  return result;
}

size_t keysym_text(uint32_t keysym, bool control, char out[8]) {
  uint32_t cp = code_point(keysym);
  if (control && cp < 0x80) cp = with_control(cp);
  if (cp == 0) {
    out[0] = '\0';
    return 0;
  }
  return put_utf8(cp, out);
}

bool core_keymap_fetch(CoreKeymap& map) {
  const xcb_setup_t* setup = xcb_get_setup(g_xcb.conn);
  const uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  if (count <= 0) return false;
  xcb_get_keyboard_mapping_cookie_t keys_cookie =
      xcb_get_keyboard_mapping(g_xcb.conn, first, static_cast<uint8_t>(count));
  xcb_get_modifier_mapping_cookie_t mods_cookie = xcb_get_modifier_mapping(g_xcb.conn);
  xcb_get_keyboard_mapping_reply_t* keys = xcb_get_keyboard_mapping_reply(g_xcb.conn, keys_cookie, nullptr);
  xcb_get_modifier_mapping_reply_t* mods = xcb_get_modifier_mapping_reply(g_xcb.conn, mods_cookie, nullptr);
  note_reply_read();
  const bool ok = keys != nullptr && mods != nullptr;
  if (ok) {
    // The keysyms' count comes from the reply's length; the modifier table's
    // from a field of its own, which a reply too short for it cannot be trusted with.
    const bool mods_fit = size_t{8} * mods->keycodes_per_modifier <= size_t{4} * mods->length;
    map = core_keymap_from(first, keys->keysyms_per_keycode, xcb_get_keyboard_mapping_keysyms(keys),
                           static_cast<size_t>(xcb_get_keyboard_mapping_keysyms_length(keys)),
                           xcb_get_modifier_mapping_keycodes(mods), mods_fit ? mods->keycodes_per_modifier : 0);
  }
  std::free(keys);
  std::free(mods);
  return ok;
}

}  // namespace xcbb
