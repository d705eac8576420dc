// X events to the back end's messages: keys, buttons (with double clicks and
// the wheel), motion, exposure, size, the window manager's close request.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xwin32/xcb/backend.h"

namespace xcbb {
namespace {

// The X core state bits the layer uses: Shift, Lock, Control, Mod1 and buttons 1-3.
constexpr uint32_t kModifierBits = 0x000F;
constexpr uint32_t kButtonBits = 0x0700;

// A second press of the same button this soon and this near is a double click.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;

// One wheel notch, in the units the layer counts.
constexpr int kWheelNotch = 120;

QueuedMsg& push(PlatMsgKind kind, const XcbWindow& window) {
  QueuedMsg& queued = g_xcb.messages.emplace_back();
  queued.msg.kind = kind;
  queued.msg.window_id = window.layer_id;
  queued.xid = window.xid;
  return queued;
}

// Records where the pointer was and where the client area's origin lies, as an input event tells.
void note_pointer(QueuedMsg& queued, int16_t event_x, int16_t event_y, int16_t root_x, int16_t root_y,
                  uint8_t same_screen) {
  if (same_screen == 0) return;
  queued.has_pointer = true;
  queued.pointer_x = event_x;
  queued.pointer_y = event_y;
  queued.origin_x = root_x - event_x;
  queued.origin_y = root_y - event_y;
}

uint32_t button_mask(int button) { return button >= 1 && button <= 3 ? 1u << (7 + button) : 0; }

void on_key(const xcb_key_press_event_t& event, bool press) {
  XcbWindow* window = find_window(event.event);
  if (window == nullptr || window->destroyed) return;
  KeyResult key = keyboard_translate(event.detail, event.state, press);
  if (key.vk == 0) return;
  // The server's auto-repeat sends a release and a press with one timestamp;
  // a held key reads better as repeated presses alone.
  if (press && !g_xcb.messages.empty()) {
    const QueuedMsg& last = g_xcb.messages.back();
    if (last.msg.kind == PlatMsgKind::KeyUp && last.xid == window->xid && last.msg.scan == event.detail &&
        last.msg.time == event.time)
      g_xcb.messages.pop_back();
  }
  QueuedMsg& queued = push(press ? PlatMsgKind::KeyDown : PlatMsgKind::KeyUp, *window);
  queued.msg.vk = key.vk;
  queued.msg.extended = key.extended;
  queued.msg.scan = event.detail;
  queued.msg.time = event.time;
  if (press) std::memcpy(queued.msg.text, key.text, sizeof queued.msg.text);
  queued.has_state = true;
  queued.state = (key.state_after & kModifierBits) | (event.state & kButtonBits);
  note_pointer(queued, event.event_x, event.event_y, event.root_x, event.root_y, event.same_screen);
}

void on_button(const xcb_button_press_event_t& event, bool press) {
  XcbWindow* window = find_window(event.event);
  if (window == nullptr || window->destroyed) return;
  int button = event.detail;
  uint32_t state = event.state & (kModifierBits | kButtonBits);
  if (button == 4 || button == 5) {
    // A wheel notch is one press and release; the press alone stands for it.
    if (!press) return;
    QueuedMsg& queued = push(PlatMsgKind::Wheel, *window);
    queued.msg.delta = button == 4 ? kWheelNotch : -kWheelNotch;
    queued.msg.root_x = event.root_x;
    queued.msg.root_y = event.root_y;
    queued.msg.x = event.event_x;
    queued.msg.y = event.event_y;
    queued.msg.time = event.time;
    queued.has_state = true;
    queued.state = state;
    note_pointer(queued, event.event_x, event.event_y, event.root_x, event.root_y, event.same_screen);
    return;
  }
  if (button < 1 || button > 3) return;
  PlatMsgKind kind = press ? PlatMsgKind::ButtonDown : PlatMsgKind::ButtonUp;
  if (press) {
    bool is_double = window->last_button == button && !window->last_press_was_double &&
                     static_cast<uint32_t>(event.time - window->last_press_time) <= kDoubleClickMs &&
                     std::abs(event.event_x - window->last_press_x) <= kDoubleClickDistance &&
                     std::abs(event.event_y - window->last_press_y) <= kDoubleClickDistance;
    if (is_double) kind = PlatMsgKind::ButtonDouble;
    window->last_button = button;
    window->last_press_time = event.time;
    window->last_press_x = event.event_x;
    window->last_press_y = event.event_y;
    window->last_press_was_double = is_double;
    state |= button_mask(button);
  } else {
    state &= ~button_mask(button);
  }
  QueuedMsg& queued = push(kind, *window);
  queued.msg.button = button;
  queued.msg.x = event.event_x;
  queued.msg.y = event.event_y;
  queued.msg.root_x = event.root_x;
  queued.msg.root_y = event.root_y;
  queued.msg.buttons_held = state & kButtonBits;
  queued.msg.time = event.time;
  queued.has_state = true;
  queued.state = state;
  note_pointer(queued, event.event_x, event.event_y, event.root_x, event.root_y, event.same_screen);
}

void on_motion(const xcb_motion_notify_event_t& event) {
  XcbWindow* window = find_window(event.event);
  if (window == nullptr || window->destroyed) return;
  QueuedMsg& queued = push(PlatMsgKind::MouseMove, *window);
  queued.msg.x = event.event_x;
  queued.msg.y = event.event_y;
  queued.msg.root_x = event.root_x;
  queued.msg.root_y = event.root_y;
  queued.msg.buttons_held = event.state & kButtonBits;
  queued.msg.time = event.time;
  queued.has_state = true;
  queued.state = event.state & (kModifierBits | kButtonBits);
  note_pointer(queued, event.event_x, event.event_y, event.root_x, event.root_y, event.same_screen);
}

// The server reports an exposed region as a series of rectangles (count says
// how many follow); the series becomes one Paint of their bounding box, as a
// window system that repaints per region would send.
void on_expose(const xcb_expose_event_t& event) {
  XcbWindow* window = find_window(event.window);
  if (window == nullptr || window->destroyed) return;
  int x0 = event.x, y0 = event.y, x1 = event.x + event.width, y1 = event.y + event.height;
  if (!g_xcb.messages.empty()) {
    QueuedMsg& last = g_xcb.messages.back();
    if (last.msg.kind == PlatMsgKind::Paint && last.xid == window->xid && last.expose_series_open) {
      x0 = std::min(x0, last.msg.x);
      y0 = std::min(y0, last.msg.y);
      x1 = std::max(x1, last.msg.x + last.msg.width);
      y1 = std::max(y1, last.msg.y + last.msg.height);
      g_xcb.messages.pop_back();
    }
  }
  QueuedMsg& queued = push(PlatMsgKind::Paint, *window);
  queued.msg.x = x0;
  queued.msg.y = y0;
  queued.msg.width = x1 - x0;
  queued.msg.height = y1 - y0;
  queued.expose_series_open = event.count > 0;
}

void on_configure(const xcb_configure_notify_event_t& event) {
  XcbWindow* window = find_window(event.window);
  if (window == nullptr || window->destroyed) return;
  // The window may have moved; the next conversion asks the server.
  window->origin_known = false;
  QueuedMsg& queued = push(PlatMsgKind::Size, *window);
  queued.msg.width = event.width;
  queued.msg.height = event.height;
}

void on_client_message(const xcb_client_message_event_t& event) {
  XcbWindow* window = find_window(event.window);
  if (window == nullptr || window->destroyed) return;
  if (event.format != 32 || event.type != g_xcb.wm_protocols || event.data.data32[0] != g_xcb.wm_delete_window)
    return;
  QueuedMsg& queued = push(PlatMsgKind::Close, *window);
  queued.msg.time = event.data.data32[1];
}

void on_destroy(const xcb_destroy_notify_event_t& event) {
  XcbWindow* window = find_window(event.window);
  if (window == nullptr) return;
  push(PlatMsgKind::Destroy, *window);
  g_xcb.windows.erase(event.window);
}

}  // namespace

void translate_event(xcb_generic_event_t* event) {
  if (keyboard_handle_event(event)) return;
  switch (event->response_type & 0x7F) {
    case XCB_KEY_PRESS:
      on_key(*reinterpret_cast<xcb_key_press_event_t*>(event), true);
      break;
    case XCB_KEY_RELEASE:
      on_key(*reinterpret_cast<xcb_key_release_event_t*>(event), false);
      break;
    case XCB_BUTTON_PRESS:
      on_button(*reinterpret_cast<xcb_button_press_event_t*>(event), true);
      break;
    case XCB_BUTTON_RELEASE:
      on_button(*reinterpret_cast<xcb_button_release_event_t*>(event), false);
      break;
    case XCB_MOTION_NOTIFY:
      on_motion(*reinterpret_cast<xcb_motion_notify_event_t*>(event));
      break;
    case XCB_EXPOSE:
      on_expose(*reinterpret_cast<xcb_expose_event_t*>(event));
      break;
    case XCB_CONFIGURE_NOTIFY:
      on_configure(*reinterpret_cast<xcb_configure_notify_event_t*>(event));
      break;
    case XCB_CLIENT_MESSAGE:
      on_client_message(*reinterpret_cast<xcb_client_message_event_t*>(event));
      break;
    case XCB_DESTROY_NOTIFY:
      on_destroy(*reinterpret_cast<xcb_destroy_notify_event_t*>(event));
      break;
    default:  // errors of unchecked requests, and events the layer has no use for
      break;
  }
}

}  // namespace xcbb
