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
// Sends what is buffered and waits until the server has handled it.
void sync_with_server();

}  // namespace xcbb
