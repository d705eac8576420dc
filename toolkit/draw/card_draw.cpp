// Compositing a cached card onto a drawable over the pixels already there.
#include "toolkit/draw/card.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "toolkit/design.h"

namespace xf {

// ---- Compositing onto a drawable ---------------------------------------------

namespace {

// Wraps `pixels` in a Z-format image and puts it at (x, y). The image borrows
// the buffer and gives it back before it is destroyed.
bool put_pixels(Display* display, Drawable drawable, GC gc, uint32_t* pixels, int width, int height, int x, int y) {
  int screen = NCXDefaultScreen(display);
  XImage* image = XCreateImage(display, NCXDefaultVisual(display, screen), NCXDefaultDepth(display, screen), ZPixmap,
                               0, reinterpret_cast<char*>(pixels), width, height, 32, 0);
  if (image == nullptr) return false;
  image->byte_order = LSBFirst;
  XPutImage(display, drawable, gc, image, 0, 0, x, y, width, height);
  image->data = nullptr;
  XDestroyImage(image);
  return true;
}

uint32_t blend_over(uint32_t card, uint32_t window) {
  uint32_t a = card >> 24;
  if (a == 255) return card & 0xFFFFFF;
  if (a == 0) return window & 0xFFFFFF;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t c = (card >> shift) & 0xFF, w = (window >> shift) & 0xFF;
    out |= ((c * a + w * (255 - a)) / 255) << shift;
  }
  return out;
}

}  // namespace

bool draw_card(Display* display, Drawable drawable, GC gc, int left, int top, int right, int bottom, int radius,
               Srgb top_rgb, Srgb bottom_rgb, Srgb border_rgb, double weight, const Srgb* backdrop) {
  int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
  if (height <= 2 || width <= 2 || width > std::numeric_limits<int32_t>::max() ||
      height > std::numeric_limits<int32_t>::max())
    return false;
  if (display == nullptr) return false;
  int screen = NCXDefaultScreen(display);
  Visual* visual = NCXDefaultVisual(display, screen);
  if (visual == nullptr || visual->c_class != TrueColor || NCXDefaultDepth(display, screen) < 24) return false;

  const Design& design = design_ref();
  CardSpec spec;
  spec.width = static_cast<int32_t>(width);
  spec.height = static_cast<int32_t>(height);
  spec.radius = std::min(radius, std::min(spec.width, spec.height) >> 1);
  spec.border_px = design.border_px;
  spec.shadow_dy = design.shadow_dy;
  spec.shadow_blur = design.shadow_blur;
  spec.shadow_alpha = weight * design.shadow_alpha;
  spec.top_rgb = top_rgb;
  spec.bottom_rgb = bottom_rgb;
  spec.border_rgb = border_rgb;
  spec.backdrop_rgb = backdrop != nullptr ? *backdrop : design.backdrop;

  CardCache& cache = card_cache();
  CardKey key(spec);
  auto found = cache.find(key);
  if (found != cache.end()) {
    ++cache_hits();
  } else {
    ++cache_misses();
    CachedCard card;
    card.pixels = render_card_rgba(spec, card.width, card.height);
    if (card.pixels.empty()) return false;
    card.margin = card_margin(spec);
    if (cache.size() > 1024) cache.clear();
    found = cache.emplace(key, std::move(card)).first;
  }
  const CachedCard& card = found->second;

  Window root = 0;
  int gx = 0, gy = 0;
  unsigned int dw = 0, dh = 0, border_width = 0, depth = 0;
  if (!XGetGeometry(display, drawable, &root, &gx, &gy, &dw, &dh, &border_width, &depth)) return false;

  int64_t place_x = int64_t{left} - card.margin, place_y = int64_t{top} - card.margin;
  int64_t x0 = std::max<int64_t>(place_x, 0), y0 = std::max<int64_t>(place_y, 0);
  int64_t x1 = std::min<int64_t>(place_x + card.width, dw), y1 = std::min<int64_t>(place_y + card.height, dh);
  if (x0 >= x1 || y0 >= y1) return true;
  int clipped_w = static_cast<int>(x1 - x0), clipped_h = static_cast<int>(y1 - y0);

  XImage* under = XGetImage(display, drawable, static_cast<int>(x0), static_cast<int>(y0), clipped_w, clipped_h,
                            AllPlanes, ZPixmap);
  if (under == nullptr) {
    // Nothing to blend with: flatten onto the backdrop and put the whole card.
    int32_t w = 0, h = 0;
    std::vector<uint32_t> flat = render_card(spec, w, h);
    if (flat.empty()) return false;
    return put_pixels(display, drawable, gc, flat.data(), w, h, static_cast<int>(place_x), static_cast<int>(place_y));
  }

  // Every pixel is written below, so the buffer starts uninitialised.
  std::unique_ptr<uint32_t[]> blended(new uint32_t[static_cast<size_t>(clipped_w) * clipped_h]);
  bool direct = under->bits_per_pixel == 32 && under->byte_order == LSBFirst && under->data != nullptr;
  int64_t off_x = x0 - place_x, off_y = y0 - place_y;
  for (int j = 0; j < clipped_h; ++j) {
    const uint32_t* card_row = card.pixels.data() + (off_y + j) * card.width + off_x;
    uint32_t* out = blended.get() + static_cast<size_t>(j) * clipped_w;
    if (direct) {
      const char* under_row = under->data + static_cast<size_t>(j) * under->bytes_per_line;
      for (int i = 0; i < clipped_w; ++i) {
        uint32_t p = card_row[i];
        if ((p >> 24) == 255) {
          out[i] = p & 0xFFFFFF;
          continue;
        }
        uint32_t window_pixel;
        std::memcpy(&window_pixel, under_row + static_cast<size_t>(i) * 4, 4);
        out[i] = blend_over(p, window_pixel);
      }
    } else {
      for (int i = 0; i < clipped_w; ++i)
        out[i] = blend_over(card_row[i], static_cast<uint32_t>(XGetPixel(under, i, j)));
    }
  }
  XDestroyImage(under);
  return put_pixels(display, drawable, gc, blended.get(), clipped_w, clipped_h, static_cast<int>(x0), static_cast<int>(y0));
}

}  // namespace xf
