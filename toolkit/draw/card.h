// Anti-aliased cards: a rounded rectangle with a vertical two-colour gradient,
// a border band and a soft drop shadow, rendered in software, cached per spec,
// and blended onto a drawable over the pixels already there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/srgb.h"
#include "xwin32/xlib.h"

namespace xf {

// Everything a card image depends on.
struct CardSpec {
  int32_t width = 0, height = 0;  // card size without the shadow margin
  int32_t radius = 0;             // corner radius, at most half the smaller side
  int32_t border_px = 0;          // width of the border band; <= 0 means none
  int32_t shadow_dy = 0;          // downward offset of the shadow shape
  int32_t shadow_blur = 0;        // width of the shadow's soft edge; < 1 counts as 1
  double shadow_alpha = 0;        // peak shadow opacity; <= 0 means no shadow
  Srgb top_rgb{};                 // gradient colour at the first row
  Srgb bottom_rgb{};              // gradient colour at the last row
  Srgb border_rgb{};              // colour of the border band
  Srgb backdrop_rgb{};            // flat colour behind the card (opaque rendering only)
};

// The card cache's key: the same fields as the spec, equal when every field is.
struct CardKey {
  int32_t width = 0, height = 0, radius = 0, border_px = 0, shadow_dy = 0, shadow_blur = 0;
  double shadow_alpha = 0;
  Srgb top_rgb{}, bottom_rgb{}, border_rgb{}, backdrop_rgb{};

  CardKey() = default;
  explicit CardKey(const CardSpec& spec);
  bool operator==(const CardKey& other) const = default;  // the double compared as a number
};

// FNV-style mixing of the six integers, the shadow opacity and the four colours.
struct CardKeyHash {
  size_t operator()(const CardKey& key) const;
};

// A rendered card: ARGB words (alpha in bits 24..31), colours unpremultiplied.
struct CachedCard {
  std::vector<uint32_t> pixels;  // width x height, row-major
  int32_t width = 0, height = 0;  // card size plus the margin on every side
  int32_t margin = 0;             // distance from the image's edge to the card's edge
  // The card's opaque middle in image pixels, right and bottom exclusive
  // (empty when it has none): drawn over whatever is there without reading it.
  int32_t solid_x0 = 0, solid_y0 = 0, solid_x1 = 0, solid_y1 = 0;
};

using CardCache = std::unordered_map<CardKey, CachedCard, CardKeyHash>;

// The process-wide card cache; emptied completely when a miss finds more than
// 1024 entries. Not affected by NACRE_NO_CACHE.
CardCache& card_cache();
int32_t& cache_hits();
int32_t& cache_misses();

// The margin around a card of this spec: room for the shadow, or 2 without one.
int32_t card_margin(const CardSpec& spec);

// The card as unpremultiplied ARGB over transparency. Writes the image size;
// returns an empty array (size 0 x 0) when the size is not positive or too large.
std::vector<uint32_t> render_card_rgba(const CardSpec& spec, int32_t& out_width, int32_t& out_height);
// The same card flattened onto `backdrop_rgb`; the top byte of every pixel is 0.
std::vector<uint32_t> render_card(const CardSpec& spec, int32_t& out_width, int32_t& out_height);

// Draws a card for the rectangle (left, top)-(right, bottom) onto `drawable`,
// blended over what is there. `weight` scales the design's shadow; a null
// `backdrop` means the design's. True when drawn or wholly outside the
// drawable; false when the caller must draw a plain shape instead.
bool draw_card(Display* display, Drawable drawable, GC gc, int left, int top, int right, int bottom, int radius,
               Srgb top_rgb, Srgb bottom_rgb, Srgb border_rgb, double weight, const Srgb* backdrop = nullptr);

}  // namespace xf
