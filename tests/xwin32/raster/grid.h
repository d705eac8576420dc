// A tiny pixel surface for rasteriser tests, drawn and compared as text art:
// '.' is black (0), '#' is kInk, 'o' is kPaper, '?' any other value.
#pragma once

#include "xwin32/raster/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace raster_test {

constexpr uint32_t kInk = 0x123456;
constexpr uint32_t kPaper = 0xFFFFFF;

struct Grid {
  int w;
  int h;
  // Guard words before and after the pixels catch writes outside the surface.
  std::vector<uint32_t> words;
  static constexpr int kGuard = 64;
  static constexpr uint32_t kGuardWord = 0xA5A5A5A5;

  Grid(int width, int height, uint32_t fill = 0)
      : w(width), h(height), words(static_cast<size_t>(width * height + 2 * kGuard), kGuardWord) {
    std::fill(words.begin() + kGuard, words.end() - kGuard, fill);
  }

  uint32_t* px() { return words.data() + kGuard; }
  uint32_t at(int x, int y) const { return words[static_cast<size_t>(kGuard + y * w + x)]; }
  raster::Surface surface() { return raster::Surface{px(), w, h}; }
  raster::Canvas canvas(raster::Rop2 rop = raster::Rop2::copy, const pixman_region32_t* clip = nullptr) {
    return raster::Canvas{surface(), clip, rop};
  }

  bool guards_intact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (words[static_cast<size_t>(i)] != kGuardWord || words[words.size() - 1 - static_cast<size_t>(i)] != kGuardWord) {
        return false;
      }
    }
    return true;
  }

  std::string picture() const {
    std::string out;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t v = at(x, y);
        out += v == 0 ? '.' : v == kInk ? '#' : v == kPaper ? 'o' : '?';
      }
      out += '\n';
    }
    return out;
  }
};

// Joins rows of text art into the form Grid::picture gives.
inline std::string art(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* r : rows) {
    out += r;
    out += '\n';
  }
  return out;
}

inline raster::Pen thin_pen(uint32_t color = kInk) { return raster::Pen{color, true, 1, false, raster::Cap::flat, raster::Join::miter}; }

inline raster::Pen wide_pen(int width, raster::Cap cap = raster::Cap::flat, raster::Join join = raster::Join::miter,
                            bool dashed = false, uint32_t color = kInk) {
  return raster::Pen{color, false, width, dashed, cap, join};
}

inline raster::Brush solid(uint32_t color = kInk) { return raster::Brush{true, color}; }
inline raster::Brush hollow() { return raster::Brush{false, 0}; }

// A clip region made of rectangles {x, y, width, height}; owns its storage.
struct Region {
  pixman_region32_t r;
  explicit Region(std::initializer_list<pixman_box32_t> boxes) {
    pixman_region32_init(&r);
    for (const pixman_box32_t& b : boxes) pixman_region32_union_rect(&r, &r, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1);
  }
  ~Region() { pixman_region32_fini(&r); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

}  // namespace raster_test

// Compares pictures and shows both in full on failure.
#define EXPECT_PICTURE(grid, expected) \
  EXPECT_EQ((grid).picture(), (expected)) << "actual:\n" << (grid).picture() << "expected:\n" << (expected)
