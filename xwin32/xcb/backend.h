// State shared by the files of the XCB back end (xwin32/xcb/platform.cpp and
// xwin32/xcb/*.cpp). Nothing outside the back end includes this header.
//
// Locking: every table here is touched with g_xcb.mu held. The layer calls the
// back end under its own lock from one thread, but plat_wait_messages runs
// without it and plat_flush and plat_present may come from another thread, so
// the back end keeps a lock of its own. It is recursive because the fatal path
// (a broken connection) exits the process while holding it, and exit handlers
// may come back in.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "xwin32/layer_lock.h"
#include "xwin32/platform.h"
#include "xwin32/xcb/hooks.h"

namespace xcbb {

// How a 0x00RRGGBB word becomes a pixel of the server's ZPixmap format.
struct PixelFormat {
  uint8_t depth = 24;
  uint8_t bits_per_pixel = 32;
  uint8_t scanline_pad = 32;  // rows of an image start on a multiple of this many bits
  bool swap_bytes = false;  // server byte order differs from ours
  bool direct = true;       // 32 bits per pixel, masks 0xFF0000/0xFF00/0xFF: the words go as they are
  uint32_t red_mask = 0xFF0000, green_mask = 0xFF00, blue_mask = 0xFF;
};

// A window's back buffer in a shared-memory segment the server has attached
// (plat_window_buffer): the layer draws into `data` and presents are sent
// from it, so the pixels exist once.
struct ShmBuffer {
  xcb_shm_seg_t seg = 0;
  uint32_t* data = nullptr;
  size_t bytes = 0;
  bool from_file = false;  // mapped from a memfd the server was handed, else a System V segment
  int width = 0, height = 0;
  // The puts from it the server may still be reading, oldest first: each
  // leaves on its completion event (or its error, or a round trip).
  struct Put {
    uint32_t sequence;
    int x0, y0, x1, y1;  // the rectangle it reads, right and bottom exclusive
  };
  std::vector<Put> in_flight;
  xcb_window_t last_window = 0;  // the window the newest put went to
  bool refused = false;          // the server failed a put from it: presents go in bands
  bool repaint_owed = false;     // refused, and the Paint that shows it all again not made yet
  // Makes the segment's pages from its last row up while the program goes on
  // (segments.cpp); ended before the pages are let go, and before any fork.
  std::thread page_maker;
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { end_page_maker(); }
  void end_page_maker() {
    if (page_maker.joinable()) page_maker.join();
  }
};

// An event as XCB hands it out, freed with free().
struct FreeEvent {
  void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using EventPtr = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

struct XcbWindow {
  xcb_window_t xid = 0;
  uint32_t layer_id = 0;
  bool destroyed = false;  // plat_destroy_window was called; waiting for DestroyNotify
  // The server has exposed the window since it was last unmapped. Before that
  // it keeps nothing presented to the window, so a present would only cost the
  // server a read of the segment and the next draw a wait for that read; the
  // Paint of the first Expose asks for the picture instead.
  bool on_screen = false;
  // The server still paints the window's starting colour where it is exposed;
  // true from its creation until the first present went out.
  bool background_painted = false;
  // Where the client area's origin was on the screen at the last input event,
  // so that coordinate conversions need no round trip.
  bool origin_known = false;
  int origin_x = 0, origin_y = 0;
  // The last press, for double clicks.
  int last_button = 0;
  uint32_t last_press_time = 0;
  int last_press_x = 0, last_press_y = 0;
  bool last_press_was_double = false;
};

// A translated message together with the input state right after its event,
// which becomes the state that plat_modifier_state reports while the layer
// handles it (as a message-synchronous key state would).
struct QueuedMsg {
  PlatMsg msg;
  xcb_window_t xid = 0;
  bool has_state = false;
  uint32_t state = 0;
  bool has_pointer = false;  // the event carried the pointer position
  int pointer_x = 0, pointer_y = 0;
  int origin_x = 0, origin_y = 0;  // the client origin on the screen then
  bool expose_series_open = false;  // a Paint that later rectangles of the same exposure join
};

struct Backend {
  LayerLock mu;  // counted with g_mu: a diagnostic waits for the last of both to be let go
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  std::thread::id owner;  // the thread that opened the connection; only it gets messages
  int wake_fd = -1;       // eventfd: events may have been read into XCB's queue by another thread
  bool woken = false;     // plat_wake was called since a wait last returned
  xcb_gcontext_t gc = 0;
  PixelFormat format;
  bool shm_available = false;
  // MIT-SHM 1.2 on a local socket: segments go to the server as files.
  bool shm_passes_files = false;
  // Switched off for good when a segment cannot be made or attached: the
  // next buffer would fail the same way.
  bool shm_enabled = true;
  uint8_t shm_first_event = 0, shm_major_opcode = 0;
  std::vector<std::unique_ptr<ShmBuffer>> shm_buffers;
  uint32_t max_request_bytes = 0;
  xcb_atom_t wm_protocols = 0, wm_delete_window = 0, net_wm_name = 0, utf8_string = 0;
  xcb_atom_t net_frame_extents = 0, net_active_window = 0;
  std::unordered_map<xcb_window_t, std::unique_ptr<XcbWindow>> windows;
  // Events read off the connection, not yet translated: a draw or a round
  // trip on any thread may read them, only the connection's thread translates.
  std::deque<EventPtr> kept_events;
  std::deque<QueuedMsg> messages;
  // What the layer sees while it handles the message last handed out.
  uint32_t current_state = 0;
  xcb_window_t current_window = 0;
  bool current_has_pointer = false;
  int current_pointer_x = 0, current_pointer_y = 0;
  PresentStats stats;  // counters for the hooks, since the process started
};

extern Backend g_xcb;

XcbWindow* find_window(xcb_window_t xid);

// Ends the program: the X server went away. Never returns.
[[noreturn]] void connection_lost();
// Checks the connection after a call that may have failed; ends the program when it is broken.
void check_connection();
// After a reply was read: events that arrived with it now sit in XCB's queue,
// where poll() on the socket cannot see them, so wake the waiting thread.
void note_reply_read();

// Server atom by name (a round trip).
xcb_atom_t intern_atom(const char* name);
// The atom of an InternAtom request sent earlier; XCB_ATOM_NONE on failure.
xcb_atom_t intern_atom_reply(xcb_intern_atom_cookie_t cookie);

// Translates one X event into messages appended to g_xcb.messages (xwin32/xcb/input.cpp).
void translate_event(xcb_generic_event_t* event);

// Keyboard (xwin32/xcb/keyboard.cpp): loads libxkbcommon and reads the server's keymap,
// or without the library (or the XKB extension) the core protocol's mapping
// (xwin32/xcb/core_keymap.cpp); when neither can be read, keys produce no messages.
// keyboard_open_later marks a new connection's keymap as still to be read;
// keyboard_ready reads it if it is, on the connection's thread under the lock.
void keyboard_open_later();
void keyboard_ready();
void keyboard_close();
// Handles the XKB extension's own events (keymap changes); false for any other event.
bool keyboard_handle_event(const xcb_generic_event_t* event);
struct KeyResult {
  uint32_t vk = 0;  // 0: a key the layer does not know
  bool extended = false;
  char text[32] = {};
  uint32_t state_after = 0;  // ShiftMask, LockMask, ControlMask, Mod1Mask after the key
};
// `core_state` is the X state field of the key event (before the key acted).
KeyResult keyboard_translate(uint8_t keycode, uint16_t core_state, bool press);
// The virtual key, its extended flag and the state after the key (no text),
// from the keysym the key gives now, its unshifted keysym in the active group
// and in the first group: the one keysym-to-virtual-key table, for both keymaps.
KeyResult key_result_of(uint32_t effective, uint32_t base, uint32_t first_group_base, uint16_t core_state,
                        bool press);
// Whether a keysym is one of the keypad's (KP_Space to KP_Equal), whose meaning
// follows Num Lock.
bool is_keypad_keysym(uint32_t keysym);

// Events off the connection (xwin32/xcb/event_queue.cpp). Any thread may read
// them under the lock: what a put's answer says about its segment is applied
// at once, every other event is kept as it came. Only the connection's thread
// translates them, in the order they arrived.
// Reads what XCB has queued (with `read_socket`, also what waits on the
// socket) without blocking; true when it read anything.
bool read_events(bool read_socket);
// Takes one event read off the connection (and ownership of it).
void take_event(xcb_generic_event_t* event);
// On the connection's thread: every event kept so far to messages.
void translate_kept_events();

// Presenting (xwin32/xcb/present.cpp). The set-up is split so that plat_open
// sends its requests together and reads the replies afterwards.
void present_setup_send();
void present_setup_collect();
void present_rect(XcbWindow& window, const uint32_t* bits, int buffer_width, int buffer_height, int x, int y,
                  int width, int height);
// Applies what an event says about the puts in flight: a completion (true:
// nothing else needs it) or an X error that refused a put (its buffer then
// owes a repaint through PutImage). False for every other event.
bool present_note_event(const xcb_generic_event_t* event);
// Whether an X error is the server refusing to show a present's pixels; a put
// to a window destroyed meanwhile fails harmlessly and is not one.
bool present_refused(const xcb_generic_error_t& error);
// Whether a window buffer of this width can be the segment itself.
bool shareable_width(int width);
// The server's pixel value for a 0x00RRGGBB colour; false when the screen's
// format has none (no pixels are sent to it then either).
bool server_pixel(uint32_t rgb, uint32_t* pixel);
// Returns once no put in flight reads the rectangle of a shared buffer.
void shm_before_write(const uint32_t* bits, int x0, int y0, int x1, int y1);
// The shared buffer whose pixels start at `bits`, or null.
ShmBuffer* find_buffer(const uint32_t* bits);

// Shared segments (xwin32/xcb/segments.cpp): how MIT-SHM hands memory over is
// asked during plat_open's set-up, between the two halves above.
void segments_setup_send();
void segments_setup_collect();
// The shared buffers behind plat_window_buffer and its two companions.
uint32_t* shm_buffer_alloc(int width, int height);
void shm_buffer_free(uint32_t* bits);
// Forgets every shared buffer (the connection is closing).
void shm_buffers_release_all();

}  // namespace xcbb
