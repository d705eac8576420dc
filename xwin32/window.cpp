// Window calls: top-level windows with a back buffer each, their title,
// visibility, place and size, their events and protocols, queries and clears.
#include <algorithm>
#include <limits>

#include "xwin32/layer.h"

namespace {

// The record of a window id that still has a platform window.
DrawableImpl* find_live_window(Window w) {
  // XDestroyWindow leaves the record behind with hwnd 0, so finding a record does not prove there
  // is a window to pass to the plat_ calls.
  DrawableImpl* record = find_drawable(w);
  return record != nullptr && record->hwnd != 0 ? record : nullptr;
}

// Sizes arrive unsigned but are handed on as int, where 3000000000 would turn negative.
bool fits_int(unsigned int v) { return v <= unsigned(std::numeric_limits<int>::max()); }

// Fills the rectangle [x0, x1) x [y0, y1) of the back buffer, already clipped.
void fill_background(DrawableImpl& record, int x0, int y0, int x1, int y1) {
  // A fill of the whole buffer is all the background a new window is owed.
  if (x0 == 0 && y0 == 0 && x1 == record.width && y1 == record.height) record.fill_pending = false;
  before_write(record, raster::Box{x0, y0, x1, y1});
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = record.bits + size_t(y) * size_t(record.width);
    raster::fill_pixels(row + x0, size_t(x1 - x0), record.background);
  }
  mark_damage(record, x0, y0, x1, y1);
}

}  // namespace

extern "C" {

Window XCreateSimpleWindow(Display* display, Window, int x, int y, unsigned int width, unsigned int height,
                           unsigned int, unsigned long, unsigned long background) {
  std::lock_guard lock(g_mu);
  if (display == nullptr) XOpenDisplay(nullptr);
  if (g_display == nullptr) return 0;
  if (!fits_int(width) || !fits_int(height)) return 0;

  // A size no buffer can have is refused before any platform window exists.
  if (width == 0 || height == 0 || int64_t{width} * height * 4 > std::numeric_limits<int>::max()) return 0;

  auto record = std::make_unique<DrawableImpl>();
  record->is_window = true;
  record->depth = 32;
  record->background = uint32_t(background);
  // The platform window comes first: its back end may hand out the buffer.
  const auto id = uint32_t(g_drawables.size() + 1);
  record->hwnd = plat_create_window(x, y, int(width), int(height), "Nacre", id, record->background);
  if (record->hwnd == 0) return 0;
  if (!make_dib(*record, int(width), int(height))) {
    plat_destroy_window(record->hwnd);
    return 0;
  }
  if (record->shared_bits) {
    // Every pixel is the background from here on. In a buffer the window system
    // hands out, it is written when first needed: the buffer's pages are still
    // being made (xwin32/xcb/segments.cpp), and the first frame writes them all.
    record->fill_pending = true;
    record->owed_pixel = record->background;
    mark_damage_all(*record);
  } else {
    fill_background(*record, 0, 0, record->width, record->height);
  }
  g_drawables.push_back(std::move(record));
  return id;
}

int XDestroyWindow(Display*, Window w) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(w);
  if (record == nullptr) return 0;
  // The pixels go with the platform window; the record keeps its id and size.
  release_dib(*record);
  if (record->hwnd != 0) plat_destroy_window(record->hwnd);
  // Zero is what find_live_window tests, so later map, move, resize and raise calls skip this id.
  // The record stays in g_drawables because new ids come from the list's size: removing one would
  // let an id still in use be given out again.
  record->hwnd = 0;
  record->mapped = false;
  return 1;
}

int XMapWindow(Display*, Window w) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_live_window(w);
  if (record == nullptr) return 0;
  record->mapped = true;
  plat_show_window(record->hwnd);
  // The window is shown at once, as the platform's show does: the window
  // system maps it while the program goes on to prepare its first frame,
  // instead of after that frame's flush.
  plat_flush();
  // A buffer the window system reads itself shows nothing before the window's
  // first Paint, which presents it whole: a buffer never drawn into is left
  // unwritten until then, or until the first frame clears it.
  const bool unseen_until_painted = record->shared_bits && record->fill_pending;
  if (record->is_window && !unseen_until_painted) present_window(*record, true);
  return 1;
}

int XUnmapWindow(Display*, Window w) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_live_window(w);
  if (record == nullptr) return 0;
  // The back buffer is kept, so drawing can go on while the window is hidden.
  record->mapped = false;
  plat_hide_window(record->hwnd);
  return 1;
}

int XStoreName(Display*, Window w, const char* name) {
  std::lock_guard lock(g_mu);
  if (DrawableImpl* record = find_live_window(w)) plat_set_title(record->hwnd, name != nullptr ? name : "");
  // An unknown or destroyed window still yields 1 here, whereas map, unmap and resize return 0.
  return 1;
}

int XSelectInput(Display*, Window w, long event_mask) {
  std::lock_guard lock(g_mu);
  // Replaces the earlier mask. on_size and on_paint test it before queuing their events; the key,
  // pointer and close handlers do not.
  if (DrawableImpl* record = find_drawable(w)) record->event_mask = uint32_t(event_mask);
  return 1;
}

Status XSetWMProtocols(Display*, Window w, Atom* protocols, int count) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(w);
  // Only the first protocol is kept, for on_close to send; while none is stored, on_close falls
  // back to WM_DELETE_WINDOW.
  if (record != nullptr && protocols != nullptr && count > 0) record->wm_protocol = protocols[0];
  return 1;
}

// Size hints are not honoured.
void XSetWMNormalHints(Display*, Window, XSizeHints*) {}

Status XGetWindowAttributes(Display*, Window w, XWindowAttributes* attributes) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(w);
  if (record == nullptr || attributes == nullptr) return 0;
  *attributes = XWindowAttributes{};
  if (record->hwnd != 0 && !plat_window_position(record->hwnd, &attributes->x, &attributes->y)) {
    attributes->x = 0;
    attributes->y = 0;
  }
  attributes->width = record->width;
  attributes->height = record->height;
  attributes->depth = int(record->depth);
  // An opaque token: it points at the display, so its fields must not be read as a Visual.
  attributes->visual = reinterpret_cast<Visual*>(g_display);
  attributes->root = 1;
  attributes->c_class = TrueColor;
  attributes->colormap = 1;
  attributes->map_state = record->mapped ? IsViewable : IsUnmapped;
  attributes->all_event_masks = record->event_mask;
  attributes->your_event_mask = record->event_mask;
  return 1;
}

Status XGetGeometry(Display*, Drawable d, Window* root, int* x, int* y, unsigned int* width, unsigned int* height,
                    unsigned int* border_width, unsigned int* depth) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(d);
  if (record == nullptr) return 0;
  if (root != nullptr) *root = 1;
  // The position is reported as 0 even for a moved window; XGetWindowAttributes asks the platform
  // for it.
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  if (width != nullptr) *width = unsigned(record->width);
  if (height != nullptr) *height = unsigned(record->height);
  if (border_width != nullptr) *border_width = 0;
  if (depth != nullptr) *depth = record->depth;
  return 1;
}

int XClearWindow(Display*, Window w) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(w);
  if (record == nullptr || record->bits == nullptr) return 0;
  fill_background(*record, 0, 0, record->width, record->height);
  return 1;
}

int XClearArea(Display*, Window w, int x, int y, unsigned int width, unsigned int height, Bool exposures) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(w);
  if (record == nullptr || record->bits == nullptr) return 0;
  // 64-bit ends: x + width may lie beyond int.
  const int64_t right = std::min(int64_t{x} + width, int64_t{record->width});
  const int64_t bottom = std::min(int64_t{y} + height, int64_t{record->height});
  // With x = -10 and width = 30, right is 20 and the fill covers columns 0 to 19.
  const int clipped_x0 = std::max(x, 0);
  const int clipped_y0 = std::max(y, 0);
  // An area wholly outside the buffer fails this test, so the casts to int see only ends between 1
  // and the buffer's size.
  if (right > clipped_x0 && bottom > clipped_y0) {
    fill_background(*record, clipped_x0, clipped_y0, int(right), int(bottom));
  }
  if (exposures != 0) {
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.window = w;
    // The event carries the rectangle as requested, not as clipped, and is queued even if nothing
    // was filled.
    event.xexpose.x = x;
    event.xexpose.y = y;
    event.xexpose.width = int(width);
    event.xexpose.height = int(height);
    event.xexpose.count = 0;
    enqueue(event);
  }
  return 1;
}

int XResizeWindow(Display*, Window w, unsigned int width, unsigned int height) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_live_window(w);
  if (record == nullptr) return 0;
  // A size no back buffer can have would leave window and buffer out of step.
  if (width == 0 || height == 0 || !fits_int(width) || !fits_int(height)) return 0;
  // At four bytes a pixel, 32768 x 16384 comes to 2147483648, one byte over the limit, and is
  // refused.
  if (int64_t{width} * height * 4 > std::numeric_limits<int>::max()) return 0;
  plat_resize_window(record->hwnd, int(width), int(height));
  // A Size message handled after this finds the record already at the new size, and on_size
  // returns without resizing again.
  resize_dib(*record, int(width), int(height));
  return 1;
}

int XMoveWindow(Display*, Window w, int x, int y) {
  std::lock_guard lock(g_mu);
  // The place is not stored in the record; the platform window alone knows it.
  if (DrawableImpl* record = find_live_window(w)) plat_move_window(record->hwnd, x, y);
  return 1;
}

int XMoveResizeWindow(Display* display, Window w, int x, int y, unsigned int width, unsigned int height) {
  // Each call takes the lock for itself, so another thread may see the window moved but not yet
  // resized. A refused size still leaves it moved.
  XMoveWindow(display, w, x, y);
  return XResizeWindow(display, w, width, height);
}

int XRaiseWindow(Display*, Window w) {
  std::lock_guard lock(g_mu);
  if (DrawableImpl* record = find_live_window(w)) plat_raise_window(record->hwnd);
  return 1;
}

int XSetWindowBackground(Display*, Window w, unsigned long pixel) {
  std::lock_guard lock(g_mu);
  // No pixel changes now; the next XClearWindow or XClearArea fills with the new value.
  if (DrawableImpl* record = find_drawable(w)) record->background = uint32_t(pixel);
  return 1;
}

}  // extern "C"
