// The keyboard through the core protocol's own mapping, for when
// libxkbcommon-x11 cannot be loaded: the keysyms of each keycode
// (GetKeyboardMapping), which modifiers Num Lock, Mode_switch and Lock are
// (GetModifierMapping), and the rules that pick a keycode's keysym from the
// modifier state. Everything but core_keymap_fetch is a pure function of the
// replies' data, so that tests can feed it made-up mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xwin32/xcb/backend.h"

namespace xcbb {

struct CoreKeymap {
  uint8_t min_keycode = 0;
  int keysyms_per_keycode = 0;
  std::vector<uint32_t> keysyms;  // keysyms_per_keycode entries per keycode from min_keycode on
  // The core modifier bits whose keys carry Num_Lock and Mode_switch.
  uint16_t num_lock_mask = 0;
  uint16_t mode_switch_mask = 0;
  // What the Lock modifier means: Caps Lock when one of its keys carries
  // Caps_Lock, else Shift Lock when one carries Shift_Lock, else nothing.
  enum class Lock { None, Caps, Shift } lock = Lock::None;
};

// The mapping from the two replies' data: `keysyms` holds keysyms_per_keycode
// entries for each keycode from `min_keycode`; `modifier_keycodes` holds
// `keycodes_per_modifier` keycodes (0 for none) for each of the eight
// modifiers, Shift first.
CoreKeymap core_keymap_from(uint8_t min_keycode, int keysyms_per_keycode, const uint32_t* keysyms, size_t keysym_count,
                            const uint8_t* modifier_keycodes, int keycodes_per_modifier);

// The keysym the key gives with the modifier state `state` (the X event's
// state field); NoSymbol (0) for a key the mapping does not know.
uint32_t core_keysym(const CoreKeymap& map, uint8_t keycode, uint16_t state);

// The key's virtual key, text and modifier state after it, as
// keyboard_translate gives them.
KeyResult core_translate(const CoreKeymap& map, uint8_t keycode, uint16_t state, bool press);

// The UTF-8 text of a keysym (at most 4 bytes and a terminator in `out`),
// with Control's conversion of ASCII to control characters when `control`;
// returns the number of bytes, 0 for a keysym without text.
size_t keysym_text(uint32_t keysym, bool control, char out[8]);

// Reads the server's mapping into `map` (two round trips); false when a reply fails.
bool core_keymap_fetch(CoreKeymap& map);

}  // namespace xcbb
