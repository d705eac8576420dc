// Test controls of the memory back end (xwin32/memory/platform.cpp): windows are
// records, presenting copies into a per-window "screen" buffer, and messages
// come only from what a test injects plus the few the back end makes itself.
//
// It keeps the contract of xwin32/platform.h. The messages it makes on its own
// come at once, inside the call that causes them:
// - plat_show_window: one Paint for the whole client area;
// - plat_resize_window: Size with the new client size, when it changed;
// - plat_destroy_window: Destroy.
// Tests that do not want them call memplat_clear_messages(). Its clock stands
// still at the tick a test sets.
//
// The test controls below are safe to call from any thread; memplat_inject
// wakes the display's thread in plat_wait_messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xwin32/platform.h"

struct MemWindow {
  PlatWindow handle = 0;
  uint32_t window_id = 0;  // the layer's id given at creation
  std::string title;
  int x = 0, y = 0;           // screen position (no frames: outer = client)
  int width = 0, height = 0;  // client size
  bool visible = false;
  bool destroyed = false;
  int raise_count = 0;
  int present_count = 0;        // plat_present calls that reached this window
  int64_t presented_pixels = 0; // pixels those calls copied, after clipping: what a redraw sent
  std::vector<uint32_t> screen; // width x height, what plat_present copied; 0 elsewhere
};

// Forgets every window and message and restores the defaults: open succeeds,
// screen 1920 x 1080, no modifiers, pointer at (0, 0), tick 0.
void memplat_reset();
// Makes plat_open fail (true) or succeed (false) from now on.
void memplat_fail_open(bool fail);
void memplat_set_screen_size(int width, int height);
void memplat_set_modifier_state(uint32_t state);
// Pointer position on the screen.
void memplat_set_pointer(int root_x, int root_y);
void memplat_set_tick(uint32_t ms);

// Appends a message as if the window system had sent it; wakes plat_wait_messages.
void memplat_inject(const PlatMsg& msg);
void memplat_clear_messages();
size_t memplat_pending_messages();

// Every window created since the last reset, in creation order (destroyed ones too).
std::vector<MemWindow> memplat_windows();
// The window created for the layer's window id (the newest when ids were reused
// after a close and reopen).
std::optional<MemWindow> memplat_window_for(uint32_t window_id);
// The window that holds the pointer capture, 0 when none.
PlatWindow memplat_captured();
// Times plat_flush was called since the last reset.
int memplat_flush_count();
