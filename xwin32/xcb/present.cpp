// Putting a rectangle of a back buffer on the screen: through a shared-memory
// image when the server offers MIT-SHM (the pixels then cross no socket),
// else with PutImage requests cut into bands that fit the request size limit.
// Which segments exist and how the server got them is xwin32/xcb/segments.cpp;
// what becomes of the events read while waiting is xwin32/xcb/event_queue.cpp.
//
// Sections: pixel formats; puts in flight and the waits for them; the two
// ways of sending; set-up and the entry points; hooks.
#include <xcb/bigreq.h>

#include <algorithm>
#include <chrono>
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

// ---- Pixel formats ------------------------------------------------------------------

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

// ---- Puts in flight -----------------------------------------------------------------

// Sequence numbers wrap at 32 bits: "at or after" is a signed difference.
bool at_or_after(uint32_t sequence, uint32_t reference) { return static_cast<int32_t>(sequence - reference) >= 0; }

// Takes every event already on the socket or in XCB's queue, without blocking.
void take_waiting_events() {
  if (read_events(true)) note_reply_read();
}

// Waits until the server has done every request sent so far.
void round_trip() {
  free(xcb_get_input_focus_reply(g_xcb.conn, xcb_get_input_focus(g_xcb.conn), nullptr));
  note_reply_read();
  check_connection();
  // The answer to every put sent before is now in XCB's queue. Clearing the
  // puts in flight unread would lose a refusal among them, and with it the
  // repaint through PutImage: the window would keep what the server last showed.
  take_waiting_events();
  for (auto& buffer : g_xcb.shm_buffers) buffer->in_flight.clear();
}

// Whether a put still in flight reads any pixel of the rectangle.
bool read_in(const ShmBuffer& buffer, int x0, int y0, int x1, int y1) {
  for (const ShmBuffer::Put& put : buffer.in_flight)
    if (put.x0 < x1 && x0 < put.x1 && put.y0 < y1 && y0 < put.y1) return true;
  return false;
}

// Reads events until no put in flight reads the rectangle. Other events are
// kept for the event thread, which is woken for them.
void wait_until_read(ShmBuffer& buffer, int x0, int y0, int x1, int y1) {
  auto started = std::chrono::steady_clock::now();
  ++g_xcb.stats.waits;
  xcb_flush(g_xcb.conn);
  while (read_in(buffer, x0, y0, x1, y1)) {
    xcb_generic_event_t* event = xcb_wait_for_event(g_xcb.conn);
    if (event == nullptr) connection_lost();
    take_event(event);
  }
  note_reply_read();
  g_xcb.stats.wait_ns += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
}

bool is_shm_put(const xcb_generic_error_t& error) {
  return g_xcb.shm_major_opcode != 0 && error.major_code == g_xcb.shm_major_opcode &&
         error.minor_code == XCB_SHM_PUT_IMAGE;
}

// ---- Sending ------------------------------------------------------------------------

// The damaged rectangle straight from the segment the layer drew into. The
// completion event it asks for says when the server no longer reads it.
void present_shm(XcbWindow& window, ShmBuffer& buffer, int x, int y, int width, int height) {
  xcb_void_cookie_t cookie = xcb_shm_put_image(
      g_xcb.conn, window.xid, g_xcb.gc, static_cast<uint16_t>(buffer.width), static_cast<uint16_t>(buffer.height),
      static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
      static_cast<int16_t>(x), static_cast<int16_t>(y), g_xcb.format.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, buffer.seg,
      0);
  // A program that presents without ever drawing or reading events would pile
  // up puts whose completions wait unread on the socket: take them now and then.
  if (buffer.in_flight.size() >= 64) take_waiting_events();
  buffer.in_flight.push_back(ShmBuffer::Put{cookie.sequence, x, y, x + width, y + height});
  buffer.last_window = window.xid;
  ++g_xcb.stats.shm_puts;
  g_xcb.stats.pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

void present_bands(XcbWindow& window, const uint32_t* bits, int buffer_width, int x, int y, int width, int height) {
  size_t row_bytes = row_stride(width);
  constexpr size_t kRequestHeader = 24;  // PutImage's fixed part
  // The scratch stays small whatever the window's size: a request of this
  // many bytes costs the server little more per byte than a larger one.
  constexpr size_t kBandBytesMax = size_t{256} << 10;
  size_t limit = g_xcb.max_request_bytes;
  if (g_request_limit != 0) limit = std::min<size_t>(limit, g_request_limit);
  size_t room = limit > kRequestHeader ? std::min(limit - kRequestHeader, kBandBytesMax) : 0;
  int rows_per_band = static_cast<int>(std::min<size_t>(room / row_bytes, static_cast<size_t>(height)));
  // A row wider than a whole request cannot be sent; such a window has no sane size.
  if (rows_per_band < 1) return;
  g_xcb.stats.pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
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

// ---- Set-up and entry points ------------------------------------------------------------

void present_setup_send() {
  // Both extension questions go out at once. Asking for the request limit
  // then waits for the first of them (the one round trip of this set-up,
  // which brings every reply sent before it) and sends BIG-REQUESTS' enable,
  // whose reply the keyboard's round trips bring along.
  xcb_prefetch_extension_data(g_xcb.conn, &xcb_big_requests_id);
  xcb_prefetch_extension_data(g_xcb.conn, &xcb_shm_id);
  xcb_prefetch_maximum_request_length(g_xcb.conn);
  segments_setup_send();
}

void present_setup_collect() {
  format_usable = choose_format();
  g_xcb.max_request_bytes = xcb_get_maximum_request_length(g_xcb.conn) * 4;
  note_reply_read();
  segments_setup_collect();
}

bool server_pixel(uint32_t rgb, uint32_t* pixel) {
  if (!format_usable) return false;
  *pixel = convert_pixel(rgb, g_xcb.format);
  return true;
}

bool shareable_width(int width) {
  // The server must read our words as they are, row for row.
  const PixelFormat& f = g_xcb.format;
  return format_usable && f.direct && !f.swap_bytes && row_stride(width) == static_cast<size_t>(width) * 4;
}

void shm_before_write(const uint32_t* bits, int x0, int y0, int x1, int y1) {
  ShmBuffer* buffer = find_buffer(bits);
  if (buffer == nullptr || g_xcb.conn == nullptr || !read_in(*buffer, x0, y0, x1, y1)) return;
  // The completion has usually come already and sits unread on the socket
  // (nobody read events since the put): take what is there before blocking.
  take_waiting_events();
  if (read_in(*buffer, x0, y0, x1, y1)) wait_until_read(*buffer, x0, y0, x1, y1);
}

bool present_note_event(const xcb_generic_event_t* event) {
  uint8_t type = event->response_type & 0x7F;
  if (g_xcb.shm_first_event != 0 && type == g_xcb.shm_first_event + XCB_SHM_COMPLETION) {
    const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
    // Completions come in the order of the puts: this one and every older one are done.
    for (auto& buffer : g_xcb.shm_buffers) {
      if (buffer->seg != done->shmseg) continue;
      auto& puts = buffer->in_flight;
      puts.erase(puts.begin(), std::find_if(puts.begin(), puts.end(), [&](const ShmBuffer::Put& put) {
                   return !at_or_after(event->full_sequence, put.sequence);
                 }));
    }
    return true;
  }
  if (type != 0) return false;
  const auto& error = *reinterpret_cast<const xcb_generic_error_t*>(event);
  if (present_refused(error)) ++g_xcb.stats.errors;
  if (!is_shm_put(error)) return false;
  // An error instead of a completion: the put it answers read nothing, and
  // later presents from that buffer go in bands.
  for (auto& buffer : g_xcb.shm_buffers) {
    auto& puts = buffer->in_flight;
    auto failed = std::find_if(puts.begin(), puts.end(),
                               [&](const ShmBuffer::Put& put) { return put.sequence == error.full_sequence; });
    if (failed == puts.end()) continue;
    puts.erase(failed);
    buffer->refused = true;
    buffer->repaint_owed = true;
  }
  return false;
}

bool present_refused(const xcb_generic_error_t& error) {
  bool destroyed_target = error.error_code == XCB_WINDOW || error.error_code == XCB_DRAWABLE;
  return (is_shm_put(error) || error.major_code == XCB_PUT_IMAGE) && !destroyed_target;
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
  // A window not on screen yet shows nothing of a present (its Paint will ask
  // for the picture): the Expose may already wait on the socket, unread.
  if (!window.on_screen) take_waiting_events();
  if (!window.on_screen) {
    ++g_xcb.stats.unseen_presents;
    return;
  }
  ShmBuffer* buffer = find_buffer(bits);
  if (buffer != nullptr && g_xcb.shm_enabled && !buffer->refused && buffer->width == buffer_width &&
      buffer->height == buffer_height)
    present_shm(window, *buffer, x0, y0, x1 - x0, y1 - y0);
  else
    present_bands(window, bits, buffer_width, x0, y0, x1 - x0, y1 - y0);
  if (window.background_painted) {
    // From here on the buffer has reached the screen, and an exposure painted
    // in the starting colour before the Paint redraws it would only flicker.
    // The server takes this after the put, so the put still lands on the colour.
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(g_xcb.conn, window.xid, XCB_CW_BACK_PIXMAP, &none);
    window.background_painted = false;
  }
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
}

PresentStats present_stats() {
  std::lock_guard lock(g_xcb.mu);
  return g_xcb.stats;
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
