// The Xlib layer's private state: the display record, the drawable table, the
// GC record, the lock and the helpers the layer's files share. Only files of
// xwin32/ include this; the toolkit sees xwin32/xlib.h alone.
//
// Everything here is touched with g_mu held, unless a comment says otherwise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "xwin32/layer_lock.h"
#include <vector>

#include "xwin32/platform.h"
#include "xwin32/raster/raster.h"
#include "xwin32/raster/surface_buffers.h"
#include "xwin32/xlib.h"

// ---- Display record --------------------------------------------------------

struct _XDisplay {
  Visual visual;  // first, so a Display* is also the Visual*
  GC default_gc = nullptr;
  uint32_t request = 0;
  std::deque<XEvent> queue;
};

// ---- Drawables ---------------------------------------------------------------

// Gives a back buffer of raster::allocate_pixels back; it knows the buffer's
// byte count, which decides how the buffer was made.
struct PixelRelease {
  size_t bytes = 0;
  void operator()(uint32_t* p) const { raster::release_pixels(p, bytes); }
};
using PixelBuffer = std::unique_ptr<uint32_t[], PixelRelease>;

// A rectangle in buffer pixels, right and bottom exclusive; empty when x1 <= x0 or y1 <= y0.
struct DamageRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// One window or pixmap. The back buffer is `width` x `height` 32-bit words,
// row stride exactly `width`, pixel (x, y) at bits[y * width + x], 0x00RRGGBB.
// The platform's memory device context and bitmap of the original design are
// both the buffer behind `bits` here; "has a device context" reads `bits != nullptr`.
// A window's buffer may be the back end's (`shared_bits`, see
// plat_window_buffer): the window system may then be reading it, so every
// write into a drawable's pixels goes after before_write().
struct DrawableImpl {
  bool is_window = false;
  bool is_root = false;
  PlatWindow hwnd = 0;  // 0 for the root, pixmaps, and after XDestroyWindow
  PixelBuffer dib;      // owns the pixels unless shared_bits; null after XFreePixmap
  bool shared_bits = false;  // bits came from plat_window_buffer; dib is null
  uint32_t* bits = nullptr;
  // A pixmap that took a whole copy of a window of its size (the saved scene)
  // shares the window's pixels until either is written: `snapshot_of` is that
  // window's id and `bits` its buffer; the window counts its `snapshots`.
  // Meanwhile the pixmap keeps its own buffer in `dib` without its memory
  // (raster::discard_pixels), and takes the copy into it when it is needed.
  XID snapshot_of = 0;
  int snapshots = 0;
  int width = 0, height = 0;
  uint32_t depth = 0;
  uint32_t background = 0;
  uint32_t event_mask = 0;
  Atom wm_protocol = 0;
  bool mapped = false;
  // What changed since the last present; only windows use it.
  DamageRect damage;
  // A new window's buffer from the back end (shared_bits) holds `background`
  // everywhere, but it is written only when something first reads it or draws
  // into part of it (settle_fill): a first frame that clears the whole window
  // fills it once, not twice, and its pages are not all touched before the
  // window is even mapped. `owed_pixel` is the background it was made with (a
  // later XSetWindowBackground changes only later clears).
  bool fill_pending = false;
  uint32_t owed_pixel = 0;
};

// ---- Graphics contexts -------------------------------------------------------

struct _XGC {
  uint32_t foreground = 0;
  uint32_t background = 0xFFFFFF;
  int line_width = 1;
  int line_style = LineSolid;
  int cap_style = CapButt;
  int join_style = JoinMiter;
  int function = GXcopy;
  int arc_mode = ArcPieSlice;
  Font font = 0;
  Pixmap clip_mask = 0;
  int clip_x_origin = 0, clip_y_origin = 0;
  std::vector<XRectangle> clip_rects;
  bool has_clip_rects = false;
};

// ---- Process-wide tables (defined in xwin32/display.cpp unless noted) -------

extern LayerLock g_mu;
extern Display* g_display;
// The thread that opened the display: the only one that pumps platform messages.
extern std::thread::id g_display_thread;
extern std::vector<std::unique_ptr<DrawableImpl>> g_drawables;
extern std::vector<std::unique_ptr<_XGC>> g_gcs;
extern uint32_t g_serial;                                     // xwin32/events.cpp
extern std::unordered_map<uint32_t, std::string> g_key_text;  // xwin32/events.cpp

// ---- Shared helpers -----------------------------------------------------------

// The record behind a window or pixmap id, or null when the id is 0, beyond the
// table, or an empty slot.
DrawableImpl* find_drawable(XID id);

// Gives `record` a new, uninitialised back buffer of width x height; false (and
// the record untouched) when the size is not positive, the byte count would
// overflow, or the memory cannot be had. Does not release an earlier buffer's
// ownership beyond replacing it. A record with a platform window asks the back
// end for the buffer first (plat_window_buffer) and releases an earlier one.
bool make_dib(DrawableImpl& record, int width, int height);
// Resizes a window's back buffer, keeping the top-left content and filling the
// rest with its background.
void resize_dib(DrawableImpl& record, int width, int height);
// Gives the back buffer back (to the back end when it is the back end's);
// `bits` becomes null, the size stays for the geometry queries.
void release_dib(DrawableImpl& record);
// Where a write may land, in buffer pixels (right and bottom exclusive):
// anywhere, unless the caller can bound it.
constexpr raster::Box kAnywhere{INT64_MIN / 4, INT64_MIN / 4, INT64_MAX / 4, INT64_MAX / 4};
// Makes the record's pixels safe to write within `reach`: a snapshot pixmap
// gets pixels of its own, a window's snapshots get theirs, and the window
// system is waited for while it reads pixels there. Every write into a
// drawable's buffer comes after it (which may change `bits`). Cheap when none
// of that applies.
void prepare_write(DrawableImpl& record, const raster::Box& reach);
inline void before_write(DrawableImpl& record, const raster::Box& reach = kAnywhere) {
  if (record.shared_bits || record.snapshot_of != 0 || record.snapshots != 0 || record.fill_pending)
    prepare_write(record, reach);
}
// Writes the background a new window's buffer is owed (fill_pending); every
// read of a window's pixels comes after it. Cheap when nothing is owed.
void settle_fill(DrawableImpl& record);
// XCopyArea of a whole window onto a pixmap of its size, without a clip: the
// pixmap shares the window's pixels instead of copying them. False when the
// copy is not of that kind, and the caller copies.
bool take_snapshot(DrawableImpl& window, DrawableImpl& pixmap, XID window_id, int src_x, int src_y,
                   unsigned width, unsigned height, int dest_x, int dest_y, bool clipped);

// Records that pixels inside the rectangle (right and bottom exclusive) changed,
// so the next present copies them. Clipped to the buffer; a no-op for pixmaps.
void mark_damage(DrawableImpl& record, int x0, int y0, int x1, int y1);
inline void mark_damage_all(DrawableImpl& record) { mark_damage(record, 0, 0, record.width, record.height); }

// Copies what changed in a mapped window's back buffer to its platform window
// (the whole buffer when `whole`) and clears the damage.
void present_window(DrawableImpl& record, bool whole);

// Appends an event to the display's queue with the next serial (xwin32/events.cpp).
void enqueue(XEvent event);
// Frees every loaded font and empties the font table (xwin32/font*.cpp);
// XCloseDisplay calls it between the drawables and the GCs.
void release_fonts();

// Hands every pending platform message to the window procedure (xwin32/wnd_proc.cpp).
// Only on the thread that opened the display; elsewhere it does nothing.
void pump_messages();

// ---- Applying a GC to a drawable (xwin32/gc.cpp) -------------------------------

// The GC behind a primitive's `gc` argument: the argument itself when it is a
// live GC of g_gcs, the display's default GC when it is null, else null (a
// freed or foreign pointer draws nothing rather than being read).
_XGC* find_gc(GC gc);

// The drawing state one GC puts in force on one drawable for exactly one
// primitive: pen (width, dashes, caps, joins, colour), brush (solid
// foreground or hollow), font, clip region and raster operation. The guard
// owns the clip region; its destructor frees it and records the pixels the
// primitive touched as the drawable's damage, so no state outlives the call.
struct Applied {
  raster::Pen pen;
  raster::Brush brush;
  Font font = 0;
  pixman_region32_t region;  // the clip, valid when has_region
  bool has_region = false;
  raster::Bounds touched;
  DrawableImpl* drawable = nullptr;
  raster::Canvas canvas;  // the drawable's pixels with the clip and raster operation above

  // `reach` bounds where the primitive may write (see before_write).
  Applied(DrawableImpl& target, const _XGC& gc, bool hollow, const raster::Box& reach = kAnywhere);
  ~Applied();
  Applied(const Applied&) = delete;
  Applied& operator=(const Applied&) = delete;
};

// `record` must have pixels. Returned in place (the guard never moves).
inline Applied apply_gc(DrawableImpl& record, const _XGC& gc, bool hollow, const raster::Box& reach = kAnywhere) {
  return Applied(record, gc, hollow, reach);
}
// How far a stroke of the GC's pen may reach beyond the path it follows:
// half the width, with room for caps and the longest miter X allows.
inline int64_t pen_reach(const _XGC& gc) { return 6 * int64_t{std::max(gc.line_width, 1)} + 2; }
inline raster::Box widened(const raster::Box& box, int64_t by) {
  return raster::Box{box.l - by, box.t - by, box.r + by, box.b + by};
}
