// Card renderer. Sections: key and hash; software rendering. Compositing onto
// a drawable is in card_draw.cpp.
#include "toolkit/draw/card.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace xf {

// ---- Key and hash ------------------------------------------------------------

CardKey::CardKey(const CardSpec& spec)
    : width(spec.width),
      height(spec.height),
      radius(spec.radius),
      border_px(spec.border_px),
      shadow_dy(spec.shadow_dy),
      shadow_blur(spec.shadow_blur),
      shadow_alpha(spec.shadow_alpha),
      top_rgb(spec.top_rgb),
      bottom_rgb(spec.bottom_rgb),
      border_rgb(spec.border_rgb),
      backdrop_rgb(spec.backdrop_rgb) {}

size_t CardKeyHash::operator()(const CardKey& key) const {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t h = 0x14650fb0739d0383ULL;
  for (int32_t v : {key.width, key.height, key.radius, key.border_px, key.shadow_dy, key.shadow_blur}) {
    h ^= static_cast<uint64_t>(static_cast<int64_t>(v));
    h *= kPrime;
  }
  // 0.0 and -0.0 are equal keys, so neither may change the hash.
  if (key.shadow_alpha != 0) h ^= std::hash<double>{}(key.shadow_alpha);
  for (const Srgb* c : {&key.top_rgb, &key.bottom_rgb, &key.border_rgb, &key.backdrop_rgb}) {
    h *= kPrime;
    // Shifted in 32 bits and widened with its sign, like the integer fields.
    uint32_t packed = (static_cast<uint32_t>(c->r) << 16) | (static_cast<uint32_t>(c->g) << 8) |
                      static_cast<uint32_t>(c->b);
    h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(packed)));
  }
  h *= kPrime;
  return static_cast<size_t>(h);
}

CardCache& card_cache() {
  static CardCache cache;
  return cache;
}

int32_t& cache_hits() {
  static int32_t hits = 0;
  return hits;
}

int32_t& cache_misses() {
  static int32_t misses = 0;
  return misses;
}

// ---- Software rendering ------------------------------------------------------

int32_t card_margin(const CardSpec& spec) {
  if (spec.shadow_alpha > 0) {
    int64_t m = std::abs(static_cast<int64_t>(spec.shadow_dy)) + static_cast<int64_t>(spec.shadow_blur) + 2;
    return static_cast<int32_t>(std::clamp<int64_t>(m, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  }
  return 2;
}

namespace {

// Images above this many pixels are refused rather than allocated: no widget
// is that large, and a corrupt size must not take the process's memory.
constexpr int64_t kMaxCardPixels = int64_t{1} << 26;

// std::round rounds halves away from zero, as every rounding of the card does.
int32_t round_channel(double v) {
  double r = std::round(v);
  if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

uint32_t byte_of(int32_t channel) { return static_cast<uint32_t>(std::clamp(channel, 0, 255)); }

// Channels outside 0..255 are clamped here so that they cannot spill into
// their neighbours' bits.
uint32_t pack(uint32_t alpha, const Srgb& c) {
  return (alpha << 24) | (byte_of(c.r) << 16) | (byte_of(c.g) << 8) | byte_of(c.b);
}

Srgb row_colour(const CardSpec& spec, int y) {
  double t = 0;
  if (spec.height >= 2) t = std::clamp(static_cast<double>(y) / (spec.height - 1), 0.0, 1.0);
  auto mix = [t](int32_t a, int32_t b) {
    return round_channel(a + (static_cast<double>(b) - a) * t);
  };
  return Srgb{mix(spec.top_rgb.r, spec.bottom_rgb.r), mix(spec.top_rgb.g, spec.bottom_rgb.g),
              mix(spec.top_rgb.b, spec.bottom_rgb.b)};
}

// Signed distance to a rounded box, given the folded coordinates px and q.
double rounded_box_distance(double px, double q, double r) {
  double ox = std::max(px, 0.0), oy = std::max(q, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(px, q), 0.0) - r;
}

// What one pixel of the card sees: the card's coverage, the shadow's opacity
// and the signed distance to the card's edge.
struct Sample {
  double coverage;
  double shadow;
  double distance;
};

Sample sample_at(const CardSpec& spec, int x, int y) {
  double half_w = spec.width / 2.0, half_h = spec.height / 2.0, r = spec.radius;
  double px = std::fabs(x + 0.5 - half_w) - (half_w - r);
  Sample s{};
  if (spec.shadow_alpha > 0) {
    double qs = std::fabs(y - spec.shadow_dy + 0.5 - half_h) - (half_h - r);
    double edge = 0.5 - rounded_box_distance(px, qs, r) / std::max(spec.shadow_blur, 1);
    double smooth = edge <= 0 ? 0 : edge >= 1 ? 1 : edge * edge * (3 - 2 * edge);
    s.shadow = spec.shadow_alpha * smooth;
  }
  double qc = std::fabs(y + 0.5 - half_h) - (half_h - r);
  s.distance = rounded_box_distance(px, qc, r);
  s.coverage = std::min(0.5 - s.distance, 1.0);
  return s;
}

// The row colour moved toward the border colour in the band: the full border
// colour at the shape's edge, fading out `border_px` pixels inside.
Srgb with_band(const CardSpec& spec, const Srgb& c, double distance) {
  int32_t b = spec.border_px;
  if (b <= 0 || distance <= -b) return c;
  double w = std::clamp((distance + b) / b, 0.0, 1.0);
  auto toward = [w](int32_t from, int32_t to) {
    return round_channel(from + (static_cast<double>(to) - from) * w);
  };
  return Srgb{toward(c.r, spec.border_rgb.r), toward(c.g, spec.border_rgb.g), toward(c.b, spec.border_rgb.b)};
}

uint32_t blended_rgba(const Sample& s, const Srgb& colour) {
  if (s.coverage <= 0) {
    if (s.shadow <= 0) return 0;
    return static_cast<uint32_t>(round_channel(255 * s.shadow)) << 24;
  }
  // The card over a black shadow, stored unpremultiplied.
  double alpha = s.shadow * (1 - s.coverage) + s.coverage;
  double k = s.coverage / alpha;
  Srgb out{round_channel(colour.r * k), round_channel(colour.g * k), round_channel(colour.b * k)};
  return pack(byte_of(round_channel(255 * alpha)), out);
}

uint32_t blended_opaque(const Sample& s, const Srgb& colour, const CardSpec& spec) {
  auto shaded = [&s](int32_t c) { return round_channel(c - c * s.shadow); };
  Srgb bg{shaded(spec.backdrop_rgb.r), shaded(spec.backdrop_rgb.g), shaded(spec.backdrop_rgb.b)};
  if (s.coverage <= 0) return pack(0, bg);
  auto mix = [&s](int32_t under, int32_t over) {
    return round_channel(under + (static_cast<double>(over) - under) * s.coverage);
  };
  return pack(0, Srgb{mix(bg.r, colour.r), mix(bg.g, colour.g), mix(bg.b, colour.b)});
}

std::vector<uint32_t> render_pixels(const CardSpec& spec, bool opaque, int32_t& out_width, int32_t& out_height) {
  out_width = out_height = 0;
  int64_t m = card_margin(spec);
  int64_t img_w = int64_t{spec.width} + 2 * m, img_h = int64_t{spec.height} + 2 * m;
  if (spec.width <= 0 || spec.height <= 0 || img_w <= 0 || img_h <= 0 || img_w * img_h > kMaxCardPixels) return {};
  out_width = static_cast<int32_t>(img_w);
  out_height = static_cast<int32_t>(img_h);
  std::vector<uint32_t> pixels(static_cast<size_t>(img_w * img_h), 0);

  // Strictly between these columns and rows a pixel is plain row colour:
  // clear of the corners and of the border band.
  int64_t b = spec.border_px, r = spec.radius;
  int64_t fast_x0 = std::max(r, b), fast_x1 = std::min(spec.width - r - 1, spec.width - b - 1);
  for (int64_t j = 0; j < img_h; ++j) {
    int y = static_cast<int>(j - m);
    Srgb row = row_colour(spec, y);
    uint32_t row_fast = opaque ? pack(0, row) : pack(255, row);
    bool row_interior = b < y && y < spec.height - b - 1;
    uint32_t* out = pixels.data() + j * img_w;
    // Every quantity depends on x only through |x + 0.5 - width / 2|, which
    // is exact in doubles, so each row is its own mirror image: compute the
    // left half and copy it across.
    for (int64_t i = 0, mirror = img_w - 1; i <= mirror; ++i, --mirror) {
      int x = static_cast<int>(i - m);
      uint32_t value;
      if (row_interior && fast_x0 < x && x < fast_x1) {
        value = row_fast;
      } else {
        Sample s = sample_at(spec, x, y);
        Srgb colour = s.coverage > 0 ? with_band(spec, row, s.distance) : row;
        value = opaque ? blended_opaque(s, colour, spec) : blended_rgba(s, colour);
      }
      out[i] = value;
      out[mirror] = value;
    }
  }
  return pixels;
}

}  // namespace

std::vector<uint32_t> render_card_rgba(const CardSpec& spec, int32_t& out_width, int32_t& out_height) {
  return render_pixels(spec, false, out_width, out_height);
}

std::vector<uint32_t> render_card(const CardSpec& spec, int32_t& out_width, int32_t& out_height) {
  return render_pixels(spec, true, out_width, out_height);
}

}  // namespace xf
