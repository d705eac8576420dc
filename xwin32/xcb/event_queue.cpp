// Events off the connection, and the thread that turns them into messages.
//
// A drawing call may read events on whatever thread draws: it waits for the
// server to finish reading a segment, or a round trip brings events along. It
// applies what a put's answer says about its segment at once (the wait
// depends on it) and keeps every other event as it came. Only the thread
// that opened the connection translates them, as xwin32/xcb/backend.h has
// it: translating a key can load the keyboard library and ask the server for
// its keymap, which must not happen inside a draw on the sampler's thread.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "xwin32/say.h"
#include "xwin32/xcb/backend.h"

namespace xcbb {
namespace {

bool g_refusal_said = false;

// Says once that the server refused a present: the window may then show
// something other than what was drawn, which must not pass unnoticed.
void say_present_refused(const xcb_generic_error_t& error) {
  if (g_refusal_said) return;
  g_refusal_said = true;
  layer_say("ventolo: the X server refused to show the window's pixels (X error " +
            std::to_string(unsigned{error.error_code}) + ")");
}

// A refused put showed nothing: the whole picture is asked for again, and
// the buffer's presents now go through PutImage.
void ask_repaints() {
  for (auto& buffer : g_xcb.shm_buffers) {
    if (!buffer->repaint_owed) continue;
    buffer->repaint_owed = false;
    XcbWindow* window = find_window(buffer->last_window);
    if (window == nullptr || window->destroyed) continue;
    QueuedMsg& queued = g_xcb.messages.emplace_back();
    queued.msg.kind = PlatMsgKind::Paint;
    queued.msg.window_id = window->layer_id;
    queued.msg.width = buffer->width;
    queued.msg.height = buffer->height;
    queued.xid = window->xid;
  }
}

}  // namespace

void take_event(xcb_generic_event_t* event) {
  EventPtr owned(event);
  if (present_note_event(event)) return;
  // Whether presents reach the screen is known as soon as the event is read,
  // on whichever thread read it, not only once it is translated.
  const uint8_t type = event->response_type & 0x7F;
  if (type == XCB_EXPOSE) {
    if (XcbWindow* window = find_window(reinterpret_cast<const xcb_expose_event_t*>(event)->window))
      window->on_screen = true;
  } else if (type == XCB_UNMAP_NOTIFY) {
    if (XcbWindow* window = find_window(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window))
      window->on_screen = false;
  }
  g_xcb.kept_events.push_back(std::move(owned));
}

bool read_events(bool read_socket) {
  bool took = false;
  for (;;) {
    xcb_generic_event_t* event =
        read_socket ? xcb_poll_for_event(g_xcb.conn) : xcb_poll_for_queued_event(g_xcb.conn);
    if (event == nullptr) return took;
    take_event(event);
    took = true;
  }
}

void translate_kept_events() {
  // Translating may make round trips (the keymap), which leave later events
  // in XCB's queue, not here: this queue only shrinks meanwhile.
  while (!g_xcb.kept_events.empty()) {
    EventPtr event = std::move(g_xcb.kept_events.front());
    g_xcb.kept_events.pop_front();
    if ((event->response_type & 0x7F) == 0) {
      const auto& error = *reinterpret_cast<const xcb_generic_error_t*>(event.get());
      if (present_refused(error)) say_present_refused(error);
      ask_repaints();
    }
    translate_event(event.get());
  }
}

}  // namespace xcbb
