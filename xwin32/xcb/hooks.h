// What tests and benchmarks may ask of the XCB back end beyond xwin32/platform.h.
// No XCB header here, so that callers need none.
#pragma once

#include <cstdint>

namespace xcbb {

// Whether the server offers MIT-SHM (false before plat_open).
bool shm_offered();
// Presents through MIT-SHM when offered and `on`, else always through PutImage bands.
void use_shm(bool on);
// Caps the size of one PutImage request (0: the server's own limit), so that
// tests see a frame cut into many bands.
void limit_request_bytes(uint32_t bytes);
// With `refuse` true, the next plat_open reads the keyboard through the core
// protocol's mapping even when libxkbcommon-x11 loads, as on a system without it.
void refuse_keyboard_library(bool refuse);
// Whether the open connection's keys go through libxkbcommon-x11.
bool keyboard_library_in_use();
// Sends what is buffered and waits until the server has handled it.
void sync_with_server();

}  // namespace xcbb
