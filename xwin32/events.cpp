// The event queue and the event calls: XNextEvent, XSendEvent, XPeekEvent,
// XPending, the two check calls, and reading key text back with XLookupString
// and XLookupKeysym. Events are put on the queue by wnd_proc (xwin32/wnd_proc.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xwin32/layer.h"

uint32_t g_serial = 0;
std::unordered_map<uint32_t, std::string> g_key_text;

namespace {

// The event mask bit that selects each event type of 2-22; 0 where none does.
constexpr long kTypeMask[23] = {
    0,                    // 0
    0,                    // 1
    KeyPressMask,         // 2 KeyPress
    KeyReleaseMask,       // 3 KeyRelease
    ButtonPressMask,      // 4 ButtonPress
    ButtonReleaseMask,    // 5 ButtonRelease
    PointerMotionMask,    // 6 MotionNotify
    0, 0, 0, 0, 0,        // 7-11
    ExposureMask,         // 12 Expose
    0, 0, 0, 0, 0, 0, 0,  // 13-19
    0, 0,                 // 20, 21
    StructureNotifyMask,  // 22 ConfigureNotify
};

bool type_matches_mask(int type, long mask) { return type >= 2 && type <= 22 && (kTypeMask[type] & mask) != 0; }

// Takes the first queued event that `matches` accepts; the rest keep their order.
template <typename Match>
Bool take_first(XEvent* event, Match matches) {
  std::lock_guard lock(g_mu);
  pump_messages();
  if (g_display == nullptr) return False;
  auto& queue = g_display->queue;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (!matches(*it)) continue;
    if (event != nullptr) *event = *it;
    queue.erase(it);
    return True;
  }
  return False;
}

// The keysym stored beside a key event, 0 when there is none.
KeySym stored_keysym(uint32_t serial) {
  auto it = g_key_text.find(serial + 0x80000000u);
  if (it == g_key_text.end()) return 0;
  return static_cast<KeySym>(std::strtoul(it->second.c_str(), nullptr, 10));
}

}  // namespace

void enqueue(XEvent event) {
  ++g_serial;
  event.xany.serial = g_serial;
  event.xany.send_event = False;
  event.xany.display = g_display;
  if (g_display == nullptr) return;
  g_display->queue.push_back(event);
}

extern "C" int XNextEvent(Display*, XEvent* event) {
  for (;;) {
    {
      std::lock_guard lock(g_mu);
      pump_messages();
      if (g_display != nullptr && !g_display->queue.empty()) {
        if (event != nullptr) *event = g_display->queue.front();
        g_display->queue.pop_front();
        return 0;
      }
    }
    // Outside the lock, so that other threads can use the layer meanwhile.
    plat_wait_messages();
  }
}

extern "C" Status XSendEvent(Display*, Window w, Bool, long, XEvent* event) {
  std::lock_guard lock(g_mu);
  const DrawableImpl* record = find_drawable(w);
  if (g_display == nullptr || event == nullptr || record == nullptr || !record->is_window) return 0;
  XEvent sent = *event;
  sent.xany.serial = ++g_serial;
  sent.xany.send_event = True;
  sent.xany.display = g_display;
  g_display->queue.push_back(sent);
  // The event thread may be asleep in the wait, outside the lock.
  plat_wake();
  return 1;
}

extern "C" int XPeekEvent(Display* display, XEvent* event) {
  XEvent peeked;
  XNextEvent(display, &peeked);
  std::lock_guard lock(g_mu);
  if (g_display != nullptr) g_display->queue.push_front(peeked);
  if (event != nullptr) *event = peeked;
  return 0;
}

extern "C" int XPending(Display*) {
  std::lock_guard lock(g_mu);
  pump_messages();
  return g_display != nullptr ? static_cast<int>(g_display->queue.size()) : 0;
}

extern "C" Bool XCheckTypedEvent(Display*, int type, XEvent* event) {
  return take_first(event, [type](const XEvent& e) { return e.type == type; });
}

extern "C" Bool XCheckMaskEvent(Display*, long mask, XEvent* event) {
  return take_first(event, [mask](const XEvent& e) { return type_matches_mask(e.type, mask); });
}

extern "C" int XLookupString(XKeyEvent* event, char* buffer, int nbytes, KeySym* keysym, XComposeStatus*) {
  std::lock_guard lock(g_mu);
  if (event == nullptr) {
    if (keysym != nullptr) *keysym = 0;
    return 0;
  }
  if (keysym != nullptr) *keysym = stored_keysym(event->serial);
  auto it = g_key_text.find(event->serial);
  if (it == g_key_text.end() || buffer == nullptr || nbytes <= 0) return 0;
  size_t count = std::min(static_cast<size_t>(nbytes), it->second.size());
  std::memcpy(buffer, it->second.data(), count);
  return static_cast<int>(count);
}

extern "C" KeySym XLookupKeysym(XKeyEvent* event, int) {
  std::lock_guard lock(g_mu);
  return event != nullptr ? stored_keysym(event->serial) : 0;
}
