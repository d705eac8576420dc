// The shared segments behind window buffers: made, handed to the server,
// checked, and given back.
//
// With MIT-SHM 1.2 on a local socket the memory goes to the server as a file
// (a memfd): the server maps exactly our pages whichever IPC namespace either
// side is in, and the pages go when the last of the two lets go of them.
// Otherwise the segment is a System V one, named by its id. The server looks
// that id up in its own IPC namespace, where the same number may name another
// segment altogether (a client in a container, or under `unshare -i`), and an
// attach of that one raises no error. So the layer draws into such a segment
// only after its attach count shows that the server attached this very one.
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "xwin32/xcb/backend.h"
#include "xwin32/xcb/hooks.h"

namespace xcbb {
namespace {

// A test's stand-in for a system out of shared segments.
bool g_fail_segments = false;
// A test's stand-in for a server whose MIT-SHM is older than 1.2.
bool g_refuse_files = false;
// How many of the next file hand-overs a test has the server refuse.
int g_spoil_files = 0;
// A test's stand-in for a system where no thread can be started.
bool g_no_page_maker = false;

bool g_version_asked = false;
xcb_shm_query_version_cookie_t g_version_cookie{};

// File descriptors cross only a local socket; a server reached over TCP (an
// ssh tunnel) would end the connection on the first one sent.
bool local_connection() {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(xcb_get_file_descriptor(g_xcb.conn), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

// Neither kind of segment could be had, or the server attached something
// else: later buffers would fare no better, so they are private ones and
// presents go in bands.
uint32_t* give_up() {
  g_xcb.shm_enabled = false;
  return nullptr;
}

// Waits for the server's answer to an attach (the one round trip of a
// buffer): true when it took the segment. A broken connection ends the program.
bool attach_answered(xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(g_xcb.conn, cookie);
  note_reply_read();
  const bool taken = error == nullptr;
  std::free(error);
  check_connection();
  return taken;
}

// Pages of `bytes` in a memfd, mapped here and attached by the server (read
// only: it only reads them). Null when the system or the server said no.
uint32_t* attach_file(xcb_shm_seg_t seg, size_t bytes, int* kept) {
  int fd = g_fail_segments ? -1 : memfd_create("ventolo-window", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return nullptr;
  }
  // The size is fixed for good: a file shrunk under the server's mapping
  // would fault its reads.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  if (g_spoil_files > 0) {
    // An empty file in its place, which the server cannot map and refuses.
    --g_spoil_files;
    close(fd);
    fd = memfd_create("ventolo-window", MFD_CLOEXEC);
    if (fd < 0) {
      munmap(data, bytes);
      return nullptr;
    }
  }
  // XCB closes the descriptor once it is sent; our mapping keeps the pages.
  *kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (!attach_answered(xcb_shm_attach_fd_checked(g_xcb.conn, seg, fd, 1))) {
    munmap(data, bytes);
    if (*kept >= 0) close(*kept);
    *kept = -1;
    return nullptr;
  }
  ++g_xcb.stats.segments_as_files;
  return static_cast<uint32_t*>(data);
}

// A System V segment of `bytes`, attached here and then by the server under
// its id. Null when the system or the server said no, or when the server
// attached some other segment of that number.
uint32_t* attach_by_id(xcb_shm_seg_t seg, size_t bytes) {
  int id = g_fail_segments ? -1 : shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* data = shmat(id, nullptr, 0);
  // Marked at once: from here the segment goes when its last attach does,
  // even when we are killed while the server has not answered yet. (Linux
  // still lets the server attach a marked segment while one attach holds it.)
  shmctl(id, IPC_RMID, nullptr);
  if (data == reinterpret_cast<void*>(-1)) return nullptr;
  shmid_ds before{};
  if (shmctl(id, IPC_STAT, &before) != 0) {
    shmdt(data);
    return nullptr;
  }
  if (!attach_answered(xcb_shm_attach_checked(g_xcb.conn, seg, static_cast<uint32_t>(id), 1))) {
    // A server on another machine offers the extension but cannot see our memory.
    shmdt(data);
    return nullptr;
  }
  // The server's attach, if it was of this segment, is one more on its count.
  shmid_ds after{};
  if (shmctl(id, IPC_STAT, &after) != 0 || after.shm_nattch != before.shm_nattch + 1) {
    ++g_xcb.stats.foreign_attaches;
    xcb_shm_detach(g_xcb.conn, seg);
    shmdt(data);
    return nullptr;
  }
  return static_cast<uint32_t*>(data);
}

// Making a fresh segment's pages is most of a first frame's drawing (a few
// microseconds a page on some machines, and a window has hundreds): the page
// maker makes them, from the last row up, while the program loads its fonts
// and lays out, and the first draw, from the top, finds most of them made.
// The kernel does all of it, a few pages at a time: the file's pages are
// allocated through `fd` (which takes no lock of the address space), then
// mapped by a populating read, which changes no pixel drawn meanwhile and
// holds the address space's lock only for pages that already exist. No load
// of ours ever races the draw's stores. What a kernel cannot do is left to
// the first draw. Closes `fd`.
void make_pages(int fd, uint8_t* data, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t step = 16 * page;
  for (size_t end = bytes; end > 0;) {
    const size_t start = end > step ? (end - step) / page * page : 0;
    if (fallocate(fd, 0, static_cast<off_t>(start), static_cast<off_t>(end - start)) != 0 ||
        madvise(data + start, end - start, MADV_POPULATE_READ) != 0)
      break;
    end = start;
  }
  close(fd);
}

// A fork waits for every page maker: a child would inherit a thread that
// does not run in it, and its exit, which lets the buffers go, could never
// join it. The wait is a part of a millisecond, and only at a window's start.
void end_page_makers_before_fork() {
  std::lock_guard lock(g_xcb.mu);
  for (auto& buffer : g_xcb.shm_buffers) buffer->end_page_maker();
}

bool forks_wait_for_page_makers() {
  static const bool registered = pthread_atfork(end_page_makers_before_fork, nullptr, nullptr) == 0;
  return registered;
}

// Lets go of a buffer's pages on both sides.
void release(ShmBuffer& buffer) {
  buffer.end_page_maker();
  // The server handles the detach after every put sent before it, so a put
  // still in flight reads its own mapping to the end.
  if (g_xcb.conn != nullptr) xcb_shm_detach(g_xcb.conn, buffer.seg);
  if (buffer.from_file)
    munmap(buffer.data, buffer.bytes);
  else
    shmdt(buffer.data);
}

}  // namespace

void segments_setup_send() {
  // The extension's own answer came in with BIG-REQUESTS' (the set-up's one
  // round trip): its version goes out now and comes back with the request
  // limit, before the first buffer needs to know how to hand memory over.
  g_version_asked = false;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(g_xcb.conn, &xcb_shm_id);
  note_reply_read();
  if (ext == nullptr || !ext->present) return;
  g_version_cookie = xcb_shm_query_version(g_xcb.conn);
  g_version_asked = true;
}

void segments_setup_collect() {
  g_xcb.shm_available = false;
  g_xcb.shm_passes_files = false;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(g_xcb.conn, &xcb_shm_id);
  if (ext == nullptr || !ext->present || !g_version_asked) return;
  g_xcb.shm_first_event = ext->first_event;
  g_xcb.shm_major_opcode = ext->major_opcode;
  // Attach and PutImage are in every version; only handing files over needs 1.2.
  g_xcb.shm_available = true;
  xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(g_xcb.conn, g_version_cookie, nullptr);
  g_version_asked = false;
  note_reply_read();
  if (version == nullptr) {
    check_connection();
    return;
  }
  bool files = version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
  std::free(version);
  g_xcb.shm_passes_files = files && !g_refuse_files && local_connection();
}

ShmBuffer* find_buffer(const uint32_t* bits) {
  if (bits == nullptr) return nullptr;
  for (auto& buffer : g_xcb.shm_buffers)
    if (buffer->data == bits) return buffer.get();
  return nullptr;
}

uint32_t* shm_buffer_alloc(int width, int height) {
  if (!g_xcb.shm_available || !g_xcb.shm_enabled || width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
      !shareable_width(width))
    return nullptr;
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  ++g_xcb.stats.segments_asked;
  xcb_shm_seg_t seg = xcb_generate_id(g_xcb.conn);
  int kept = -1;
  uint32_t* data = g_xcb.shm_passes_files ? attach_file(seg, bytes, &kept) : nullptr;
  const bool from_file = data != nullptr;
  if (data == nullptr) {
    // A file that could not be made, or that the server would not map, says
    // nothing of a System V segment, whose attach is checked as well: going
    // without shared memory for the rest of the run would cost every present
    // a copy. The next buffer tries a file again. A refused file's id may
    // have reached the server, so the segment gets an id of its own.
    if (g_xcb.shm_passes_files) seg = xcb_generate_id(g_xcb.conn);
    data = attach_by_id(seg, bytes);
  }
  if (data == nullptr) return give_up();
  auto buffer = std::make_unique<ShmBuffer>();
  buffer->seg = seg;
  buffer->data = data;
  buffer->bytes = bytes;
  buffer->from_file = from_file;
  buffer->width = width;
  buffer->height = height;
  // A System V segment has no descriptor to allocate through: its first draw
  // makes its pages.
  if (kept >= 0 && !g_no_page_maker && forks_wait_for_page_makers()) {
    try {
      buffer->page_maker = std::thread(make_pages, kept, reinterpret_cast<uint8_t*>(data), bytes);
      kept = -1;
    } catch (const std::system_error&) {
      // No thread to be had: the first draw makes the pages itself.
    }
  }
  if (kept >= 0) close(kept);
  g_xcb.shm_buffers.push_back(std::move(buffer));
  return data;
}

void shm_buffer_free(uint32_t* bits) {
  auto& buffers = g_xcb.shm_buffers;
  auto it = std::find_if(buffers.begin(), buffers.end(), [&](const auto& b) { return b->data == bits; });
  if (it == buffers.end()) return;
  release(**it);
  buffers.erase(it);
}

void shm_buffers_release_all() {
  for (auto& buffer : g_xcb.shm_buffers) release(*buffer);
  g_xcb.shm_buffers.clear();
}

}  // namespace xcbb

// ---- Hooks for tests and benchmarks ----------------------------------------------

namespace xcbb {

void refuse_fd_passing(bool refuse) {
  std::lock_guard lock(g_xcb.mu);
  g_refuse_files = refuse;
}

bool shm_passes_files() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.conn != nullptr && g_xcb.shm_available && g_xcb.shm_passes_files;
}

bool shares_buffer(const uint32_t* bits) {
  std::lock_guard lock(g_xcb.mu);
  return find_buffer(bits) != nullptr;
}

void detach_segments_on_server() {
  std::lock_guard lock(g_xcb.mu);
  if (g_xcb.conn == nullptr) return;
  for (auto& buffer : g_xcb.shm_buffers) xcb_shm_detach(g_xcb.conn, buffer->seg);
}

void fail_segment_requests(bool fail) {
  std::lock_guard lock(g_xcb.mu);
  g_fail_segments = fail;
}

void refuse_file_handovers(int count) {
  std::lock_guard lock(g_xcb.mu);
  g_spoil_files = count;
}

void refuse_page_makers(bool refuse) {
  std::lock_guard lock(g_xcb.mu);
  g_no_page_maker = refuse;
}

void wait_for_page_maker(const uint32_t* bits) {
  std::lock_guard lock(g_xcb.mu);
  ShmBuffer* buffer = find_buffer(bits);
  if (buffer != nullptr) buffer->end_page_maker();
}

}  // namespace xcbb
