// The window-system back end on a real X server, through XCB.
//
// Sections: connection (open, close, failure); windows and their properties;
// messages (poll, wait); input state and coordinates. Presenting pixels is in
// xwin32/xcb/present.cpp and the shared segments it sends from in
// xwin32/xcb/segments.cpp; events read off the connection wait in
// xwin32/xcb/event_queue.cpp, their translation is xwin32/xcb/input.cpp and
// the keyboard xwin32/xcb/keyboard.cpp.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xwin32/platform.h"
#include "xwin32/say.h"
#include "xwin32/xcb/backend.h"

namespace xcbb {

Backend g_xcb;

XcbWindow* find_window(xcb_window_t xid) {
  auto it = g_xcb.windows.find(xid);
  return it == g_xcb.windows.end() ? nullptr : it->second.get();
}

// Whichever thread notices ends the process, holding the layer's locks while
// the other threads run on. exit() would run the exit-time destructors of the
// tables those threads still use; quick_exit runs only the handlers registered
// for it (the log's shutdown row) and tears nothing down.
void connection_lost() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    // Another thread noticed first and is ending the process.
    for (;;) pause();
  }
  // Said through the program's hook, which only queues it: a standard error nobody
  // reads must not keep the process from ending, nor this thread from the handler.
  layer_say_last("ventolo: lost the connection to the X server");
  layer_lost_connection();
  std::quick_exit(1);
}

void check_connection() {
  if (g_xcb.conn != nullptr && xcb_connection_has_error(g_xcb.conn)) connection_lost();
}

void note_reply_read() {
  if (g_xcb.wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(g_xcb.wake_fd, &one, sizeof one);
  (void)ignored;
}

xcb_atom_t intern_atom(const char* name) {
  return intern_atom_reply(xcb_intern_atom(g_xcb.conn, 0, static_cast<uint16_t>(std::strlen(name)), name));
}

xcb_atom_t intern_atom_reply(xcb_intern_atom_cookie_t cookie) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(g_xcb.conn, cookie, nullptr);
  note_reply_read();
  if (reply == nullptr) {
    check_connection();
    return XCB_ATOM_NONE;
  }
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

namespace {

// Writing to the socket of a server that has gone would raise SIGPIPE and kill
// the process silently; with it ignored the write fails and we exit cleanly.
void ignore_sigpipe() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

void set_property(xcb_window_t xid, xcb_atom_t property, xcb_atom_t type, uint8_t format, uint32_t count,
                  const void* data) {
  xcb_change_property(g_xcb.conn, XCB_PROP_MODE_REPLACE, xid, property, type, format, count, data);
}

void set_title(xcb_window_t xid, const char* utf8) {
  std::string title = utf8 != nullptr ? utf8 : "";
  bool ascii = true;
  for (unsigned char c : title) ascii = ascii && c < 0x80;
  // WM_NAME is Latin-1 by its definition; a title that is not plain ASCII goes
  // there as UTF8_STRING, which window managers read as such.
  set_property(xid, XCB_ATOM_WM_NAME, ascii ? xcb_atom_t{XCB_ATOM_STRING} : g_xcb.utf8_string, 8,
               static_cast<uint32_t>(title.size()), title.data());
  set_property(xid, g_xcb.net_wm_name, g_xcb.utf8_string, 8, static_cast<uint32_t>(title.size()), title.data());
}

// WM_NORMAL_HINTS with a program-specified position and size, so that window
// managers place the window where the program asked.
void set_normal_hints(xcb_window_t xid, int x, int y, int width, int height) {
  constexpr uint32_t kProgramPosition = 1u << 2, kProgramSize = 1u << 3;
  uint32_t hints[18] = {};
  hints[0] = kProgramPosition | kProgramSize;
  hints[1] = static_cast<uint32_t>(x);
  hints[2] = static_cast<uint32_t>(y);
  hints[3] = static_cast<uint32_t>(width);
  hints[4] = static_cast<uint32_t>(height);
  set_property(xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

uint16_t clamp_size(int v) { return static_cast<uint16_t>(v < 1 ? 1 : (v > 32767 ? 32767 : v)); }
int16_t clamp_position(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

void drain_wake_fd() {
  uint64_t count = 0;
  ssize_t ignored = read(g_xcb.wake_fd, &count, sizeof count);
  (void)ignored;
}

// Moves every event XCB can give without blocking into the message queue:
// with `read_socket` also what is waiting on the socket. The events a draw
// or a round trip kept come first: they arrived before these.
void drain_events(bool read_socket) {
  read_events(read_socket);
  translate_kept_events();
  check_connection();
}

}  // namespace
}  // namespace xcbb

using namespace xcbb;

// ---- Connection ----------------------------------------------------------------

bool plat_open() {
  std::lock_guard lock(g_xcb.mu);
  if (g_xcb.conn != nullptr) return true;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(conn);
    return false;
  }
  ignore_sigpipe();
  g_xcb.conn = conn;
  g_xcb.screen = it.data;
  g_xcb.owner = std::this_thread::get_id();
  g_xcb.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Every start-up question goes out before any answer is awaited: one round
  // trip carries them all.
  struct AtomQuestion {
    const char* name;
    xcb_atom_t* answer;
    xcb_intern_atom_cookie_t cookie;
  };
  AtomQuestion atoms[] = {{"WM_PROTOCOLS", &g_xcb.wm_protocols, {}},
                          {"WM_DELETE_WINDOW", &g_xcb.wm_delete_window, {}},
                          {"_NET_WM_NAME", &g_xcb.net_wm_name, {}},
                          {"UTF8_STRING", &g_xcb.utf8_string, {}},
                          {"_NET_FRAME_EXTENTS", &g_xcb.net_frame_extents, {}},
                          {"_NET_ACTIVE_WINDOW", &g_xcb.net_active_window, {}}};
  for (AtomQuestion& atom : atoms)
    atom.cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(atom.name)), atom.name);
  present_setup_send();
  g_xcb.gc = xcb_generate_id(conn);
  uint32_t no_exposures = 0;
  xcb_create_gc(conn, g_xcb.gc, g_xcb.screen->root, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  for (AtomQuestion& atom : atoms) *atom.answer = intern_atom_reply(atom.cookie);
  present_setup_collect();
  keyboard_open_later();
  check_connection();
  return true;
}

void plat_close() {
  std::lock_guard lock(g_xcb.mu);
  if (g_xcb.conn == nullptr) return;
  shm_buffers_release_all();
  for (auto& [xid, window] : g_xcb.windows)
    if (!window->destroyed) xcb_destroy_window(g_xcb.conn, xid);
  g_xcb.windows.clear();
  g_xcb.kept_events.clear();
  g_xcb.messages.clear();
  keyboard_close();
  xcb_disconnect(g_xcb.conn);
  if (g_xcb.wake_fd >= 0) close(g_xcb.wake_fd);
  g_xcb.wake_fd = -1;
  g_xcb.conn = nullptr;
  g_xcb.screen = nullptr;
  g_xcb.current_state = 0;
  g_xcb.current_window = 0;
  g_xcb.current_has_pointer = false;
}

bool plat_is_open() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.conn != nullptr;
}

int plat_screen_width() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.screen != nullptr ? g_xcb.screen->width_in_pixels : 0;
}

int plat_screen_height() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.screen != nullptr ? g_xcb.screen->height_in_pixels : 0;
}

// ---- Windows ---------------------------------------------------------------------

PlatWindow plat_create_window(int x, int y, int width, int height, const char* title, uint32_t window_id,
                              uint32_t background) {
  std::lock_guard lock(g_xcb.mu);
  if (g_xcb.conn == nullptr || width <= 0 || height <= 0) return 0;
  xcb_window_t xid = xcb_generate_id(g_xcb.conn);
  // The server paints the buffer's starting colour when it maps the window,
  // while we still load fonts and draw: the screen's pixels under the window
  // are made then, not when the first frame is put (on a fresh screen that is
  // a millisecond). After the first present the background goes (see
  // present_rect) and the server never clears the window itself: every
  // exposed part is painted from the back buffer. North-west gravity keeps
  // what is on screen in place while a resize is under way.
  uint32_t pixel = 0;
  const bool painted = server_pixel(background, &pixel);
  uint32_t values[3] = {painted ? pixel : uint32_t{XCB_BACK_PIXMAP_NONE}, XCB_GRAVITY_NORTH_WEST,
                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(g_xcb.conn, XCB_COPY_FROM_PARENT, xid, g_xcb.screen->root, clamp_position(x),
                    clamp_position(y), clamp_size(width), clamp_size(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    g_xcb.screen->root_visual,
                    (painted ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK,
                    values);
  set_title(xid, title);
  static const char kClass[] = "ventolo\0NacreXWin32";
  set_property(xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);
  set_property(xid, g_xcb.wm_protocols, XCB_ATOM_ATOM, 32, 1, &g_xcb.wm_delete_window);
  set_normal_hints(xid, x, y, width, height);
  // WM_HINTS: the window takes keyboard input and starts in the normal state;
  // some window managers give no focus to a window that does not say so.
  constexpr uint32_t kInputHint = 1u << 0, kStateHint = 1u << 1, kNormalState = 1;
  uint32_t wm_hints[9] = {kInputHint | kStateHint, 1, kNormalState};
  set_property(xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wm_hints);
  auto window = std::make_unique<XcbWindow>();
  window->xid = xid;
  window->layer_id = window_id;
  window->background_painted = painted;
  g_xcb.windows[xid] = std::move(window);
  check_connection();
  return xid;
}

void plat_destroy_window(PlatWindow w) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return;
  window->destroyed = true;  // the record goes when DestroyNotify arrives
  xcb_destroy_window(g_xcb.conn, w);
}

void plat_show_window(PlatWindow w) {
  std::lock_guard lock(g_xcb.mu);
  if (XcbWindow* window = find_window(w); window != nullptr && !window->destroyed) xcb_map_window(g_xcb.conn, w);
}

void plat_hide_window(PlatWindow w) {
  std::lock_guard lock(g_xcb.mu);
  if (XcbWindow* window = find_window(w); window != nullptr && !window->destroyed) xcb_unmap_window(g_xcb.conn, w);
}

void plat_move_window(PlatWindow w, int x, int y) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return;
  uint32_t values[2] = {static_cast<uint32_t>(clamp_position(x)), static_cast<uint32_t>(clamp_position(y))};
  xcb_configure_window(g_xcb.conn, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  window->origin_known = false;
}

void plat_resize_window(PlatWindow w, int width, int height) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed || width <= 0 || height <= 0) return;
  uint32_t values[2] = {clamp_size(width), clamp_size(height)};
  xcb_configure_window(g_xcb.conn, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
}

void plat_raise_window(PlatWindow w) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return;
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(g_xcb.conn, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // Ask a window manager to activate it too (source 1: a normal application).
  xcb_client_message_event_t activate{};
  activate.response_type = XCB_CLIENT_MESSAGE;
  activate.format = 32;
  activate.window = w;
  activate.type = g_xcb.net_active_window;
  activate.data.data32[0] = 1;
  xcb_send_event(g_xcb.conn, 0, g_xcb.screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&activate));
}

void plat_set_title(PlatWindow w, const char* utf8) {
  std::lock_guard lock(g_xcb.mu);
  if (XcbWindow* window = find_window(w); window != nullptr && !window->destroyed) set_title(w, utf8);
}

bool plat_window_position(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return false;
  // Both questions go out together: one round trip, not two.
  auto cookie = xcb_translate_coordinates(g_xcb.conn, w, g_xcb.screen->root, 0, 0);
  auto extents_cookie = xcb_get_property(g_xcb.conn, 0, w, g_xcb.net_frame_extents, XCB_ATOM_CARDINAL, 0, 4);
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(g_xcb.conn, cookie, nullptr);
  note_reply_read();
  if (reply == nullptr) {
    xcb_discard_reply(g_xcb.conn, extents_cookie.sequence);
    check_connection();
    return false;
  }
  int left = reply->dst_x, top = reply->dst_y;
  std::free(reply);
  // The outer corner lies the frame's width further up and left, when a window
  // manager says how wide its frame is.
  xcb_get_property_reply_t* extents = xcb_get_property_reply(g_xcb.conn, extents_cookie, nullptr);
  note_reply_read();
  if (extents != nullptr) {
    if (extents->format == 32 && xcb_get_property_value_length(extents) >= 16) {
      const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(extents));
      left -= static_cast<int>(values[0]);
      top -= static_cast<int>(values[2]);
    }
    std::free(extents);
  }
  if (x != nullptr) *x = left;
  if (y != nullptr) *y = top;
  return true;
}

void plat_present(PlatWindow w, const uint32_t* bits, int buffer_width, int buffer_height, int x, int y, int width,
                  int height) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed || bits == nullptr) return;
  present_rect(*window, bits, buffer_width, buffer_height, x, y, width, height);
}

uint32_t* plat_window_buffer(PlatWindow w, int width, int height) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return nullptr;
  return shm_buffer_alloc(width, height);
}

void plat_free_window_buffer(uint32_t* bits) {
  std::lock_guard lock(g_xcb.mu);
  shm_buffer_free(bits);
}

void plat_before_write(const uint32_t* bits, int x0, int y0, int x1, int y1) {
  std::lock_guard lock(g_xcb.mu);
  shm_before_write(bits, x0, y0, x1, y1);
}

void plat_flush() {
  std::lock_guard lock(g_xcb.mu);
  if (g_xcb.conn == nullptr) return;
  xcb_flush(g_xcb.conn);
  check_connection();
}

// ---- Messages ----------------------------------------------------------------------

bool plat_poll_message(PlatMsg* out) {
  std::lock_guard lock(g_xcb.mu);
  // Messages belong to the thread that opened the connection.
  if (g_xcb.conn == nullptr || out == nullptr || std::this_thread::get_id() != g_xcb.owner) return false;
  if (g_xcb.messages.empty()) {
    // What was asked must have gone out, or a poller would wait for events
    // to requests still in our buffer (cheap when nothing is buffered).
    xcb_flush(g_xcb.conn);
    drain_events(true);
  }
  if (g_xcb.messages.empty()) return false;
  QueuedMsg queued = g_xcb.messages.front();
  g_xcb.messages.pop_front();
  if (queued.has_state) g_xcb.current_state = queued.state;
  g_xcb.current_window = queued.xid;
  g_xcb.current_has_pointer = queued.has_pointer;
  if (queued.has_pointer) {
    g_xcb.current_pointer_x = queued.pointer_x;
    g_xcb.current_pointer_y = queued.pointer_y;
    if (XcbWindow* window = find_window(queued.xid); window != nullptr) {
      window->origin_known = true;
      window->origin_x = queued.origin_x;
      window->origin_y = queued.origin_y;
    }
  }
  *out = queued.msg;
  return true;
}

void plat_wait_messages() {
  int fd = -1, wake = -1;
  {
    std::lock_guard lock(g_xcb.mu);
    if (g_xcb.conn != nullptr && std::this_thread::get_id() == g_xcb.owner) {
      drain_wake_fd();
      // A wake that came before this wait, even before its drain, is not lost.
      if (g_xcb.woken) {
        g_xcb.woken = false;
        return;
      }
      // Events a reply brought along wait inside XCB, not on the socket.
      drain_events(false);
      if (!g_xcb.messages.empty()) return;
      // Everything asked so far has been drawn and sent: the keymap is read
      // now, before the first wait, so the first key costs nothing extra.
      keyboard_ready();
      drain_events(false);
      if (!g_xcb.messages.empty()) return;
      xcb_flush(g_xcb.conn);
      check_connection();
      fd = xcb_get_file_descriptor(g_xcb.conn);
      wake = g_xcb.wake_fd;
    }
  }
  if (fd < 0) {
    // Without a connection, or on a thread that gets no messages, there is
    // nothing to wait for; sleep a little so that a caller's loop does not spin.
    poll(nullptr, 0, 50);
    return;
  }
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  int n = poll(fds, wake >= 0 ? 2 : 1, -1);
  if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0)
    connection_lost();
}

void plat_wake() {
  std::lock_guard lock(g_xcb.mu);
  g_xcb.woken = true;
  note_reply_read();  // the eventfd ends a wait already asleep in poll
}

// ---- Input state and coordinates ------------------------------------------------------

uint32_t plat_modifier_state() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.current_state;
}

bool plat_pointer_position(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_xcb.mu);
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return false;
  int px = 0, py = 0;
  if (g_xcb.current_has_pointer && g_xcb.current_window == w) {
    px = g_xcb.current_pointer_x;
    py = g_xcb.current_pointer_y;
  } else {
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(g_xcb.conn, xcb_query_pointer(g_xcb.conn, w), nullptr);
    note_reply_read();
    if (reply == nullptr) {
      check_connection();
      return false;
    }
    bool same_screen = reply->same_screen != 0;
    px = reply->win_x;
    py = reply->win_y;
    std::free(reply);
    if (!same_screen) return false;
  }
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return true;
}

namespace {

// The client area's origin on the screen: from the last input event when one
// told us, else asked of the server.
bool client_origin(PlatWindow w, int* ox, int* oy) {
  XcbWindow* window = find_window(w);
  if (window == nullptr || window->destroyed) return false;
  if (!window->origin_known) {
    auto cookie = xcb_translate_coordinates(g_xcb.conn, w, g_xcb.screen->root, 0, 0);
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(g_xcb.conn, cookie, nullptr);
    note_reply_read();
    if (reply == nullptr) {
      check_connection();
      return false;
    }
    window->origin_known = true;
    window->origin_x = reply->dst_x;
    window->origin_y = reply->dst_y;
    std::free(reply);
  }
  *ox = window->origin_x;
  *oy = window->origin_y;
  return true;
}

}  // namespace

void plat_client_to_screen(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_xcb.mu);
  int ox = 0, oy = 0;
  if (x == nullptr || y == nullptr || !client_origin(w, &ox, &oy)) return;
  *x += ox;
  *y += oy;
}

void plat_screen_to_client(PlatWindow w, int* x, int* y) {
  std::lock_guard lock(g_xcb.mu);
  int ox = 0, oy = 0;
  if (x == nullptr || y == nullptr || !client_origin(w, &ox, &oy)) return;
  *x -= ox;
  *y -= oy;
}

// While a button is held the server keeps sending pointer events to the window
// that got the press (its implicit grab), which is all the layer asks for.
void plat_capture_pointer(PlatWindow) {}
void plat_release_pointer() {}

uint32_t plat_tick_count() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
