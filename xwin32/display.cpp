// The display, the drawable table and its back buffers, and the pixmap calls.
//
// Sections: process-wide tables; back buffers (make_dib, resize_dib, damage,
// present_window); default queries; display calls; pixmap calls.
#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "xwin32/layer.h"

// ---- Process-wide tables -----------------------------------------------------

LayerLock g_mu;
Display* g_display = nullptr;
std::thread::id g_display_thread;
std::vector<std::unique_ptr<DrawableImpl>> g_drawables;
std::vector<std::unique_ptr<_XGC>> g_gcs;

// The font files replace this with the teardown of their table; a build whose
// program never loads a font links this empty one.
__attribute__((weak)) void release_fonts() {}

DrawableImpl* find_drawable(XID id) {
  if (id == 0 || id > g_drawables.size()) return nullptr;
  return g_drawables[id - 1].get();
}

// ---- Back buffers ------------------------------------------------------------

namespace {

// Byte size of a width x height buffer, or 0 when the size is not positive or
// the byte count would not fit an int (drawing code indexes with int
// arithmetic: y * width + x must never overflow).
size_t buffer_bytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t bytes = int64_t{width} * int64_t{height} * 4;
  if (bytes > std::numeric_limits<int>::max()) return 0;
  return static_cast<size_t>(bytes);
}

void fill_words(uint32_t* bits, size_t count, uint32_t pixel) { raster::fill_pixels(bits, count, pixel); }

// A private buffer of `bytes`, all zero when `zeroed`; null without memory.
PixelBuffer private_pixels(size_t bytes, bool zeroed) {
  return PixelBuffer(raster::allocate_pixels(bytes, zeroed), PixelRelease{bytes});
}

bool make_pixels(DrawableImpl& record, int width, int height, bool zeroed) {
  const size_t bytes = buffer_bytes(width, height);
  if (bytes == 0) return false;
  uint32_t* shared = nullptr;
  if (record.is_window && record.hwnd != 0) shared = plat_window_buffer(record.hwnd, width, height);
  PixelBuffer own;
  if (shared == nullptr) {
    own = private_pixels(bytes, zeroed);
    if (own == nullptr) return false;
  } else if (zeroed) {
    std::memset(shared, 0, bytes);
  }
  release_dib(record);
  record.shared_bits = shared != nullptr;
  record.bits = shared != nullptr ? shared : own.get();
  record.dib = std::move(own);
  record.width = width;
  record.height = height;
  record.damage = DamageRect{};
  return true;
}

}  // namespace

bool make_dib(DrawableImpl& record, int width, int height) { return make_pixels(record, width, height, false); }

namespace {

size_t bytes_of(const DrawableImpl& record) { return size_t(record.width) * size_t(record.height) * 4; }

// Ends a pixmap's sharing of a window's pixels; where `bits` points next is
// the caller's to say.
void detach_snapshot(DrawableImpl& pixmap) {
  if (DrawableImpl* window = find_drawable(pixmap.snapshot_of)) --window->snapshots;
  pixmap.snapshot_of = 0;
}

// Gives a snapshot pixmap its own pixels again, holding what it showed. They
// go into the buffer it kept while it shared the window's, so a redraw after
// a capture makes no buffer.
void own_snapshot(DrawableImpl& pixmap) {
  // A pixmap left without memory by an earlier failure reads as never filled.
  if (pixmap.dib != nullptr) std::memcpy(pixmap.dib.get(), pixmap.bits, bytes_of(pixmap));
  detach_snapshot(pixmap);
  pixmap.bits = pixmap.dib.get();
}

// Every pixmap that shares the window's pixels gets its own copy.
void own_snapshots_of(const DrawableImpl& window) {
  for (auto& record : g_drawables)
    if (record != nullptr && record->snapshot_of != 0 && find_drawable(record->snapshot_of) == &window)
      own_snapshot(*record);
}

}  // namespace

void settle_fill(DrawableImpl& record) {
  if (!record.fill_pending) return;
  record.fill_pending = false;
  // Nothing has been presented from the buffer yet (a present settles it
  // first), so the window system reads none of it: no wait.
  if (record.bits != nullptr) fill_words(record.bits, size_t(record.width) * size_t(record.height), record.owed_pixel);
}

void prepare_write(DrawableImpl& record, const raster::Box& reach) {
  settle_fill(record);
  if (record.snapshot_of != 0) own_snapshot(record);
  if (record.snapshots != 0) own_snapshots_of(record);
  if (!record.shared_bits) return;
  const int x0 = int(std::clamp<int64_t>(reach.l, 0, record.width));
  const int y0 = int(std::clamp<int64_t>(reach.t, 0, record.height));
  const int x1 = int(std::clamp<int64_t>(reach.r, 0, record.width));
  const int y1 = int(std::clamp<int64_t>(reach.b, 0, record.height));
  if (x1 > x0 && y1 > y0) plat_before_write(record.bits, x0, y0, x1, y1);
}

bool take_snapshot(DrawableImpl& window, DrawableImpl& pixmap, XID window_id, int src_x, int src_y,
                   unsigned width, unsigned height, int dest_x, int dest_y, bool clipped) {
  if (!window.is_window || pixmap.is_window || pixmap.is_root || clipped || window.bits == nullptr) return false;
  if (src_x != 0 || src_y != 0 || dest_x != 0 || dest_y != 0) return false;
  if (width != unsigned(window.width) || height != unsigned(window.height)) return false;
  if (pixmap.width != window.width || pixmap.height != window.height) return false;
  if (pixmap.snapshot_of == window_id) return true;  // still the same pixels
  if (pixmap.snapshot_of != 0) detach_snapshot(pixmap);
  // The pixmap keeps its buffer for the next write into either of the two,
  // but not the buffer's memory: an idle window holds its picture once.
  raster::discard_pixels(pixmap.dib.get(), bytes_of(pixmap));
  pixmap.bits = window.bits;
  pixmap.snapshot_of = window_id;
  ++window.snapshots;
  return true;
}

void release_dib(DrawableImpl& record) {
  if (record.snapshots != 0) own_snapshots_of(record);
  if (record.snapshot_of != 0) {
    detach_snapshot(record);
    record.bits = nullptr;
  }
  if (record.shared_bits) plat_free_window_buffer(record.bits);
  record.shared_bits = false;
  record.dib.reset();
  record.bits = nullptr;
}

void resize_dib(DrawableImpl& record, int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (width == record.width && height == record.height) return;
  // The new buffer comes from where the window's buffers come from.
  settle_fill(record);
  DrawableImpl scratch;
  scratch.is_window = record.is_window;
  scratch.hwnd = record.hwnd;
  if (!make_dib(scratch, width, height)) return;
  fill_words(scratch.bits, size_t(width) * size_t(height), record.background);
  if (record.bits != nullptr) {
    const int rows = std::min(record.height, height);
    const int cols = std::min(record.width, width);
    for (int y = 0; y < rows; ++y) {
      std::memcpy(scratch.bits + size_t(y) * size_t(width), record.bits + size_t(y) * size_t(record.width),
                  size_t(cols) * 4);
    }
  }
  release_dib(record);
  record.dib = std::move(scratch.dib);
  record.shared_bits = scratch.shared_bits;
  record.bits = scratch.bits;
  record.width = width;
  record.height = height;
  // Content stays at the top-left, but the platform window may have been
  // cleared around it; the next present sends the whole buffer.
  record.damage = DamageRect{};
  mark_damage_all(record);
}

void mark_damage(DrawableImpl& record, int x0, int y0, int x1, int y1) {
  if (!record.is_window) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, record.width);
  y1 = std::min(y1, record.height);
  if (x1 <= x0 || y1 <= y0) return;
  DamageRect& d = record.damage;
  if (d.empty()) {
    d = DamageRect{x0, y0, x1, y1};
    return;
  }
  d.x0 = std::min(d.x0, x0);
  d.y0 = std::min(d.y0, y0);
  d.x1 = std::max(d.x1, x1);
  d.y1 = std::max(d.y1, y1);
}

void present_window(DrawableImpl& record, bool whole) {
  if (record.hwnd == 0 || record.bits == nullptr) return;
  settle_fill(record);
  const DamageRect rect = whole ? DamageRect{0, 0, record.width, record.height} : record.damage;
  if (!rect.empty()) {
    plat_present(record.hwnd, record.bits, record.width, record.height, rect.x0, rect.y0, rect.x1 - rect.x0,
                 rect.y1 - rect.y0);
  }
  record.damage = DamageRect{};
}

// ---- Default queries (no lock: constants, or a field set once by XOpenDisplay) ----

extern "C" {

int NCXDefaultScreen(Display*) { return 0; }
Window NCXRootWindow(Display*, int) { return 1; }
unsigned long NCXBlackPixel(Display*, int) { return 0; }
unsigned long NCXWhitePixel(Display*, int) { return 0xFFFFFF; }
int NCXDefaultDepth(Display*, int) { return 32; }
Visual* NCXDefaultVisual(Display* display, int) { return reinterpret_cast<Visual*>(display); }
GC NCXDefaultGC(Display* display, int) { return display != nullptr ? display->default_gc : nullptr; }
Colormap NCXDefaultColormap(Display*, int) { return 1; }

// The platform is only ever called under the layer's lock, so the screen-size
// queries take it too.
int NCXDisplayWidth(Display*, int) {
  std::lock_guard lock(g_mu);
  return plat_screen_width();
}
int NCXDisplayHeight(Display*, int) {
  std::lock_guard lock(g_mu);
  return plat_screen_height();
}

// ---- Display calls -------------------------------------------------------------

Display* XOpenDisplay(const char*) {
  std::lock_guard lock(g_mu);
  if (g_display != nullptr) return g_display;
  if (!plat_open()) return nullptr;

  auto* display = new _XDisplay;
  display->visual = Visual{0x21, TrueColor, 0xFF0000, 0x00FF00, 0x0000FF, 8, 256};
  g_display = display;
  g_display_thread = std::this_thread::get_id();

  auto root = std::make_unique<DrawableImpl>();
  root->is_root = true;
  root->depth = 32;
  // Nothing draws on the root on purpose; a root without pixels is tolerated.
  // Reading it gives black, and its untouched zero pages cost no memory.
  make_pixels(*root, plat_screen_width(), plat_screen_height(), true);
  g_drawables.push_back(std::move(root));

  display->default_gc = XCreateGC(display, 1, 0, nullptr);
  return display;
}

int XCloseDisplay(Display*) {
  std::lock_guard lock(g_mu);
  for (auto& record : g_drawables) {
    if (record == nullptr) continue;
    release_dib(*record);
    if (record->hwnd != 0) plat_destroy_window(record->hwnd);
    record->hwnd = 0;
  }
  g_drawables.clear();
  release_fonts();
  g_gcs.clear();
  delete g_display;
  g_display = nullptr;
  g_display_thread = std::thread::id{};
  if (plat_is_open()) plat_close();
  return 0;
}

Status XInitThreads(void) { return 1; }

void XLockDisplay(Display*) { g_mu.lock(); }
void XUnlockDisplay(Display*) { g_mu.unlock(); }

int XFlush(Display*) {
  std::lock_guard lock(g_mu);
  if (g_display != nullptr) ++g_display->request;
  for (auto& record : g_drawables) {
    if (record != nullptr && record->is_window && record->mapped) present_window(*record, false);
  }
  if (plat_is_open()) plat_flush();
  return 0;
}

int XSync(Display* display, Bool discard) {
  {
    std::lock_guard lock(g_mu);
    // Platform messages belong to the thread that opened the display; another
    // thread's sync must not steal them from the event loop.
    if (g_display != nullptr && std::this_thread::get_id() == g_display_thread) pump_messages();
    if (discard != 0 && g_display != nullptr) g_display->queue.clear();
  }
  return XFlush(display);
}

unsigned long XNextRequest(Display* display) {
  if (display == nullptr) return 0;
  // XFlush bumps the same counter under the lock; an unlocked increment here
  // would race with it.
  std::lock_guard lock(g_mu);
  return ++display->request;
}

Bool XQueryExtension(Display*, const char*, int* major_opcode, int* first_event, int* first_error) {
  if (major_opcode != nullptr) *major_opcode = 0;
  if (first_event != nullptr) *first_event = 0;
  if (first_error != nullptr) *first_error = 0;
  return False;
}

int XFree(void* data) {
  std::free(data);
  return 1;
}

// ---- Pixmap calls ----------------------------------------------------------------

Pixmap XCreatePixmap(Display*, Drawable, unsigned int width, unsigned int height, unsigned int depth) {
  if (width > unsigned(std::numeric_limits<int>::max()) || height > unsigned(std::numeric_limits<int>::max())) {
    return 0;
  }
  std::lock_guard lock(g_mu);
  // Without a display the root is not in slot 1, so no id could be right.
  if (g_display == nullptr) return 0;
  auto record = std::make_unique<DrawableImpl>();
  record->depth = depth;
  if (!make_pixels(*record, int(width), int(height), true)) return 0;
  g_drawables.push_back(std::move(record));
  return Pixmap(g_drawables.size());
}

Pixmap XCreateBitmapFromData(Display* display, Drawable d, const char* data, unsigned int width,
                             unsigned int height) {
  const Pixmap id = XCreatePixmap(display, d, width, height, 1);
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(id);
  if (record == nullptr) return 0;
  if (data == nullptr) return id;  // nothing to read: the bitmap stays all zero
  const size_t row_bytes = (size_t(width) + 7) / 8;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (size_t y = 0; y < height; ++y) {
    const unsigned char* row = bytes + y * row_bytes;
    uint32_t* out = record->bits + y * width;
    for (size_t x = 0; x < width; ++x) out[x] = (row[x / 8] >> (x % 8)) & 1u;
  }
  return id;
}

int XFreePixmap(Display*, Pixmap pixmap) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(pixmap);
  if (record == nullptr || record->is_window || record->is_root) return 0;
  release_dib(*record);
  record->width = 0;
  record->height = 0;
  return 1;
}

}  // extern "C"
