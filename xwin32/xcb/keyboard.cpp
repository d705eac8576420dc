// The keyboard: the server's keymap through libxkbcommon-x11, the text a key
// produces, and the virtual-key code that the layer's key table expects.
//
// libxkbcommon has no static archive, and a console run must not pay for
// loading it, so it is opened with dlopen. Loading it and compiling the
// server's keymap costs more than the whole first frame, so it is done when
// keys are first needed: the first key event translated, or the first time
// the program waits for input, whichever comes first. Events wait meanwhile,
// and each key event carries its own modifier state, so none is lost or read
// with a wrong state. Where it
// cannot be loaded (a copied binary, a minimal system) or the server lacks
// the XKB extension, the core protocol's mapping (xwin32/xcb/core_keymap.cpp)
// names the keys instead; both end in the one keysym-to-virtual-key table here.
#include <dlfcn.h>
// xcb/xkb.h names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>

#include "xwin32/say.h"
#include "xwin32/xcb/backend.h"
#include "xwin32/xcb/core_keymap.h"
#include "xwin32/xcb/hooks.h"

namespace xcbb {
namespace {

// ---- The library, loaded on first use ----------------------------------------------

struct XkbLibrary {
  bool loaded = false;
  decltype(&xkb_context_new) context_new = nullptr;
  decltype(&xkb_context_unref) context_unref = nullptr;
  decltype(&xkb_keymap_unref) keymap_unref = nullptr;
  decltype(&xkb_keymap_mod_get_index) keymap_mod_get_index = nullptr;
  decltype(&xkb_keymap_key_get_syms_by_level) keymap_key_get_syms_by_level = nullptr;
  decltype(&xkb_state_new) state_new = nullptr;
  decltype(&xkb_state_unref) state_unref = nullptr;
  decltype(&xkb_state_update_mask) state_update_mask = nullptr;
  decltype(&xkb_state_key_get_one_sym) state_key_get_one_sym = nullptr;
  decltype(&xkb_state_key_get_layout) state_key_get_layout = nullptr;
  decltype(&xkb_state_key_get_utf8) state_key_get_utf8 = nullptr;
  decltype(&xkb_x11_setup_xkb_extension) x11_setup_xkb_extension = nullptr;
  decltype(&xkb_x11_get_core_keyboard_device_id) x11_get_core_keyboard_device_id = nullptr;
  decltype(&xkb_x11_keymap_new_from_device) x11_keymap_new_from_device = nullptr;
  // From libxcb-xkb, which libxkbcommon-x11 brings along; optional.
  decltype(&xcb_xkb_select_events) select_events = nullptr;
};

XkbLibrary g_lib;

template <typename F>
bool bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

bool load_library() {
  if (g_lib.loaded) return true;
  // Never closed: the keymap code may be used again after a reopen.
  void* core = dlopen("libxkbcommon.so.0", RTLD_NOW | RTLD_LOCAL);
  void* x11 = dlopen("libxkbcommon-x11.so.0", RTLD_NOW | RTLD_LOCAL);
  if (core == nullptr || x11 == nullptr) return false;
  XkbLibrary lib;
  bool ok = bind(core, "xkb_context_new", lib.context_new) && bind(core, "xkb_context_unref", lib.context_unref) &&
            bind(core, "xkb_keymap_unref", lib.keymap_unref) &&
            bind(core, "xkb_keymap_mod_get_index", lib.keymap_mod_get_index) &&
            bind(core, "xkb_keymap_key_get_syms_by_level", lib.keymap_key_get_syms_by_level) &&
            bind(core, "xkb_state_new", lib.state_new) && bind(core, "xkb_state_unref", lib.state_unref) &&
            bind(core, "xkb_state_update_mask", lib.state_update_mask) &&
            bind(core, "xkb_state_key_get_one_sym", lib.state_key_get_one_sym) &&
            bind(core, "xkb_state_key_get_layout", lib.state_key_get_layout) &&
            bind(core, "xkb_state_key_get_utf8", lib.state_key_get_utf8) &&
            bind(x11, "xkb_x11_setup_xkb_extension", lib.x11_setup_xkb_extension) &&
            bind(x11, "xkb_x11_get_core_keyboard_device_id", lib.x11_get_core_keyboard_device_id) &&
            bind(x11, "xkb_x11_keymap_new_from_device", lib.x11_keymap_new_from_device);
  if (!ok) return false;
  bind(x11, "xcb_xkb_select_events", lib.select_events);
  lib.loaded = true;
  g_lib = lib;
  return true;
}

// ---- The keymap of the open connection ------------------------------------------------

struct Keyboard {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  int32_t device = -1;
  uint8_t base_event = 0;  // the XKB extension's first event code
  // The keymap's modifier mask for each of the eight X core modifier bits.
  xkb_mod_mask_t core_to_xkb[8] = {};
};

Keyboard g_kb;

// The core protocol's mapping, in use when the library's keymap is not.
CoreKeymap g_core;
bool g_core_active = false;
bool g_refuse_library = false;
// Set when a connection opens; cleared once its keymap has been read.
bool g_pending = false;

void drop_keymap() {
  if (g_kb.state != nullptr) g_lib.state_unref(g_kb.state);
  if (g_kb.keymap != nullptr) g_lib.keymap_unref(g_kb.keymap);
  g_kb.state = nullptr;
  g_kb.keymap = nullptr;
}

bool load_keymap() {
  xkb_keymap* keymap =
      g_lib.x11_keymap_new_from_device(g_kb.context, g_xcb.conn, g_kb.device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  note_reply_read();
  if (keymap == nullptr) return false;
  xkb_state* state = g_lib.state_new(keymap);
  if (state == nullptr) {
    g_lib.keymap_unref(keymap);
    return false;
  }
  drop_keymap();
  g_kb.keymap = keymap;
  g_kb.state = state;
  static const char* const kCoreNames[8] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1",
                                            "Mod2", "Mod3", "Mod4", "Mod5"};
  for (int bit = 0; bit < 8; ++bit) {
    xkb_mod_index_t index = g_lib.keymap_mod_get_index(keymap, kCoreNames[bit]);
    g_kb.core_to_xkb[bit] = index == XKB_MOD_INVALID ? 0 : 1u << index;
  }
  return true;
}

xkb_mod_mask_t to_xkb_mods(uint32_t core) {
  xkb_mod_mask_t mask = 0;
  for (int bit = 0; bit < 8; ++bit)
    if ((core & (1u << bit)) != 0) mask |= g_kb.core_to_xkb[bit];
  return mask;
}

// ---- Keysym to virtual key ---------------------------------------------------------------

struct VkRow {
  xkb_keysym_t keysym;
  uint32_t vk;
  bool extended;  // the key duplicates one of the keypad or the main block
};

// Keys named one by one; letters, digits, keypad digits and F keys are ranges below.
constexpr VkRow kVkRows[] = {
    {XKB_KEY_BackSpace, 0x08, false},     // VK_BACK
    {XKB_KEY_Tab, 0x09, false},           // VK_TAB
    {XKB_KEY_ISO_Left_Tab, 0x09, false},  // Shift+Tab on some keymaps' base level
    {XKB_KEY_Return, 0x0D, false},        // VK_RETURN on the main block
    {XKB_KEY_KP_Enter, 0x0D, true},       // VK_RETURN on the keypad
    {XKB_KEY_Pause, 0x13, false},         // VK_PAUSE
    {XKB_KEY_Shift_L, 0x10, false},       // VK_SHIFT
    {XKB_KEY_Shift_R, 0x10, false},       //
    {XKB_KEY_Control_L, 0x11, false},     // VK_CONTROL
    {XKB_KEY_Control_R, 0x11, true},      //
    {XKB_KEY_Alt_L, 0x12, false},         // VK_MENU
    {XKB_KEY_Alt_R, 0x12, true},          //
    {XKB_KEY_Meta_L, 0x12, false},        //
    {XKB_KEY_Meta_R, 0x12, true},         //
    {XKB_KEY_ISO_Level3_Shift, 0x12, true},  // AltGr
    {XKB_KEY_Caps_Lock, 0x14, false},     // VK_CAPITAL
    {XKB_KEY_Escape, 0x1B, false},        // VK_ESCAPE
    {XKB_KEY_space, 0x20, false},         // VK_SPACE
    {XKB_KEY_Prior, 0x21, true},          // VK_PRIOR
    {XKB_KEY_Next, 0x22, true},           // VK_NEXT
    {XKB_KEY_End, 0x23, true},            // VK_END
    {XKB_KEY_Home, 0x24, true},           // VK_HOME
    {XKB_KEY_Left, 0x25, true},           // VK_LEFT
    {XKB_KEY_Up, 0x26, true},             // VK_UP
    {XKB_KEY_Right, 0x27, true},          // VK_RIGHT
    {XKB_KEY_Down, 0x28, true},           // VK_DOWN
    {XKB_KEY_Print, 0x2C, true},          // VK_SNAPSHOT
    {XKB_KEY_Insert, 0x2D, true},         // VK_INSERT
    {XKB_KEY_Delete, 0x2E, true},         // VK_DELETE
    {XKB_KEY_Super_L, 0x5B, true},        // VK_LWIN
    {XKB_KEY_Super_R, 0x5C, true},        // VK_RWIN
    {XKB_KEY_Menu, 0x5D, true},           // VK_APPS
    {XKB_KEY_KP_Prior, 0x21, false},      // keypad keys with Num Lock off
    {XKB_KEY_KP_Next, 0x22, false},       //
    {XKB_KEY_KP_End, 0x23, false},        //
    {XKB_KEY_KP_Home, 0x24, false},       //
    {XKB_KEY_KP_Left, 0x25, false},       //
    {XKB_KEY_KP_Up, 0x26, false},         //
    {XKB_KEY_KP_Right, 0x27, false},      //
    {XKB_KEY_KP_Down, 0x28, false},       //
    {XKB_KEY_KP_Begin, 0x0C, false},      // VK_CLEAR
    {XKB_KEY_KP_Insert, 0x2D, false},     //
    {XKB_KEY_KP_Delete, 0x2E, false},     //
    {XKB_KEY_KP_Multiply, 0x6A, false},   // VK_MULTIPLY
    {XKB_KEY_KP_Add, 0x6B, false},        // VK_ADD
    {XKB_KEY_KP_Separator, 0x6C, false},  // VK_SEPARATOR
    {XKB_KEY_KP_Subtract, 0x6D, false},   // VK_SUBTRACT
    {XKB_KEY_KP_Decimal, 0x6E, false},    // VK_DECIMAL
    {XKB_KEY_KP_Divide, 0x6F, true},      // VK_DIVIDE
    {XKB_KEY_Num_Lock, 0x90, false},      // VK_NUMLOCK
    {XKB_KEY_Scroll_Lock, 0x91, false},   // VK_SCROLL
    {XKB_KEY_semicolon, 0xBA, false},     // VK_OEM_1
    {XKB_KEY_equal, 0xBB, false},         // VK_OEM_PLUS
    {XKB_KEY_comma, 0xBC, false},         // VK_OEM_COMMA
    {XKB_KEY_minus, 0xBD, false},         // VK_OEM_MINUS
    {XKB_KEY_period, 0xBE, false},        // VK_OEM_PERIOD
    {XKB_KEY_slash, 0xBF, false},         // VK_OEM_2
    {XKB_KEY_grave, 0xC0, false},         // VK_OEM_3
    {XKB_KEY_bracketleft, 0xDB, false},   // VK_OEM_4
    {XKB_KEY_backslash, 0xDC, false},     // VK_OEM_5
    {XKB_KEY_bracketright, 0xDD, false},  // VK_OEM_6
    {XKB_KEY_apostrophe, 0xDE, false},    // VK_OEM_7
    {XKB_KEY_less, 0xE2, false},          // VK_OEM_102, the extra key of 105-key boards
};

struct VkRange {
  xkb_keysym_t first, last;
  uint32_t vk_first;
};

constexpr VkRange kVkRanges[] = {
    {XKB_KEY_a, XKB_KEY_z, 0x41},     // letters: 'A'-'Z'
    {XKB_KEY_A, XKB_KEY_Z, 0x41},     //
    {XKB_KEY_0, XKB_KEY_9, 0x30},     // digits: '0'-'9'
    {XKB_KEY_KP_0, XKB_KEY_KP_9, 0x60},  // VK_NUMPAD0-9, Num Lock on
    {XKB_KEY_F1, XKB_KEY_F24, 0x70},  // VK_F1-VK_F24
};

// The virtual key of a keysym; vk 0 for a keysym that has none.
VkRow vk_of(xkb_keysym_t keysym) {
  for (const VkRow& row : kVkRows)
    if (row.keysym == keysym) return row;
  for (const VkRange& range : kVkRanges)
    if (keysym >= range.first && keysym <= range.last) return {keysym, range.vk_first + (keysym - range.first), false};
  return {keysym, 0, false};
}

xkb_keysym_t base_keysym(uint8_t keycode, xkb_layout_index_t layout) {
  const xkb_keysym_t* syms = nullptr;
  int n = g_lib.keymap_key_get_syms_by_level(g_kb.keymap, keycode, layout, 0, &syms);
  return n >= 1 ? syms[0] : XKB_KEY_NoSymbol;
}

// How the key changes the Shift, Lock, Control and Mod1 bits once it has acted.
uint32_t state_after(xkb_keysym_t keysym, uint32_t core, bool press) {
  constexpr uint32_t kShift = 1u << 0, kLock = 1u << 1, kControl = 1u << 2, kMod1 = 1u << 3;
  uint32_t bit = 0;
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      bit = kShift;
      break;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      bit = kControl;
      break;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      bit = kMod1;
      break;
    case XKB_KEY_Caps_Lock:
      // Caps Lock toggles on the press, as a toggled key state reads.
      return press ? core ^ kLock : core;
    default:
      return core;
  }
  return press ? core | bit : core & ~bit;
}

// Opens the keymap through libxkbcommon-x11; false when the library or the
// XKB extension is missing.
bool xkb_open() {
  if (!load_library()) return false;
  uint8_t base_event = 0, base_error = 0;
  uint16_t major = 0, minor = 0;
  int ok = g_lib.x11_setup_xkb_extension(g_xcb.conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &base_event,
                                          &base_error);
  note_reply_read();
  if (!ok) return false;
  g_kb.device = g_lib.x11_get_core_keyboard_device_id(g_xcb.conn);
  note_reply_read();
  if (g_kb.device < 0) return false;
  g_kb.base_event = base_event;
  g_kb.context = g_lib.context_new(XKB_CONTEXT_NO_FLAGS);
  if (g_kb.context == nullptr) return false;
  // A client of the XKB extension hears of keymap changes through its events
  // only (no core MappingNotify), so ask for them, before the keymap is read:
  // a change made meanwhile then reads it again rather than going unheard.
  if (g_lib.select_events != nullptr) {
    constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                   XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    g_lib.select_events(g_xcb.conn, static_cast<xcb_xkb_device_spec_t>(g_kb.device), kEvents, 0, kEvents, kMapParts,
                        kMapParts, nullptr);
  }
  if (!load_keymap()) {
    keyboard_close();
    return false;
  }
  return true;
}

}  // namespace

void refuse_keyboard_library(bool refuse) {
  std::lock_guard lock(g_xcb.mu);
  g_refuse_library = refuse;
}

bool keyboard_library_in_use() {
  std::lock_guard lock(g_xcb.mu);
  keyboard_ready();
  return g_kb.state != nullptr;
}

bool is_keypad_keysym(uint32_t keysym) { return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal; }

KeyResult key_result_of(uint32_t effective, uint32_t base, uint32_t first_group_base, uint16_t core_state,
                        bool press) {
  // Keypad keys follow Num Lock (digits or movement); every other key is
  // named by its unshifted symbol, so that the layer's key table alone
  // decides what Shift and Caps Lock do.
  VkRow row = vk_of(is_keypad_keysym(effective) ? effective : base);
  // A key of a non-Latin layout is named as in the first layout, where letters live.
  if (row.vk == 0) row = vk_of(first_group_base);
  KeyResult result;
  result.vk = row.vk;
  result.extended = row.extended;
  result.state_after = state_after(base, core_state & 0x0F, press);
  return result;
}

void keyboard_open_later() { g_pending = true; }

void keyboard_ready() {
  if (!g_pending || g_xcb.conn == nullptr) return;
  g_pending = false;
  if (!g_refuse_library && xkb_open()) return;
  g_core_active = core_keymap_fetch(g_core);
  // The keymap is read late, so the server may already be gone: that is the lost
  // connection's ending, not a keyboard without a mapping.
  if (!g_core_active) check_connection();
  if (!g_core_active)
    layer_say("ventolo: keyboard input is off (the server's keyboard mapping cannot be read)");
}

bool keyboard_handle_event(const xcb_generic_event_t* event) {
  // A mapping changed before the keymap was first read needs no refresh: the
  // keymap read later is the changed one.
  if (g_pending) return (event->response_type & 0x7F) == XCB_MAPPING_NOTIFY;
  if (g_core_active) {
    // Every client hears of a changed core mapping; the pointer's is no concern here.
    if ((event->response_type & 0x7F) != XCB_MAPPING_NOTIFY) return false;
    uint8_t request = reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request;
    if (request == XCB_MAPPING_KEYBOARD || request == XCB_MAPPING_MODIFIER) core_keymap_fetch(g_core);
    return true;
  }
  if (g_kb.context == nullptr || g_kb.base_event == 0 || (event->response_type & 0x7F) != g_kb.base_event)
    return false;
  // The second byte of every XKB event says which kind it is.
  uint8_t kind = event->pad0;
  if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) load_keymap();
  return true;
}

void keyboard_close() {
  g_pending = false;
  g_core = CoreKeymap{};
  g_core_active = false;
  if (!g_lib.loaded) return;
  drop_keymap();
  if (g_kb.context != nullptr) g_lib.context_unref(g_kb.context);
  g_kb = Keyboard{};
}

KeyResult keyboard_translate(uint8_t keycode, uint16_t core_state, bool press) {
  keyboard_ready();
  if (g_kb.state == nullptr) return g_core_active ? core_translate(g_core, keycode, core_state, press) : KeyResult{};
  // The event's own state says which modifiers and which group were active
  // when the key went down; that is what its text depends on.
  constexpr uint32_t kLock = 1u << 1;
  xkb_layout_index_t group = (core_state >> 13) & 3;
  g_lib.state_update_mask(g_kb.state, to_xkb_mods(core_state & ~kLock & 0xFF), 0, to_xkb_mods(core_state & kLock),
                          0, 0, group);
  xkb_keysym_t effective = g_lib.state_key_get_one_sym(g_kb.state, keycode);
  xkb_layout_index_t layout = g_lib.state_key_get_layout(g_kb.state, keycode);
  xkb_keysym_t base = layout == XKB_LAYOUT_INVALID ? XKB_KEY_NoSymbol : base_keysym(keycode, layout);
  KeyResult result = key_result_of(effective, base, base_keysym(keycode, 0), core_state, press);
  if (press) {
    int n = g_lib.state_key_get_utf8(g_kb.state, keycode, result.text, sizeof result.text);
    if (n <= 0) result.text[0] = '\0';
  }
  return result;
}

}  // namespace xcbb
