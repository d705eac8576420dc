// Client-side images: the XImage record, its pixel accessors, and the
// transfers between images and back buffers.
//
// A pixel of an image counts as present only when it lies inside width x
// height and its bytes lie inside its row (x * 4 + 4 <= bytes_per_line, or
// x / 8 < bytes_per_line for 1-bit images): a bytes_per_line that does not
// cover the width never lets an access run into the next row or past the
// last one.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "xwin32/layer.h"
#include "xwin32/say.h"

namespace {

constexpr uint32_t kPixelMask = 0xFFFFFF;

// The byte offset of pixel (x, y), or -1 when the image has no such pixel.
int64_t pixel_offset(const XImage* image, int64_t x, int64_t y) {
  if (image == nullptr || image->data == nullptr) return -1;
  if (x < 0 || y < 0 || x >= image->width || y >= image->height || image->bytes_per_line <= 0) return -1;
  const int64_t row = y * image->bytes_per_line;
  if (image->bits_per_pixel == 1) return x / 8 < image->bytes_per_line ? row + x / 8 : -1;
  return x * 4 + 4 <= image->bytes_per_line ? row + x * 4 : -1;
}

// Image pixel (x, y) as XGetPixel reads it and XPutImage writes it: the bit
// (0 or 1) of a 1-bit image, the pixel without its top byte otherwise, 0
// where there is none.
uint32_t read_pixel(const XImage* image, int64_t x, int64_t y) {
  const int64_t at = pixel_offset(image, x, y);
  if (at < 0) return 0;
  if (image->bits_per_pixel == 1) return (uint8_t(image->data[at]) >> (x % 8)) & 1u;
  uint32_t word = 0;
  std::memcpy(&word, image->data + at, 4);
  return word & kPixelMask;
}

// Writes n image pixels from (x, y) rightwards into `out`.
void read_row(const XImage* image, int64_t x, int64_t y, uint32_t* out, int64_t n) {
  if (image->bits_per_pixel == 1 || y < 0 || y >= image->height || image->bytes_per_line <= 0) {
    for (int64_t k = 0; k < n; ++k) out[k] = read_pixel(image, x + k, y);
    return;
  }
  // 32-bit rows: the columns present are those inside both width and row.
  const int64_t present = std::min<int64_t>(image->width, image->bytes_per_line / 4);
  const int64_t k_lo = std::clamp<int64_t>(-x, 0, n);
  const int64_t k_hi = std::clamp<int64_t>(present - x, k_lo, n);
  std::fill(out, out + k_lo, 0u);
  std::fill(out + k_hi, out + n, 0u);
  if (k_lo == k_hi) return;
  const char* from = image->data + y * image->bytes_per_line + (x + k_lo) * 4;
  for (int64_t k = k_lo; k < k_hi; ++k, from += 4) {
    uint32_t word;
    std::memcpy(&word, from, 4);
    out[k] = word & kPixelMask;
  }
}

int as_int(unsigned v) { return int(std::min<unsigned>(v, unsigned(INT_MAX))); }

// The part [lo, hi) of `count` steps from `start` that lands in [0, limit).
void visible_span(int64_t start, int64_t count, int64_t limit, int64_t& lo, int64_t& hi) {
  lo = std::max<int64_t>(0, -start);
  hi = std::min<int64_t>(count, limit - start);
}

}  // namespace

extern "C" {

XImage* XCreateImage(Display*, Visual*, unsigned int depth, int format, int offset, char* data, unsigned int width,
                     unsigned int height, int bitmap_pad, int bytes_per_line) {
  auto* image = static_cast<XImage*>(std::calloc(1, sizeof(XImage)));
  if (image == nullptr) {
    layer_say_last("ventolo: out of memory for an image record");
    std::abort();
  }
  image->width = as_int(width);
  image->height = as_int(height);
  image->xoffset = offset;
  image->format = format;
  image->data = data;
  image->byte_order = LSBFirst;
  image->bitmap_unit = 32;
  image->bitmap_bit_order = LSBFirst;
  image->bitmap_pad = bitmap_pad != 0 ? bitmap_pad : 32;
  image->depth = int(depth);
  const bool one_bit = depth < 2;
  if (bytes_per_line == 0) {
    // A row too long for an int is left at 0, so no pixel is addressable.
    const int64_t row = one_bit ? (int64_t(image->width) + 7) / 8 : int64_t(image->width) * 4;
    bytes_per_line = row <= INT_MAX ? int(row) : 0;
  }
  image->bytes_per_line = bytes_per_line;
  image->bits_per_pixel = one_bit ? 1 : 32;
  image->red_mask = 0xFF0000;
  image->green_mask = 0x00FF00;
  image->blue_mask = 0x0000FF;
  return image;
}

int XDestroyImage(XImage* image) {
  if (image == nullptr) return 0;
  std::free(image->data);
  std::free(image);
  return 1;
}

unsigned long XGetPixel(XImage* image, int x, int y) { return read_pixel(image, x, y); }

int XPutPixel(XImage* image, int x, int y, unsigned long pixel) {
  const int64_t at = pixel_offset(image, x, y);
  if (at < 0) return 0;
  if (image->bits_per_pixel == 1) {
    const uint8_t bit = uint8_t(1u << (x % 8));
    image->data[at] = char(pixel != 0 ? uint8_t(image->data[at]) | bit : uint8_t(image->data[at]) & ~bit);
    return 1;
  }
  const uint32_t word = uint32_t(pixel);
  std::memcpy(image->data + at, &word, 4);
  return 1;
}

XImage* XGetImage(Display*, Drawable d, int x, int y, unsigned int width, unsigned int height, unsigned long,
                  int format) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(d);
  if (record == nullptr || record->bits == nullptr) return nullptr;
  settle_fill(*record);
  // Like back buffers, an image's byte count must fit an int; larger
  // requests are refused rather than attempted.
  const size_t row_bytes = size_t(width) * 4;
  if (uint64_t(row_bytes) * height > uint64_t(INT_MAX)) return nullptr;
  auto* pixels = static_cast<char*>(std::malloc(std::max<size_t>(row_bytes * height, 1)));
  if (pixels == nullptr) return nullptr;
  std::memset(pixels, 0, row_bytes * height);
  // Only the part inside the back buffer is copied; the rest stays black.
  int64_t col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
  visible_span(x, width, record->width, col_lo, col_hi);
  visible_span(y, height, record->height, row_lo, row_hi);
  for (int64_t j = row_lo; j < row_hi && col_lo < col_hi; ++j) {
    const uint32_t* from = record->bits + (y + j) * record->width + (x + col_lo);
    std::memcpy(pixels + size_t(j) * row_bytes + size_t(col_lo) * 4, from, size_t(col_hi - col_lo) * 4);
  }
  XImage* image = XCreateImage(nullptr, nullptr, 32, format, 0, pixels, width, height, 32, int(row_bytes));
  return image;
}

int XPutImage(Display*, Drawable d, GC gc, XImage* image, int src_x, int src_y, int dest_x, int dest_y,
              unsigned int width, unsigned int height) {
  std::lock_guard lock(g_mu);
  DrawableImpl* record = find_drawable(d);
  if (record == nullptr || record->bits == nullptr || image == nullptr || image->data == nullptr) return 0;
  _XGC* applied_gc = find_gc(gc);
  if (gc != nullptr && applied_gc == nullptr) return 0;  // a freed or foreign GC
  const bool clipped = applied_gc != nullptr && (applied_gc->clip_mask != 0 || applied_gc->has_clip_rects);

  int64_t col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
  visible_span(dest_x, width, record->width, col_lo, col_hi);
  visible_span(dest_y, height, record->height, row_lo, row_hi);
  if (col_lo >= col_hi || row_lo >= row_hi) return 1;
  const raster::Box reach{dest_x + col_lo, dest_y + row_lo, dest_x + col_hi, dest_y + row_hi};
  before_write(*record, reach);

  // The clipped path writes only where the GC's clip lets through; the GC's
  // function applies on neither path.
  std::optional<Applied> applied;
  if (clipped) applied.emplace(*record, *applied_gc, false, reach);
  const pixman_region32_t* clip = applied ? applied->canvas.clip : nullptr;
  std::vector<raster::ClipRun> runs;
  for (int64_t i = row_lo; i < row_hi; ++i) {
    const int64_t ty = dest_y + i;
    uint32_t* row = record->bits + ty * record->width;
    raster::clip_row(clip, int(ty), int(dest_x + col_lo), int(dest_x + col_hi), runs);
    for (const raster::ClipRun& run : runs) {
      read_row(image, int64_t(src_x) + (int64_t(run.x0) - dest_x), src_y + i, row + run.x0, run.x1 - run.x0);
    }
  }
  mark_damage(*record, int(dest_x + col_lo), int(dest_y + row_lo), int(dest_x + col_hi), int(dest_y + row_hi));
  return 1;
}

}  // extern "C"
