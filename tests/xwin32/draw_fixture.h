// A fixture for the drawing and image calls: an open display and a small
// white pixmap whose pixels tests read back as text art ('#' black, '.' white,
// 'r' red, '?' anything else).
#pragma once

#include <string>

#include "layer_fixture.h"
#include "xwin32/raster/grid.h"

class DrawTest : public LayerTest {
 protected:
  static constexpr int kW = 24;
  static constexpr int kH = 16;
  static constexpr uint32_t kWhite = 0xFFFFFF;
  static constexpr uint32_t kRed = 0xFF0000;

  void SetUp() override {
    LayerTest::SetUp();
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    pix = XCreatePixmap(d, 1, kW, kH, 32);
    ASSERT_NE(pix, 0u);
    clear(kWhite);
    gc = XCreateGC(d, pix, 0, nullptr);
  }

  void clear(uint32_t pixel) {
    DrawableImpl& r = record(pix);
    std::fill(r.bits, r.bits + kW * kH, pixel);
  }

  uint32_t at(int x, int y) { return record(pix).bits[y * kW + x]; }

  static std::string picture_of(const DrawableImpl& r) {
    std::string out;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        const uint32_t v = r.bits[y * r.width + x];
        out += v == 0 ? '#' : v == kWhite ? '.' : v == kRed ? 'r' : '?';
      }
      out += '\n';
    }
    return out;
  }
  std::string picture() { return picture_of(record(pix)); }

  int inked() {
    int n = 0;
    for (int i = 0; i < kW * kH; ++i) n += record(pix).bits[i] != kWhite;
    return n;
  }

  Display* d = nullptr;
  Pixmap pix = 0;
  GC gc = nullptr;
};

using raster_test::art;
