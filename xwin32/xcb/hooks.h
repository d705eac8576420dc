// What tests and benchmarks may ask of the XCB back end beyond xwin32/platform.h.
// No XCB header here, so that callers need none.
#pragma once

namespace xcbb {

// Whether the server offers MIT-SHM (false before plat_open).
bool shm_offered();
// Presents through MIT-SHM when offered and `on`, else always through PutImage bands.
void use_shm(bool on);
// Sends what is buffered and waits until the server has handled it.
void sync_with_server();

}  // namespace xcbb
