// What tests and benchmarks may ask of the XCB back end beyond xwin32/platform.h.
// No XCB header here, so that callers need none.
#pragma once

#include <cstdint>

namespace xcbb {

// Whether the server offers MIT-SHM (false before plat_open).
bool shm_offered();
// With `on` false, presents go through PutImage bands, and windows made or
// resized from now on get private buffers instead of shared segments (the
// path of a display without MIT-SHM); `on` true undoes it.
void use_shm(bool on);
// With `refuse` true, the next plat_open takes the server for one whose MIT-SHM
// cannot be handed files (older than 1.2), so segments are named by System V ids.
void refuse_fd_passing(bool refuse);
// Whether the open connection hands segments to the server as files.
bool shm_passes_files();
// Whether `bits` is a window buffer in a segment the server reads.
bool shares_buffer(const uint32_t* bits);
struct PresentStats {
  uint64_t shm_puts = 0;  // presents sent straight from a shared buffer
  uint64_t waits = 0;     // writes that had to wait for the server to finish reading
  uint64_t wait_ns = 0;   // time spent in those waits
  uint64_t errors = 0;    // X errors the server sent for presents
  uint64_t pixels = 0;    // pixels presented, through either path
  uint64_t unseen_presents = 0;  // presents left unsent: the window was not on screen yet
  uint64_t segments_asked = 0;  // buffers a shared segment was asked for (a file, an id or a file then an id)
  uint64_t segments_as_files = 0;  // of those, handed to the server as a file
  // Segments named by id whose attach left the server holding some other
  // segment (one of its own IPC namespace under the same number).
  uint64_t foreign_attaches = 0;
};
// Counters since the process started.
PresentStats present_stats();
// Caps the size of one PutImage request (0: the server's own limit), so that
// tests see a frame cut into many bands.
void limit_request_bytes(uint32_t bytes);
// With `refuse` true, the next plat_open reads the keyboard through the core
// protocol's mapping even when libxkbcommon-x11 loads, as on a system without it.
void refuse_keyboard_library(bool refuse);
// Whether the open connection's keys go through libxkbcommon-x11.
bool keyboard_library_in_use();
// Has the server forget every shared segment while the back end still draws
// into them, so that the next put from one fails as if the server had lost it.
void detach_segments_on_server();
// With `fail` true, asking the system for a shared segment fails as when it
// is out of segments.
void fail_segment_requests(bool fail);
// Has the server refuse the next `count` segments handed over as files (it is
// sent an empty file, which it cannot map), as a server that cannot take them.
void refuse_file_handovers(int count);
// With `refuse` true, no thread is started to make a new segment's pages
// ahead, as when none can be had: the first draw makes them.
void refuse_page_makers(bool refuse);
// Returns once the pages of the shared buffer at `bits` are made, as far as
// its page maker makes them (at once when it has none).
void wait_for_page_maker(const uint32_t* bits);
// Sends what is buffered and waits until the server has handled it.
void sync_with_server();

}  // namespace xcbb
