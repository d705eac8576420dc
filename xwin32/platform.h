// The one seam between the Xlib layer and the window system. Two back ends
// implement it, chosen at link time: xwin32/xcb/platform.cpp (a real X server,
// the product) and xwin32/memory/platform.cpp (windows as records, for tests).
// Both keep the contract below; tests/xwin32/platform/ runs one table of cases
// against each, so that what holds on the memory back end holds for users too.
//
// Threads and locks
// - Every call but plat_wait_messages is made with the layer's lock (g_mu)
//   held, from any thread: plat_present and plat_flush come from whichever
//   thread flushes. plat_wait_messages is called without the lock, so that
//   other threads can draw while the event thread sleeps; a back end therefore
//   guards what the wait reads with a lock of its own.
// - Messages belong to the thread that called plat_open (the display's thread).
//   On any other thread plat_poll_message returns false and takes nothing, and
//   plat_wait_messages returns after a short sleep (tens of milliseconds), so
//   that a stray caller neither steals the event loop's messages nor hangs.
// - A back end never calls into the layer: everything it has to say comes out
//   of plat_poll_message, never from inside another call.
//
// Messages a back end makes on its own, in answer to the layer's calls (the
// rest come from the user and the window manager: keys, pointer, Close):
// - after plat_show_window, Paint messages that together cover the whole
//   client area, once the window is on screen (a window manager may delay it);
// - after plat_resize_window, a Size with the client size that now holds;
// - after plat_destroy_window, one Destroy, the window's last message.
// A Paint also comes whenever the window system lost part of the picture (an
// uncovered area). A Size may repeat the current size (after a move, say);
// the layer ignores those.
#pragma once

#include <cstdint>

// A top-level window of the back end; 0 is none.
using PlatWindow = uint32_t;

enum class PlatMsgKind : uint8_t {
  Size,         // client area is now width x height
  Paint,        // the rectangle x, y, width, height needs repainting from the back buffer
  Close,        // the window manager asks the window to close
  KeyDown,      // vk (+ extended), text: the UTF-8 the key produced (may be empty)
  KeyUp,        // vk (+ extended)
  MouseMove,    // x, y in client coordinates
  ButtonDown,   // button 1 left, 2 middle, 3 right; x, y
  ButtonUp,     // button; x, y; buttons_held: the left/middle/right buttons still down
  ButtonDouble, // a second press of one button within 500 ms and 4 pixels
  Wheel,        // delta (+120 per notch away from the user), root_x/root_y: the pointer on the screen
  Destroy,      // the window is gone
};

struct PlatMsg {
  PlatMsgKind kind = PlatMsgKind::Paint;
  uint32_t window_id = 0;  // the layer's id given to plat_create_window
  int x = 0, y = 0;
  int width = 0, height = 0;
  int root_x = 0, root_y = 0;
  uint32_t vk = 0;          // virtual-key code as the layer's key table expects
  bool extended = false;    // KP_Enter and the other keypad duplicates
  uint32_t scan = 0;        // hardware key code, for diagnostics
  char text[32] = {};       // NUL-terminated UTF-8, at most 31 bytes
  int button = 0;
  uint32_t buttons_held = 0;  // X Button1Mask | Button2Mask | Button3Mask bits
  int delta = 0;
  uint32_t time = 0;          // milliseconds, wrapping
};

// Connects to the window system; false when it cannot be reached (no DISPLAY,
// or the server is not there). Calling it again while open returns true.
// The calling thread becomes the display's thread. plat_close drops every
// window and every message not yet taken.
bool plat_open();
void plat_close();
bool plat_is_open();

int plat_screen_width();
int plat_screen_height();

// Creates a hidden top-level window whose client area is width x height at
// (x, y) on the screen, titled `title` (UTF-8). Messages for it carry window_id.
// `background` (0x00RRGGBB) is the colour its buffer starts with: until its
// first present reaches the screen the window system may show that colour
// where the window is, so that the first frame lands on pixels the screen has
// made ready. 0 when not open or the size is not positive. Every call below
// ignores a handle that is 0, unknown or destroyed.
PlatWindow plat_create_window(int x, int y, int width, int height, const char* title, uint32_t window_id,
                              uint32_t background);
void plat_destroy_window(PlatWindow w);
// Showing brings the Paint messages above. A hidden window shows nothing and
// keeps nothing of what was presented to it, nor need a shown one before the
// first of those Paint messages: they ask for the whole picture again.
void plat_show_window(PlatWindow w);
void plat_hide_window(PlatWindow w);
// (x, y) places the outer window; a window manager may choose otherwise.
void plat_move_window(PlatWindow w, int x, int y);
// Asks for a client area of width x height (both positive, else ignored); the
// Size message tells what came of it. What the window shows until the next
// present is undefined.
void plat_resize_window(PlatWindow w, int width, int height);
void plat_raise_window(PlatWindow w);
void plat_set_title(PlatWindow w, const char* utf8);
// Outer top-left corner of the window on the screen; false when unknown.
bool plat_window_position(PlatWindow w, int* x, int* y);

// Copies the rectangle (x, y, width, height) of a back buffer of
// buffer_width x buffer_height pixels (stride buffer_width words, 0x00RRGGBB)
// to the same place in the window. The rectangle is clipped to the buffer and
// to the window (a window smaller than the buffer shows its top-left part).
// The back end keeps no pointer to `bits`: the caller may write to them as
// soon as the call returns, unless they came from plat_window_buffer (see
// plat_before_write). The pixels are on screen once the window system
// has handled what plat_flush sent.
void plat_present(PlatWindow w, const uint32_t* bits, int buffer_width, int buffer_height, int x, int y, int width,
                  int height);
// Sends whatever the back end has buffered to the window system.
void plat_flush();

// ---- Window back buffers ----
// A back end whose window system can read this process's memory (the XCB one
// with MIT-SHM) hands out a window's back buffer itself, so that a present
// sends the pixels where the layer drew them, with no copy in between. The
// layer asks for every window buffer here and makes a plain one of its own
// when the answer is null (the memory back end, a remote display).
//
// A buffer of width x height words (stride width, 0x00RRGGBB, contents
// undefined) for window w, or null when the back end has none to give. It
// stays valid until plat_free_window_buffer or plat_close.
uint32_t* plat_window_buffer(PlatWindow w, int width, int height);
void plat_free_window_buffer(uint32_t* bits);
// The window system may still be reading a buffer after plat_present returns:
// the layer calls this before it writes into the rectangle [x0, x1) x [y0, y1)
// (the whole buffer when it cannot tell) of a buffer plat_window_buffer gave,
// and it returns once nothing reads those pixels any more (at once when nothing did).
void plat_before_write(const uint32_t* bits, int x0, int y0, int x1, int y1);

// Takes the next pending message without blocking; false when there is none,
// when `out` is null, or on a thread other than the display's. Messages of one
// window come in the order the window system made them.
bool plat_poll_message(PlatMsg* out);
// Sleeps until a message may be available; returns at once when one is
// already pending, and may return without one (the caller polls again).
// Sends what is buffered before it sleeps. Never spins.
void plat_wait_messages();
// Makes the display thread's plat_wait_messages return: the wait in progress,
// or else the next one, so that a wake is never lost between the layer's
// look at its queue and the wait. From any thread, like every other call.
void plat_wake();

// X modifier and button state now: ShiftMask, LockMask (Caps Lock on),
// ControlMask, Mod1Mask, Button1Mask..Button3Mask.
uint32_t plat_modifier_state();
// Pointer position relative to the window's client area; false when unknown.
bool plat_pointer_position(PlatWindow w, int* x, int* y);
// Converts between client and screen coordinates of a window.
void plat_client_to_screen(PlatWindow w, int* x, int* y);
void plat_screen_to_client(PlatWindow w, int* x, int* y);
// Keeps pointer messages coming to w while a button is held outside it.
void plat_capture_pointer(PlatWindow w);
void plat_release_pointer();
// Milliseconds since some fixed point, wrapping at 32 bits.
uint32_t plat_tick_count();
