// A fixture for the drawing helpers on the memory back end: each test starts
// with a freshly opened display, caches switched on, zeroed counters and the
// design as it is at start-up, and ends with the display closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "toolkit/design.h"
#include "toolkit/draw/caches.h"
#include "toolkit/draw/card.h"
#include "xwin32/memory/controls.h"
#include "xwin32/xlib.h"

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XCloseDisplay(nullptr);
    memplat_reset();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    saved_design_ = xf::design_ref();
    xf::no_cache() = 0;
    xf::card_cache().clear();
    for (int32_t* counter : {&xf::font_cache_hits(), &xf::font_cache_misses(), &xf::text_cache_hits(),
                             &xf::text_cache_misses(), &xf::color_cache_hits(), &xf::color_cache_misses(),
                             &xf::cache_hits(), &xf::cache_misses()})
      *counter = 0;
    xf::font_loader() = nullptr;
    xf::color_allocator() = nullptr;
  }
  void TearDown() override {
    xf::design_ref() = saved_design_;
    xf::font_loader() = nullptr;
    xf::color_allocator() = nullptr;
    xf::no_cache() = 0;
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A pixmap filled with `pixel`.
  Pixmap filled_pixmap(int width, int height, uint32_t pixel) {
    Pixmap p = XCreatePixmap(display_, NCXRootWindow(display_, 0), width, height, 32);
    GC gc = NCXDefaultGC(display_, 0);
    XSetForeground(display_, gc, pixel);
    XFillRectangle(display_, p, gc, 0, 0, width, height);
    return p;
  }

  // Every pixel of a drawable's area, row-major, read back through XGetImage.
  std::vector<uint32_t> pixels(Drawable d, int x, int y, int width, int height) {
    std::vector<uint32_t> out;
    XImage* img = XGetImage(display_, d, x, y, width, height, AllPlanes, ZPixmap);
    if (img == nullptr) return out;
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) out.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)));
    XDestroyImage(img);
    return out;
  }
  uint32_t pixel_at(Drawable d, int x, int y) {
    std::vector<uint32_t> one = pixels(d, x, y, 1, 1);
    return one.empty() ? 0xDEADBEEF : one[0];
  }

  Display* display_ = nullptr;
  Design saved_design_;
};
