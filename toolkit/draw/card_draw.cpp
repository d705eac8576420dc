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

// Wraps `pixels` (`width` x `height`, row-major) in a Z-format image and puts
// its part from (src_x, src_y) of `put_width` x `put_height` at (x, y). The
// image borrows the buffer and gives it back before it is destroyed.
bool put_pixels(Display* display, Drawable drawable, GC gc, const uint32_t* pixels, int width, int height, int src_x,
                int src_y, int put_width, int put_height, int x, int y) {
  int screen = NCXDefaultScreen(display);
  // XPutImage only reads the buffer; the record's field is not const.
  XImage* image = XCreateImage(display, NCXDefaultVisual(display, screen), NCXDefaultDepth(display, screen), ZPixmap,
                               0, reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), width, height, 32, 0);
  if (image == nullptr) return false;
  image->byte_order = LSBFirst;
  XPutImage(display, drawable, gc, image, src_x, src_y, x, y, put_width, put_height);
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

// Part of a card image, in image pixels, right and bottom exclusive.
struct Area {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Inside the card by its radius every pixel covers what is under it, shadow
// or not; the check makes that hold for any spec, or leaves the middle empty.
void find_solid_middle(CachedCard& card, const CardSpec& spec) {
  const int64_t inset = int64_t{card.margin} + std::max(spec.radius, 0);
  const Area middle{inset, inset, card.width - inset, card.height - inset};
  if (middle.empty()) return;
  for (int64_t y = middle.y0; y < middle.y1; ++y) {
    const uint32_t* row = card.pixels.data() + y * card.width;
    for (int64_t x = middle.x0; x < middle.x1; ++x)
      if ((row[x] >> 24) != 255) return;
  }
  card.solid_x0 = static_cast<int32_t>(middle.x0);
  card.solid_y0 = static_cast<int32_t>(middle.y0);
  card.solid_x1 = static_cast<int32_t>(middle.x1);
  card.solid_y1 = static_cast<int32_t>(middle.y1);
}

// Blends `area` of the card, placed with its image's corner at `place`, over
// what the drawable holds there: read back, blended in the image read, put
// again. False when the drawable's pixels cannot be read.
bool blend_area(Display* display, Drawable drawable, GC gc, const CachedCard& card, int64_t place_x, int64_t place_y,
                const Area& area) {
  const int x = static_cast<int>(place_x + area.x0), y = static_cast<int>(place_y + area.y0);
  const int width = static_cast<int>(area.x1 - area.x0), height = static_cast<int>(area.y1 - area.y0);
  XImage* under = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
  if (under == nullptr) return false;
  const bool direct = under->bits_per_pixel == 32 && under->byte_order == LSBFirst && under->data != nullptr;
  for (int j = 0; j < height; ++j) {
    const uint32_t* card_row = card.pixels.data() + (area.y0 + j) * card.width + area.x0;
    if (direct) {
      char* under_row = under->data + static_cast<size_t>(j) * under->bytes_per_line;
      for (int i = 0; i < width; ++i) {
        uint32_t p = card_row[i];
        if ((p >> 24) != 255) {
          uint32_t window_pixel;
          std::memcpy(&window_pixel, under_row + static_cast<size_t>(i) * 4, 4);
          p = blend_over(p, window_pixel);
        }
        p &= 0xFFFFFF;
        std::memcpy(under_row + static_cast<size_t>(i) * 4, &p, 4);
      }
    } else {
      for (int i = 0; i < width; ++i)
        XPutPixel(under, i, j, blend_over(card_row[i], static_cast<uint32_t>(XGetPixel(under, i, j))));
    }
  }
  XPutImage(display, drawable, gc, under, 0, 0, x, y, width, height);
  XDestroyImage(under);
  return true;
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
    find_solid_middle(card, spec);
    if (cache.size() > 1024) cache.clear();
    found = cache.emplace(key, std::move(card)).first;
  }
  const CachedCard& card = found->second;

  Window root = 0;
  int gx = 0, gy = 0;
  unsigned int dw = 0, dh = 0, border_width = 0, depth = 0;
  if (!XGetGeometry(display, drawable, &root, &gx, &gy, &dw, &dh, &border_width, &depth)) return false;

  int64_t place_x = int64_t{left} - card.margin, place_y = int64_t{top} - card.margin;
  // What lands inside the drawable, in image pixels.
  const Area visible{std::max<int64_t>(-place_x, 0), std::max<int64_t>(-place_y, 0),
                     std::min<int64_t>(card.width, int64_t{dw} - place_x),
                     std::min<int64_t>(card.height, int64_t{dh} - place_y)};
  if (visible.empty()) return true;
  Area solid{std::max<int64_t>(card.solid_x0, visible.x0), std::max<int64_t>(card.solid_y0, visible.y0),
             std::min<int64_t>(card.solid_x1, visible.x1), std::min<int64_t>(card.solid_y1, visible.y1)};
  // Without a visible middle, the band above it is the whole visible card.
  if (solid.empty()) solid = Area{visible.x0, visible.y1, visible.x0, visible.y1};

  // Only the frame around the middle is read back and blended: the rows above
  // and below it, and the columns beside it. A large card thus costs no buffer
  // of its size, and no blending where nothing shows through.
  const Area frame[] = {
      {visible.x0, visible.y0, visible.x1, solid.y0},  // above
      {visible.x0, solid.y1, visible.x1, visible.y1},  // below
      {visible.x0, solid.y0, solid.x0, solid.y1},      // left
      {solid.x1, solid.y0, visible.x1, solid.y1},      // right
  };
  for (const Area& area : frame) {
    if (area.empty() || blend_area(display, drawable, gc, card, place_x, place_y, area)) continue;
    // Nothing to blend with: flatten onto the backdrop and put the whole card.
    int32_t w = 0, h = 0;
    std::vector<uint32_t> flat = render_card(spec, w, h);
    if (flat.empty()) return false;
    return put_pixels(display, drawable, gc, flat.data(), w, h, 0, 0, w, h, static_cast<int>(place_x),
                      static_cast<int>(place_y));
  }
  if (!solid.empty() &&
      !put_pixels(display, drawable, gc, card.pixels.data(), card.width, card.height, static_cast<int>(solid.x0),
                  static_cast<int>(solid.y0), static_cast<int>(solid.x1 - solid.x0),
                  static_cast<int>(solid.y1 - solid.y0), static_cast<int>(place_x + solid.x0),
                  static_cast<int>(place_y + solid.y0)))
    return false;
  return true;
}

}  // namespace xf
