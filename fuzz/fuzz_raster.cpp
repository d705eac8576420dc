// The software rasteriser with random geometry on small surfaces: every
// primitive, with coordinates from small to far beyond 32 bits, wide and dashed
// pens, every raster operation, a random clip of up to four rectangles, and
// block copies within one surface and between two. Checked: no write outside
// the buffer (AddressSanitizer), no pixel outside the clip changes, and every
// pixel stays a valid 0x00RRGGBB value.
#include <pixman.h>

#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "xwin32/raster/raster.h"

namespace {

int64_t coordinate(fuzz::Input& in) {
  switch (in.in_range(0, 7)) {
    case 0: return in.in_range(-(int64_t{1} << 34), int64_t{1} << 34);
    case 1: return in.in_range(INT32_MIN, INT32_MAX);
    default: return in.in_range(-40, 80);
  }
}

raster::Point point(fuzz::Input& in) { return {coordinate(in), coordinate(in)}; }
raster::Box box(fuzz::Input& in) { return {coordinate(in), coordinate(in), coordinate(in), coordinate(in)}; }

raster::Pen pen(fuzz::Input& in) {
  raster::Pen p;
  p.color = static_cast<uint32_t>(in.in_range(0, UINT32_MAX));
  p.cosmetic = in.flag();
  p.width = static_cast<int>(in.flag() ? in.in_range(0, 12) : in.in_range(-5, 400));
  p.dashed = in.flag();
  p.cap = static_cast<raster::Cap>(in.in_range(0, 2));
  p.join = static_cast<raster::Join>(in.in_range(0, 2));
  return p;
}

raster::Brush brush(fuzz::Input& in) {
  return {in.flag(), static_cast<uint32_t>(in.in_range(0, UINT32_MAX))};
}

bool inside_clip(const pixman_region32_t* clip, int x, int y) {
  return clip == nullptr || pixman_region32_contains_point(const_cast<pixman_region32_t*>(clip), x, y, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int w = static_cast<int>(in.in_range(0, 40));
  const int h = static_cast<int>(in.in_range(0, 40));
  // Exactly w x h words each, so that any stray write is out of bounds.
  std::vector<uint32_t> main_px(static_cast<size_t>(w) * h), other_px(static_cast<size_t>(h) * w + 3);
  for (size_t i = 0; i < main_px.size(); ++i) main_px[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  const raster::Surface surface{main_px.empty() ? nullptr : main_px.data(), w, h};
  const raster::Surface other{other_px.data(), h, w};

  pixman_region32_t region;
  pixman_region32_init(&region);
  const bool clipped = in.flag();
  for (int64_t n = clipped ? in.in_range(0, 4) : 0; n > 0; --n) {
    pixman_region32_union_rect(&region, &region, static_cast<int>(in.in_range(-20, 50)),
                               static_cast<int>(in.in_range(-20, 50)), static_cast<unsigned>(in.in_range(0, 60)),
                               static_cast<unsigned>(in.in_range(0, 60)));
  }
  const raster::Canvas canvas{surface, clipped ? &region : nullptr, static_cast<raster::Rop2>(in.in_range(0, 5))};

  for (int step = 0; step < 6 && !in.empty(); ++step) {
    const std::vector<uint32_t> before = main_px;
    std::vector<raster::Point> points(static_cast<size_t>(in.in_range(0, 7)));
    switch (in.in_range(0, 9)) {
      case 0: raster::set_pixel(canvas, pen(in).color, point(in)); break;
      case 1: raster::fill_rect(canvas, pen(in).color, box(in)); break;
      case 2:
        for (raster::Point& p : points) p = point(in);
        raster::polyline(canvas, pen(in), points.data(), points.size());
        break;
      case 3: raster::rectangle(canvas, pen(in), brush(in), box(in)); break;
      case 4:
        for (raster::Point& p : points) p = point(in);
        raster::polygon(canvas, pen(in), brush(in), points.data(), points.size());
        break;
      case 5: {
        const raster::Pen p = pen(in);
        const raster::Brush fill = brush(in);
        raster::ellipse(canvas, p, fill, box(in));
        break;
      }
      case 6: {
        const raster::Pen p = pen(in);
        const raster::Box b = box(in);
        const raster::Point from = point(in);
        raster::arc(canvas, p, b, from, point(in));
        break;
      }
      case 7: {
        const raster::Pen p = pen(in);
        const raster::Brush fill = brush(in);
        const raster::Box b = box(in);
        const raster::Point from = point(in);
        if (in.flag()) raster::pie(canvas, p, fill, b, from, point(in));
        else raster::chord(canvas, p, fill, b, from, point(in));
        break;
      }
      case 8: {
        const raster::Point to = point(in);
        const raster::Point from = point(in);
        const int64_t bw = coordinate(in);
        raster::copy_area(surface, canvas.clip, to, surface, from, bw, coordinate(in));
        break;
      }
      default: {
        const raster::Point to = point(in);
        const raster::Point from = point(in);
        const int64_t bw = coordinate(in);
        raster::copy_area(surface, canvas.clip, to, other, from, bw, coordinate(in));
        break;
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t px = main_px[static_cast<size_t>(y) * w + x];
        if (px > 0xFFFFFF) std::abort();
        if (px != before[static_cast<size_t>(y) * w + x] && !inside_clip(canvas.clip, x, y)) std::abort();
      }
    }
  }
  pixman_region32_fini(&region);
  return 0;
}
