// Placeholder window-system back end until the X server connection lands:
// there is no window system to reach, so plat_open fails and XOpenDisplay
// returns null. The other calls are never reached without an open display.
#include "xwin32/platform.h"

bool plat_open() { return false; }
void plat_close() {}
bool plat_is_open() { return false; }
int plat_screen_width() { return 0; }
int plat_screen_height() { return 0; }
PlatWindow plat_create_window(int, int, int, int, const char*, uint32_t) { return 0; }
void plat_destroy_window(PlatWindow) {}
void plat_show_window(PlatWindow) {}
void plat_hide_window(PlatWindow) {}
void plat_move_window(PlatWindow, int, int) {}
void plat_resize_window(PlatWindow, int, int) {}
void plat_raise_window(PlatWindow) {}
void plat_set_title(PlatWindow, const char*) {}
bool plat_window_position(PlatWindow, int*, int*) { return false; }
void plat_present(PlatWindow, const uint32_t*, int, int, int, int, int, int) {}
void plat_flush() {}
bool plat_poll_message(PlatMsg*) { return false; }
void plat_wait_messages() {}
uint32_t plat_modifier_state() { return 0; }
bool plat_pointer_position(PlatWindow, int*, int*) { return false; }
void plat_client_to_screen(PlatWindow, int*, int*) {}
void plat_screen_to_client(PlatWindow, int*, int*) {}
void plat_capture_pointer(PlatWindow) {}
void plat_release_pointer() {}
uint32_t plat_tick_count() { return 0; }
