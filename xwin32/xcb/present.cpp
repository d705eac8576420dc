// Putting a rectangle of a back buffer on the screen: through a shared-memory
// image when the server offers MIT-SHM (the pixels then cross no socket),
// else with PutImage requests cut into bands that fit the request size limit.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xwin32/xcb/backend.h"
#include "xwin32/xcb/hooks.h"

namespace xcbb {
namespace {

// A test's cap on the bytes of one PutImage request; 0 for none.
uint32_t g_request_limit = 0;

// Scratch rows for PutImage bands and converted pixels; grows, never shrinks.
std::vector<uint8_t> g_band;

uint32_t byte_swap(uint32_t v) { return __builtin_bswap32(v); }

// Scales an 8-bit channel into the bits of `mask`.
uint32_t place_channel(uint32_t value8, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t max = mask >> shift;
  return ((value8 * max + 127) / 255) << shift;
}

uint32_t convert_pixel(uint32_t rgb, const PixelFormat& f) {
  return place_channel((rgb >> 16) & 0xFF, f.red_mask) | place_channel((rgb >> 8) & 0xFF, f.green_mask) |
         place_channel(rgb & 0xFF, f.blue_mask);
}

// Writes `count` pixels of `src` in the server's format at `dst`.
void write_pixels(uint8_t* dst, const uint32_t* src, int count) {
  const PixelFormat& f = g_xcb.format;
  if (f.direct && !f.swap_bytes) {
    std::memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  if (f.bits_per_pixel == 32) {
    auto* out = reinterpret_cast<uint32_t*>(dst);
    for (int i = 0; i < count; ++i) {
      uint32_t v = f.direct ? src[i] : convert_pixel(src[i], f);
      out[i] = f.swap_bytes ? byte_swap(v) : v;
    }
    return;
  }
  auto* out = reinterpret_cast<uint16_t*>(dst);
  for (int i = 0; i < count; ++i) {
    auto v = static_cast<uint16_t>(convert_pixel(src[i], f));
    out[i] = f.swap_bytes ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
  }
}

int bytes_per_pixel() { return g_xcb.format.bits_per_pixel / 8; }

// Bytes of one image row of `width` pixels, padded as the server's format asks.
size_t row_stride(int width) {
  size_t pad = g_xcb.format.scanline_pad >= 8 ? g_xcb.format.scanline_pad / 8 : 1;
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel());
  return (bytes + pad - 1) / pad * pad;
}

// Finds the ZPixmap format of the root window's depth and the root visual's masks.
bool choose_format() {
  const xcb_setup_t* setup = xcb_get_setup(g_xcb.conn);
  PixelFormat f;
  f.depth = g_xcb.screen->root_depth;
  bool found = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth != f.depth) continue;
    f.bits_per_pixel = it.data->bits_per_pixel;
    f.scanline_pad = it.data->scanline_pad;
    found = true;
  }
  if (!found || (f.bits_per_pixel != 32 && f.bits_per_pixel != 16)) return false;
  bool masks_found = false;
  for (auto depths = xcb_screen_allowed_depths_iterator(g_xcb.screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != g_xcb.screen->root_visual) continue;
      f.red_mask = v.data->red_mask;
      f.green_mask = v.data->green_mask;
      f.blue_mask = v.data->blue_mask;
      masks_found = true;
    }
  }
  if (!masks_found) return false;
  bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  bool server_lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  f.swap_bytes = little_endian_host != server_lsb;
  f.direct = f.bits_per_pixel == 32 && f.red_mask == 0xFF0000 && f.green_mask == 0xFF00 && f.blue_mask == 0xFF;
  g_xcb.format = f;
  return true;
}

bool format_usable = false;

// A segment for a buffer of width x height, made when the size changes.
bool ensure_shm(ShmSegment& shm, int width, int height) {
  if (shm.data != nullptr && shm.width == width && shm.height == height) return true;
  release_shm(shm);
  size_t bytes = row_stride(width) * static_cast<size_t>(height);
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* data = shmat(id, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_shm_seg_t seg = xcb_generate_id(g_xcb.conn);
  xcb_generic_error_t* error = xcb_request_check(g_xcb.conn, xcb_shm_attach_checked(g_xcb.conn, seg, id, 0));
  note_reply_read();
  // Marked for removal now: it goes away once both sides detach, even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    // A server on another machine offers the extension but cannot see our memory.
    std::free(error);
    shmdt(data);
    g_xcb.shm_enabled = false;
    return false;
  }
  shm.seg = seg;
  shm.data = static_cast<uint8_t*>(data);
  shm.width = width;
  shm.height = height;
  shm.busy = false;
  return true;
}

// Waits until the server has done every request sent so far.
void round_trip() {
  free(xcb_get_input_focus_reply(g_xcb.conn, xcb_get_input_focus(g_xcb.conn), nullptr));
  note_reply_read();
  check_connection();
  // Every segment the server was reading is free again.
  for (auto& [xid, window] : g_xcb.windows) window->shm.busy = false;
}

void present_shm(XcbWindow& window, const uint32_t* bits, int buffer_width, int x, int y, int width, int height) {
  ShmSegment& shm = window.shm;
  // The server reads the segment while it handles the request; writing into
  // it before then would tear the previous frame.
  if (shm.busy) round_trip();
  size_t stride = row_stride(buffer_width);
  for (int row = y; row < y + height; ++row)
    write_pixels(shm.data + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * bytes_per_pixel(),
                 bits + static_cast<size_t>(row) * static_cast<size_t>(buffer_width) + x, width);
  xcb_shm_put_image(g_xcb.conn, window.xid, g_xcb.gc, static_cast<uint16_t>(shm.width),
                    static_cast<uint16_t>(shm.height), static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<int16_t>(x),
                    static_cast<int16_t>(y), g_xcb.format.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm.seg, 0);
  shm.busy = true;
}

void present_bands(XcbWindow& window, const uint32_t* bits, int buffer_width, int x, int y, int width, int height) {
  size_t row_bytes = row_stride(width);
  constexpr size_t kRequestHeader = 24;  // PutImage's fixed part
  size_t limit = g_xcb.max_request_bytes;
  if (g_request_limit != 0) limit = std::min<size_t>(limit, g_request_limit);
  size_t room = limit > kRequestHeader ? limit - kRequestHeader : 0;
  int rows_per_band = static_cast<int>(std::min<size_t>(room / row_bytes, static_cast<size_t>(height)));
  // A row wider than a whole request cannot be sent; such a window has no sane size.
  if (rows_per_band < 1) return;
  g_band.resize(row_bytes * static_cast<size_t>(rows_per_band));
  for (int band_top = y; band_top < y + height; band_top += rows_per_band) {
    int rows = std::min(rows_per_band, y + height - band_top);
    for (int r = 0; r < rows; ++r)
      write_pixels(g_band.data() + static_cast<size_t>(r) * row_bytes,
                   bits + static_cast<size_t>(band_top + r) * static_cast<size_t>(buffer_width) + x, width);
    xcb_put_image(g_xcb.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window.xid, g_xcb.gc, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(rows), static_cast<int16_t>(x), static_cast<int16_t>(band_top), 0,
                  g_xcb.format.depth, static_cast<uint32_t>(row_bytes * static_cast<size_t>(rows)), g_band.data());
  }
}

}  // namespace

void present_setup() {
  format_usable = choose_format();
  g_xcb.max_request_bytes = xcb_get_maximum_request_length(g_xcb.conn) * 4;
  note_reply_read();
  g_xcb.shm_available = false;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(g_xcb.conn, &xcb_shm_id);
  note_reply_read();
  if (ext != nullptr && ext->present) {
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(g_xcb.conn, xcb_shm_query_version(g_xcb.conn), nullptr);
    note_reply_read();
    g_xcb.shm_available = version != nullptr;
    std::free(version);
  }
}

void release_shm(ShmSegment& shm) {
  if (shm.data == nullptr) return;
  if (g_xcb.conn != nullptr) xcb_shm_detach(g_xcb.conn, shm.seg);
  shmdt(shm.data);
  shm = ShmSegment{};
}

void present_rect(XcbWindow& window, const uint32_t* bits, int buffer_width, int buffer_height, int x, int y,
                  int width, int height) {
  if (!format_usable || buffer_width <= 0 || buffer_height <= 0 || buffer_width > 32767 || buffer_height > 32767)
    return;
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // In 64 bits: x + width may overflow an int for a caller's huge rectangle.
  int x1 = static_cast<int>(std::min<int64_t>(int64_t{x} + width, buffer_width));
  int y1 = static_cast<int>(std::min<int64_t>(int64_t{y} + height, buffer_height));
  if (x1 <= x0 || y1 <= y0) return;
  if (g_xcb.shm_available && g_xcb.shm_enabled && ensure_shm(window.shm, buffer_width, buffer_height))
    present_shm(window, bits, buffer_width, x0, y0, x1 - x0, y1 - y0);
  else
    present_bands(window, bits, buffer_width, x0, y0, x1 - x0, y1 - y0);
  check_connection();
}

}  // namespace xcbb

// ---- Hooks for tests and benchmarks ----------------------------------------------

namespace xcbb {

bool shm_offered() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.conn != nullptr && g_xcb.shm_available;
}

void use_shm(bool on) {
  std::lock_guard lock(g_xcb.mu);
  g_xcb.shm_enabled = on;
  if (!on)
    for (auto& [xid, window] : g_xcb.windows) release_shm(window->shm);
}

void limit_request_bytes(uint32_t bytes) {
  std::lock_guard lock(g_xcb.mu);
  g_request_limit = bytes;
}

void sync_with_server() {
  std::lock_guard lock(g_xcb.mu);
  if (g_xcb.conn == nullptr) return;
  round_trip();
}

}  // namespace xcbb
