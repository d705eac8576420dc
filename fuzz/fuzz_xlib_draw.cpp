// The Xlib layer's drawing and image calls on the memory back end, with random
// geometry on small pixmaps: XPutImage, XGetImage, XCopyArea (within one pixmap
// and between two), XFillPolygon, XDrawArc and XFillArc, lines and rectangles,
// under random clip rectangles, clip masks, raster functions and line styles.
// Checked: no access outside any buffer (AddressSanitizer), every pixel stays a
// 0x00RRGGBB value, nothing outside the clip rectangles changes, and an image
// read back holds the pixmap's pixels and black outside it.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "xwin32/layer.h"
#include "xwin32/memory/controls.h"
#include "xwin32/xlib.h"

namespace {

int coordinate(fuzz::Input& in) {
  switch (in.in_range(0, 7)) {
    case 0: return static_cast<int>(in.in_range(INT_MIN, INT_MAX));
    case 1: return static_cast<int>(in.in_range(-40000, 40000));
    default: return static_cast<int>(in.in_range(-20, 60));
  }
}

unsigned extent(fuzz::Input& in) {
  switch (in.in_range(0, 7)) {
    case 0: return static_cast<unsigned>(in.in_range(0, UINT_MAX));
    case 1: return static_cast<unsigned>(in.in_range(0, 70000));
    default: return static_cast<unsigned>(in.in_range(0, 50));
  }
}

int16_t short_coordinate(fuzz::Input& in) {
  return static_cast<int16_t>(in.flag() ? in.in_range(INT16_MIN, INT16_MAX) : in.in_range(-20, 60));
}

struct ClipRects {
  bool active = false;
  int x = 0, y = 0;
  std::vector<XRectangle> rects;
  bool contains(int px, int py) const {
    if (!active) return true;
    for (const XRectangle& r : rects) {
      const int64_t l = int64_t{x} + r.x, t = int64_t{y} + r.y;
      if (px >= l && px < l + r.width && py >= t && py < t + r.height) return true;
    }
    return false;
  }
};

// The layer keeps a freed pixmap's record until the display closes, so the
// display is opened afresh now and then to keep the tables small.
Display* display() {
  static Display* d = nullptr;
  static unsigned uses = 0;
  if (d != nullptr && ++uses % 4096 == 0) {
    XCloseDisplay(d);
    d = nullptr;
  }
  if (d == nullptr) {
    memplat_reset();
    d = XOpenDisplay(nullptr);
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Display* d = display();
  if (d == nullptr) std::abort();
  const Window root = NCXRootWindow(d, 0);
  const int w = static_cast<int>(in.in_range(1, 40));
  const int h = static_cast<int>(in.in_range(1, 40));
  const Pixmap pix = XCreatePixmap(d, root, w, h, 32);
  const Pixmap other = XCreatePixmap(d, root, static_cast<unsigned>(in.in_range(1, 30)),
                                     static_cast<unsigned>(in.in_range(1, 30)), 32);
  if (pix == 0 || other == 0) std::abort();
  DrawableImpl* record = find_drawable(pix);
  for (int i = 0; i < w * h; ++i) record->bits[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  GC gc = XCreateGC(d, pix, 0, nullptr);
  Pixmap mask = 0;
  bool mask_set = false;
  ClipRects clip;

  for (int step = 0; step < 8 && !in.empty(); ++step) {
    const std::vector<uint32_t> before(record->bits, record->bits + w * h);
    bool ignores_clip = false;
    std::vector<XPoint> points(static_cast<size_t>(in.in_range(0, 12)));
    for (XPoint& p : points) p = {short_coordinate(in), short_coordinate(in)};
    switch (in.in_range(0, 13)) {
      case 0: {
        ClipRects next;
        next.rects.resize(static_cast<size_t>(in.in_range(0, 4)));
        for (XRectangle& r : next.rects) {
          r = {short_coordinate(in), short_coordinate(in), static_cast<uint16_t>(in.in_range(0, 70)),
               static_cast<uint16_t>(in.in_range(0, 70))};
        }
        next.x = coordinate(in);
        next.y = coordinate(in);
        next.active = true;
        if (XSetClipRectangles(d, gc, next.x, next.y, next.rects.data(), static_cast<int>(next.rects.size()),
                               static_cast<int>(in.in_range(0, 3))) != 0) {
          clip = next;
          mask_set = false;
        }
        break;
      }
      case 1: {
        // A 1-bit mask from the input's bytes, or none.
        if (mask != 0) XFreePixmap(d, mask);
        mask = 0;
        if (in.flag()) {
          const unsigned mw = static_cast<unsigned>(in.in_range(1, 40)), mh = static_cast<unsigned>(in.in_range(1, 40));
          std::vector<char> bits((mw + 7) / 8 * mh);
          for (char& b : bits) b = static_cast<char>(in.byte());
          mask = XCreateBitmapFromData(d, pix, bits.data(), mw, mh);
        }
        XSetClipMask(d, gc, mask);
        XSetClipOrigin(d, gc, coordinate(in), coordinate(in));
        clip = ClipRects{};  // a mask replaces the rectangles; its pixels are not modelled
        mask_set = mask != 0;
        break;
      }
      case 2:
        XSetFunction(d, gc, static_cast<int>(in.in_range(-1, 16)));
        XSetForeground(d, gc, static_cast<unsigned long>(in.in_range(0, UINT32_MAX)));
        XSetLineAttributes(d, gc, static_cast<unsigned>(in.flag() ? in.in_range(0, 12) : in.in_range(0, UINT_MAX)),
                           static_cast<int>(in.in_range(-1, 3)), static_cast<int>(in.in_range(-1, 4)),
                           static_cast<int>(in.in_range(-1, 3)));
        break;
      case 3: XFillPolygon(d, pix, gc, points.data(), static_cast<int>(points.size()), static_cast<int>(in.in_range(0, 2)),
                           static_cast<int>(in.in_range(0, 1)));
        break;
      case 4: {
        const int x = coordinate(in), y = coordinate(in);
        const unsigned aw = extent(in), ah = extent(in);
        // Angles in 64ths of a degree: whole degrees mostly, any int sometimes.
        auto angle = [&in] { return in.flag() ? coordinate(in) : static_cast<int>(in.in_range(-720, 720)) * 64; };
        const int a1 = angle(), a2 = angle();
        if (in.flag()) XDrawArc(d, pix, gc, x, y, aw, ah, a1, a2);
        else XFillArc(d, pix, gc, x, y, aw, ah, a1, a2);
        break;
      }
      case 5: {
        const int sx = coordinate(in), sy = coordinate(in);
        const unsigned cw = extent(in), ch = extent(in);
        XCopyArea(d, in.flag() ? pix : other, pix, gc, sx, sy, cw, ch, coordinate(in), coordinate(in));
        break;
      }
      case 6: {
        // An image over a buffer of exactly its size, 32-bit or 1-bit.
        const bool bitmap = in.flag();
        const unsigned iw = static_cast<unsigned>(in.in_range(0, 48)), ih = static_cast<unsigned>(in.in_range(0, 48));
        const int per_line = static_cast<int>(bitmap ? (iw + 7) / 8 + in.in_range(0, 2) : iw * 4 + 4 * in.in_range(0, 2));
        char* bytes = static_cast<char*>(std::malloc(std::max<size_t>(size_t(per_line) * ih, 1)));
        for (size_t i = 0; i < size_t(per_line) * ih; ++i) bytes[i] = static_cast<char>(in.byte());
        XImage* image = XCreateImage(d, nullptr, bitmap ? 1 : 32, ZPixmap, 0, bytes, iw, ih, 32, per_line);
        const int sx = coordinate(in), sy = coordinate(in), dx = coordinate(in), dy = coordinate(in);
        const unsigned pw = extent(in), ph = extent(in);
        const bool with_gc = in.flag();
        ignores_clip = !with_gc;  // a put without a GC draws through no clip
        XPutImage(d, pix, with_gc ? gc : nullptr, image, sx, sy, dx, dy, pw, ph);
        XDestroyImage(image);
        break;
      }
      case 7: {
        const int x = coordinate(in), y = coordinate(in);
        const unsigned gw = extent(in), gh = extent(in);
        // Requests that would allocate more than a few megabytes are only
        // interesting when they are refused.
        const uint64_t bytes = uint64_t{gw} * 4 * gh;
        if (bytes > (16u << 20) && bytes <= uint64_t{INT_MAX}) break;
        XImage* image = XGetImage(d, pix, x, y, gw, gh, ~0ul, ZPixmap);
        if (bytes > uint64_t{INT_MAX}) {
          if (image != nullptr) std::abort();
          break;
        }
        if (image == nullptr) std::abort();
        for (unsigned j = 0; j < gh && j < 64; ++j) {
          for (unsigned i = 0; i < gw && i < 64; ++i) {
            const int64_t px = int64_t{x} + i, py = int64_t{y} + j;
            const bool inside = px >= 0 && px < w && py >= 0 && py < h;
            const uint32_t want = inside ? record->bits[py * w + px] & 0xFFFFFF : 0;
            if (XGetPixel(image, static_cast<int>(i), static_cast<int>(j)) != want) std::abort();
          }
        }
        XDestroyImage(image);
        break;
      }
      case 8: XDrawLines(d, pix, gc, points.data(), static_cast<int>(points.size()), static_cast<int>(in.in_range(0, 1)));
        break;
      case 9: {
        const int x = coordinate(in), y = coordinate(in);
        const unsigned rw = extent(in), rh = extent(in);
        if (in.flag()) XDrawRectangle(d, pix, gc, x, y, rw, rh);
        else XFillRectangle(d, pix, gc, x, y, rw, rh);
        break;
      }
      case 10: {
        const int x1 = coordinate(in), y1 = coordinate(in), x2 = coordinate(in);
        XDrawLine(d, pix, gc, x1, y1, x2, coordinate(in));
        break;
      }
      case 11: XDrawPoints(d, pix, gc, points.data(), static_cast<int>(points.size()), static_cast<int>(in.in_range(0, 1)));
        break;
      default: {
        // Draw into the second pixmap too, so copies from it bring back something.
        const int x = coordinate(in), y = coordinate(in);
        XFillRectangle(d, other, gc, x, y, extent(in), extent(in));
        break;
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t px = record->bits[y * w + x];
        if (px > 0xFFFFFF) std::abort();
        if (!mask_set && !ignores_clip && px != before[y * w + x] && !clip.contains(x, y)) std::abort();
      }
    }
  }
  XFreeGC(d, gc);
  if (mask != 0) XFreePixmap(d, mask);
  XFreePixmap(d, other);
  XFreePixmap(d, pix);
  return 0;
}
