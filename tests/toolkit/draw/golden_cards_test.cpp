// A golden picture of a button card and a panel card in the nord theme, drawn
// through the shape functions onto a window-coloured pixmap. On a mismatch the
// actual image and a diff image are written next to each other under TMPDIR;
// VT_UPDATE_GOLDEN=1 rewrites the golden file instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "toolkit/design.h"
#include "toolkit/draw/draw_fixture.h"
#include "toolkit/draw/shapes.h"
#include "toolkit/png.h"
#include "toolkit/theme.h"

namespace {

constexpr int kW = 360, kH = 280;
const char* const kGolden = VT_SOURCE_DIR "/tests/toolkit/draw/golden/nord_cards.png";

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Reads back what nc_write_png_rgb writes: 8-bit RGB, filter 0 on every row,
// a zlib stream of stored blocks. Empty on anything else.
std::vector<uint8_t> read_stored_png(const std::string& file, int& width, int& height) {
  width = height = 0;
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::string zlib;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t len = be32(file, at);
    std::string type = file.substr(at + 4, 4);
    if (at + 12 + len > file.size()) return {};
    if (type == "IHDR") {
      width = static_cast<int>(be32(file, at + 8));
      height = static_cast<int>(be32(file, at + 12));
    } else if (type == "IDAT") {
      zlib += file.substr(at + 8, len);
    }
    at += 12 + len;
  }
  std::string raw;
  for (size_t at = 2; at + 5 <= zlib.size();) {
    bool final_block = (zlib[at] & 1) != 0;
    size_t len = uint8_t(zlib[at + 1]) | (size_t(uint8_t(zlib[at + 2])) << 8);
    raw += zlib.substr(at + 5, len);
    at += 5 + len;
    if (final_block) break;
  }
  size_t row = static_cast<size_t>(width) * 3 + 1;
  if (width <= 0 || height <= 0 || raw.size() != row * height) return {};
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y) rgb.insert(rgb.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
  return rgb;
}

using GoldenCards = DrawTest;

TEST_F(GoldenCards, NordButtonAndPanel) {
  const NcTheme* nord = nc_theme_find("nord");
  ASSERT_NE(nord, nullptr);
  vt_test::ScopedEnv rounded("NACRE_ROUNDED", std::nullopt);
  nc_apply_design(nord);
  ASSERT_TRUE(rounded_design_active());

  auto pixel = [](NcColor c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; };
  Pixmap target = filled_pixmap(kW, kH, pixel(nord->background));
  GC gc = NCXDefaultGC(display_, 0);
  SStyle style;
  style.has_rgb = true;
  style.bg_rgb = nc_srgb(nord->surface);
  style.border_rgb = nc_srgb(nord->border);
  style.bg = pixel(nord->surface);
  style.border = pixel(nord->border);
  style.radius = 6;
  style.border_width = 1;
  xf::draw_polished_control(display_, target, gc, style, 30, 30, 170, 64);
  // Wider than 299 pixels: a large surface with the larger radius.
  xf::fill_rounded_rect(display_, target, gc, style, 30, 94, 330, 244);
  xf::draw_rounded_outline(display_, target, gc, style, 30, 94, 330, 244);

  std::vector<uint32_t> px = pixels(target, 0, 0, kW, kH);
  ASSERT_EQ(px.size(), static_cast<size_t>(kW) * kH);
  std::vector<uint8_t> rgb;
  for (uint32_t p : px) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});

  std::string error;
  const char* update = std::getenv("VT_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(nc_write_png_rgb(kGolden, kW, kH, rgb, error)) << error;
    GTEST_SKIP() << "golden image rewritten: " << kGolden;
  }

  int gw = 0, gh = 0;
  std::vector<uint8_t> golden = read_stored_png(vt_test::read_file(kGolden), gw, gh);
  ASSERT_EQ(gw, kW) << "cannot read " << kGolden;
  ASSERT_EQ(gh, kH);
  size_t differing = 0;
  std::vector<uint8_t> diff(rgb.size(), 0);
  for (size_t k = 0; k < rgb.size(); k += 3) {
    if (rgb[k] != golden[k] || rgb[k + 1] != golden[k + 1] || rgb[k + 2] != golden[k + 2]) {
      ++differing;
      diff[k] = 255;  // differing pixels in red on black
    }
  }
  if (differing != 0) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/nacre-golden";
    nc_write_png_rgb(dir + "/nord_cards.actual.png", kW, kH, rgb, error);
    nc_write_png_rgb(dir + "/nord_cards.diff.png", kW, kH, diff, error);
    ADD_FAILURE() << differing << " pixels differ from " << kGolden << "; actual and diff images in " << dir;
  }
}

}  // namespace
