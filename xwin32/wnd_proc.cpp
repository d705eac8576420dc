// The window procedure: the back end's messages become X events. Sections: the
// key table; the key text side table; wnd_proc and its message handlers; the
// message pump.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "xwin32/layer.h"

namespace {

// ---- Key table ----------------------------------------------------------------------

enum class KeyRule : uint8_t {
  Fixed,    // keysym + (vk - first): one keysym per key
  Shifted,  // `shifted` while Shift is down, else `keysym`
  Letter,   // upper case when exactly one of Shift and Caps Lock holds, else lower case
  Return,   // `shifted` (KP_Enter) for the keypad's key, which carries the extended flag
};

struct KeyRow {
  uint32_t first, last;  // virtual-key codes
  KeySym keysym;
  KeySym shifted;
  KeyRule rule;
};

constexpr KeyRow kKeyTable[] = {
    {0x08, 0x08, 0xFF08, 0, KeyRule::Fixed},          // VK_BACK: BackSpace
    {0x09, 0x09, 0xFF09, 0xFE20, KeyRule::Shifted},   // VK_TAB: Tab, ISO_Left_Tab
    {0x0D, 0x0D, 0xFF0D, 0xFF8D, KeyRule::Return},    // VK_RETURN: Return, KP_Enter
    {0x10, 0x10, 0xFFE1, 0, KeyRule::Fixed},          // VK_SHIFT: Shift_L
    {0x11, 0x11, 0xFFE3, 0, KeyRule::Fixed},          // VK_CONTROL: Control_L
    {0x12, 0x12, 0xFFE9, 0, KeyRule::Fixed},          // VK_MENU: Alt_L
    {0x14, 0x14, 0xFFE5, 0, KeyRule::Fixed},          // VK_CAPITAL: Caps_Lock
    {0x1B, 0x1B, 0xFF1B, 0, KeyRule::Fixed},          // VK_ESCAPE: Escape
    {0x20, 0x20, 0x0020, 0, KeyRule::Fixed},          // VK_SPACE: space
    {0x21, 0x21, 0xFF55, 0, KeyRule::Fixed},          // VK_PRIOR: Prior
    {0x22, 0x22, 0xFF56, 0, KeyRule::Fixed},          // VK_NEXT: Next
    {0x23, 0x23, 0xFF57, 0, KeyRule::Fixed},          // VK_END: End
    {0x24, 0x24, 0xFF50, 0, KeyRule::Fixed},          // VK_HOME: Home
    {0x25, 0x28, 0xFF51, 0, KeyRule::Fixed},          // VK_LEFT, UP, RIGHT, DOWN: Left, Up, Right, Down
    {0x2D, 0x2D, 0xFF63, 0, KeyRule::Fixed},          // VK_INSERT: Insert
    {0x2E, 0x2E, 0xFFFF, 0, KeyRule::Fixed},          // VK_DELETE: Delete
    {0x30, 0x39, 0x0030, 0, KeyRule::Fixed},          // '0'-'9': the digit, whatever Shift says
    {0x41, 0x5A, 0x0041, 0, KeyRule::Letter},         // 'A'-'Z': the letter
    {0x60, 0x69, 0xFFB0, 0, KeyRule::Fixed},          // VK_NUMPAD0-9: KP_0-KP_9
    {0x6A, 0x6A, 0xFFAA, 0, KeyRule::Fixed},          // VK_MULTIPLY: KP_Multiply
    {0x6B, 0x6B, 0xFFAB, 0, KeyRule::Fixed},          // VK_ADD: KP_Add
    {0x6D, 0x6D, 0xFFAD, 0, KeyRule::Fixed},          // VK_SUBTRACT: KP_Subtract
    {0x6E, 0x6E, 0xFFAE, 0, KeyRule::Fixed},          // VK_DECIMAL: KP_Decimal
    {0x6F, 0x6F, 0xFFAF, 0, KeyRule::Fixed},          // VK_DIVIDE: KP_Divide
    {0x70, 0x87, 0xFFBE, 0, KeyRule::Fixed},          // VK_F1-VK_F24: F1-F24
    {0xBA, 0xBA, 0x003B, 0x003A, KeyRule::Shifted},   // VK_OEM_1: ; :
    {0xBB, 0xBB, 0x003D, 0x002B, KeyRule::Shifted},   // VK_OEM_PLUS: = +
    {0xBC, 0xBC, 0x002C, 0x003C, KeyRule::Shifted},   // VK_OEM_COMMA: , <
    {0xBD, 0xBD, 0x002D, 0x005F, KeyRule::Shifted},   // VK_OEM_MINUS: - _
    {0xBE, 0xBE, 0x002E, 0x003E, KeyRule::Shifted},   // VK_OEM_PERIOD: . >
    {0xBF, 0xBF, 0x002F, 0x003F, KeyRule::Shifted},   // VK_OEM_2: / ?
    {0xC0, 0xC0, 0x0060, 0x007E, KeyRule::Shifted},   // VK_OEM_3: ` ~
    {0xDB, 0xDB, 0x005B, 0x007B, KeyRule::Shifted},   // VK_OEM_4: [ {
    {0xDC, 0xDC, 0x005C, 0x007C, KeyRule::Shifted},   // VK_OEM_5: \ |
    {0xDD, 0xDD, 0x005D, 0x007D, KeyRule::Shifted},   // VK_OEM_6: ] }
    {0xDE, 0xDE, 0x0027, 0x0022, KeyRule::Shifted},   // VK_OEM_7: ' "
};

// The keysym of a virtual key in the given X state; 0 for a key the table does not know.
KeySym translate_key(uint32_t vk, bool extended, uint32_t state) {
  bool shift = (state & ShiftMask) != 0;
  bool caps = (state & LockMask) != 0;
  for (const KeyRow& row : kKeyTable) {
    if (vk < row.first || vk > row.last) continue;
    switch (row.rule) {
      case KeyRule::Fixed:
        return row.keysym + (vk - row.first);
      case KeyRule::Shifted:
        return shift ? row.shifted : row.keysym;
      case KeyRule::Letter:
        return shift != caps ? vk : vk + 0x20;
      case KeyRule::Return:
        return extended ? row.shifted : row.keysym;
    }
  }
  return 0;
}

// ---- Key text side table --------------------------------------------------------------

// g_key_text would otherwise grow by two entries per key event for the whole
// session. The entries of the newest kKeptKeyEvents key events always stay;
// older ones go in batches, once twice as many have piled up.
constexpr size_t kKeptKeyEvents = 4096;
std::deque<uint32_t> g_key_serials;  // oldest first

constexpr uint32_t kKeysymKey = 0x80000000u;

void store_key_entries(uint32_t serial, const std::string* text, KeySym keysym) {
  if (text != nullptr) g_key_text[serial] = *text;
  g_key_text[serial + kKeysymKey] = std::to_string(keysym);
  g_key_serials.push_back(serial);
  if (g_key_serials.size() < 2 * kKeptKeyEvents) return;
  while (g_key_serials.size() > kKeptKeyEvents) {
    uint32_t old = g_key_serials.front();
    g_key_serials.pop_front();
    g_key_text.erase(old);
    g_key_text.erase(old + kKeysymKey);
  }
}

// ---- Message handlers ------------------------------------------------------------------

XEvent zeroed_event(int type) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = type;
  return event;
}

PlatWindow platform_window(const DrawableImpl* record) { return record != nullptr ? record->hwnd : 0; }

void on_size(DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  // A minimised window reports 0 x 0; its buffer keeps its size.
  if (msg.width == 0 || msg.height == 0 || record == nullptr) return;
  if (msg.width == record->width && msg.height == record->height) return;
  resize_dib(*record, msg.width, msg.height);
  if ((record->event_mask & StructureNotifyMask) == 0) return;
  XEvent event = zeroed_event(ConfigureNotify);
  event.xconfigure.event = id;
  event.xconfigure.window = id;
  event.xconfigure.width = msg.width;
  event.xconfigure.height = msg.height;
  enqueue(event);
}

void on_paint(DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  if (record == nullptr) return;
  // The screen is put right from the back buffer first, so it is correct
  // before the application even sees the Expose. Outside the rectangle the
  // window system kept the picture, and the screen differs from the buffer
  // only by the damage not yet presented, which goes out with it: the screen
  // ends as a whole present would leave it, without sending the whole window
  // for every uncovered strip.
  if (record->bits != nullptr) {
    // In 64 bits: a caller's huge rectangle must not wrap around.
    const auto right = static_cast<int>(std::min<int64_t>(int64_t{msg.x} + msg.width, record->width));
    const auto bottom = static_cast<int>(std::min<int64_t>(int64_t{msg.y} + msg.height, record->height));
    mark_damage(*record, msg.x, msg.y, right, bottom);
    present_window(*record, false);
  }
  if ((record->event_mask & ExposureMask) == 0) return;
  XEvent event = zeroed_event(Expose);
  event.xexpose.window = id;
  event.xexpose.x = msg.x;
  event.xexpose.y = msg.y;
  event.xexpose.width = msg.width > 0 ? msg.width : 0;
  event.xexpose.height = msg.height > 0 ? msg.height : 0;
  enqueue(event);
}

void on_close(DrawableImpl* record, uint32_t id) {
  Atom protocol = record != nullptr ? record->wm_protocol : 0;
  if (protocol == 0) protocol = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
  XEvent event = zeroed_event(ClientMessage);
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<int32_t>(protocol);
  event.xclient.data.l[1] = static_cast<int32_t>(plat_tick_count());
  enqueue(event);
}

void on_key(DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  uint32_t state = plat_modifier_state();
  KeySym keysym = translate_key(msg.vk, msg.extended, state);
  if (keysym == 0) return;
  bool press = msg.kind == PlatMsgKind::KeyDown;
  XEvent event = zeroed_event(press ? KeyPress : KeyRelease);
  XKeyEvent& key = event.xkey;
  key.window = id;
  key.root = 1;
  key.time = plat_tick_count();
  PlatWindow hwnd = platform_window(record);
  if (hwnd != 0) plat_pointer_position(hwnd, &key.x, &key.y);
  key.state = state;
  key.keycode = msg.vk;
  key.same_screen = True;
  enqueue(event);
  uint32_t serial = g_serial;
  if (press) {
    // The text stops at the first NUL, and at 31 bytes whatever the back end sent.
    std::string text(msg.text, strnlen(msg.text, sizeof msg.text - 1));
    store_key_entries(serial, &text, keysym);
  } else {
    store_key_entries(serial, nullptr, keysym);
  }
}

// The fields that button and motion events share.
template <typename PointerEvent>
void fill_pointer(PointerEvent& e, DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  e.window = id;
  e.root = 1;
  e.time = plat_tick_count();
  e.x = msg.x;
  e.y = msg.y;
  e.x_root = msg.x;
  e.y_root = msg.y;
  if (PlatWindow hwnd = platform_window(record); hwnd != 0) plat_client_to_screen(hwnd, &e.x_root, &e.y_root);
  e.state = plat_modifier_state();
  e.same_screen = True;
}

void on_mouse_move(DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  XEvent event = zeroed_event(MotionNotify);
  fill_pointer(event.xmotion, record, id, msg);
  enqueue(event);
}

void on_button(DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  // A double click's second press is still a press: an X client counts its own
  // clicks, and a press it never saw would be a lost click.
  bool press = msg.kind == PlatMsgKind::ButtonDown || msg.kind == PlatMsgKind::ButtonDouble;
  PlatWindow hwnd = platform_window(record);
  if (press) {
    if (hwnd != 0) plat_capture_pointer(hwnd);
  } else if ((msg.buttons_held & (Button1Mask | Button2Mask | Button3Mask)) == 0) {
    plat_release_pointer();
  }
  XEvent event = zeroed_event(press ? ButtonPress : ButtonRelease);
  fill_pointer(event.xbutton, record, id, msg);
  event.xbutton.button = static_cast<unsigned>(msg.button);
  enqueue(event);
}

void on_wheel(DrawableImpl* record, uint32_t id, const PlatMsg& msg) {
  int x = msg.root_x, y = msg.root_y;
  if (PlatWindow hwnd = platform_window(record); hwnd != 0) plat_screen_to_client(hwnd, &x, &y);
  // A wheel message carries its delta in 16 signed bits; a wider value from
  // the back end is held to that range, which also bounds the events queued.
  int delta = std::clamp(msg.delta, -32768, 32767);
  unsigned button = delta > 0 ? Button4 : Button5;
  int magnitude = std::abs(delta);
  // A fast spin reports several notches in one message; anything less than two counts as one.
  int notches = magnitude >= 240 ? magnitude / 120 : 1;
  for (int i = 0; i < notches; ++i) {
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent event = zeroed_event(type);
      XButtonEvent& b = event.xbutton;
      b.window = id;
      b.root = 1;
      b.time = plat_tick_count();
      b.x = x;
      b.y = y;
      b.state = plat_modifier_state();
      b.button = button;
      b.same_screen = True;
      enqueue(event);
    }
  }
}

void wnd_proc(const PlatMsg& msg) {
  uint32_t id = msg.window_id;
  DrawableImpl* record = find_drawable(id);
  switch (msg.kind) {
    case PlatMsgKind::Size:
      on_size(record, id, msg);
      break;
    case PlatMsgKind::Paint:
      on_paint(record, id, msg);
      break;
    case PlatMsgKind::Close:
      on_close(record, id);
      break;
    case PlatMsgKind::KeyDown:
    case PlatMsgKind::KeyUp:
      on_key(record, id, msg);
      break;
    case PlatMsgKind::MouseMove:
      on_mouse_move(record, id, msg);
      break;
    case PlatMsgKind::ButtonDown:
    case PlatMsgKind::ButtonDouble:
    case PlatMsgKind::ButtonUp:
      on_button(record, id, msg);
      break;
    case PlatMsgKind::Wheel:
      on_wheel(record, id, msg);
      break;
    case PlatMsgKind::Destroy:
      break;
  }
}

}  // namespace

// ---- Message pump -----------------------------------------------------------------------

void pump_messages() {
  // Platform messages belong to the thread that opened the display; a pump on
  // another thread would take them from under the event loop's wait.
  if (g_display != nullptr && std::this_thread::get_id() != g_display_thread) return;
  PlatMsg msg;
  while (plat_poll_message(&msg)) wnd_proc(msg);
}
