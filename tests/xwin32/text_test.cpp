// Text drawing on the memory back end: where glyph pixels land, what stays
// untouched, the GC clip, return values, and a golden image of both faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "layer_fixture.h"
#include "support/case_names.h"
#include "support/test_support.h"
#include "toolkit/png.h"
#include "xwin32/font.h"

namespace {

constexpr uint32_t kPaper = 0x20C0E0;
constexpr uint32_t kInk = 0x802010;
constexpr int kWidth = 200;
constexpr int kHeight = 40;

struct Pixel {
  int x, y;
};

class TextTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    display_ = XOpenDisplay(nullptr);
    pixmap_ = XCreatePixmap(display_, 1, kWidth, kHeight, 32);
    ASSERT_NE(pixmap_, 0u);
    fill(kPaper);
    XGCValues values{};
    values.foreground = kInk;
    gc_ = XCreateGC(display_, pixmap_, GCForeground, &values);
  }

  void fill(uint32_t pixel) {
    DrawableImpl& r = record(pixmap_);
    std::fill(r.bits, r.bits + size_t(r.width) * size_t(r.height), pixel);
  }
  std::vector<uint32_t> pixels() {
    DrawableImpl& r = record(pixmap_);
    return {r.bits, r.bits + size_t(r.width) * size_t(r.height)};
  }
  // The pixels that differ from the paper.
  std::vector<Pixel> ink() {
    std::vector<Pixel> out;
    const std::vector<uint32_t> now = pixels();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (now[size_t(y) * kWidth + x] != kPaper) out.push_back({x, y});
    return out;
  }
  XFontStruct* load(const char* name) {
    XFontStruct* font = XLoadQueryFont(display_, name);
    EXPECT_NE(font, nullptr) << name;
    if (font != nullptr) XSetFont(display_, gc_, font->fid);
    return font;
  }

  Display* display_ = nullptr;
  Pixmap pixmap_ = 0;
  GC gc_ = nullptr;
};

// Each channel of a blended pixel lies between the paper's and the ink's.
bool between_paper_and_ink(uint32_t pixel) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int v = (pixel >> shift) & 0xFF, a = (kPaper >> shift) & 0xFF, b = (kInk >> shift) & 0xFF;
    if (v < std::min(a, b) || v > std::max(a, b)) return false;
  }
  return (pixel >> 24) == 0;
}

class TextFaceTest : public TextTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TextFaceTest, GlyphsSitOnTheBaselineInsideTheLineCell) {
  XFontStruct* font = load(GetParam());
  ASSERT_NE(font, nullptr);
  // Capitals, ascenders, descenders and accents reach every row of the cell.
  const char text[] = "Read fans gjpqy \xC3\x89|";
  const int length = static_cast<int>(std::strlen(text));
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 5, 20, text, length), 1);

  const std::vector<Pixel> changed = ink();
  ASSERT_GT(changed.size(), 100u);
  const std::vector<uint32_t> now = pixels();
  int top = kHeight, bottom = -1, right = -1;
  bool full_ink = false;
  for (const Pixel& p : changed) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
    right = std::max(right, p.x);
    const uint32_t v = now[size_t(p.y) * kWidth + p.x];
    EXPECT_TRUE(between_paper_and_ink(v)) << std::hex << v << " at " << std::dec << p.x << "," << p.y;
    full_ink = full_ink || v == kInk;
  }
  EXPECT_GE(top, 20 - font->ascent);
  EXPECT_LE(bottom, 20 + font->descent - 1);
  EXPECT_GT(bottom, 20) << "descenders reach below the baseline";
  EXPECT_LT(top, 20 - font->ascent / 2) << "capitals reach well above the baseline";
  EXPECT_TRUE(full_ink) << "some strokes cover their pixels completely";
  EXPECT_LT(right, 5 + XTextWidth(font, text, length) + 2) << "ink ends where the measured width does";
}

TEST_P(TextFaceTest, ImageStringDrawsTheSamePixelsWithoutBackground) {
  ASSERT_NE(load(GetParam()), nullptr);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 3, 15, "Read fans", 9), 1);
  const std::vector<uint32_t> plain = pixels();
  fill(kPaper);
  ASSERT_EQ(XDrawImageString(display_, pixmap_, gc_, 3, 15, "Read fans", 9), 1);
  EXPECT_EQ(pixels(), plain);
}

INSTANTIATE_TEST_SUITE_P(Faces, TextFaceTest, ::testing::Values("-misc-fixed-medium-r-normal--13-*", "helvetica"),
                         [](const auto& info) { return vt_test::case_name(info.param); });

TEST_F(TextTest, ClipRectanglesMovedByTheOriginLimitTheGlyphs) {
  ASSERT_NE(load("-misc-fixed-medium-r-normal--13-*"), nullptr);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 2, 20, "MMMMMMMMMMMM", 12), 1);
  const std::vector<Pixel> unclipped = ink();
  fill(kPaper);

  // Columns 20..29 and 50..54 once the origin (10, 0) is added.
  XRectangle rects[] = {{10, 0, 10, kHeight}, {40, 0, 5, kHeight}};
  XSetClipRectangles(display_, gc_, 10, 0, rects, 2, 0);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 2, 20, "MMMMMMMMMMMM", 12), 1);
  const std::vector<Pixel> clipped = ink();
  ASSERT_FALSE(clipped.empty());
  for (const Pixel& p : clipped) EXPECT_TRUE((p.x >= 20 && p.x < 30) || (p.x >= 50 && p.x < 55)) << p.x;
  size_t inside = 0;
  for (const Pixel& p : unclipped) inside += (p.x >= 20 && p.x < 30) || (p.x >= 50 && p.x < 55);
  EXPECT_EQ(clipped.size(), inside) << "inside the clip every glyph pixel is still drawn";

  // An empty rectangle list lets nothing through.
  fill(kPaper);
  XSetClipRectangles(display_, gc_, 0, 0, rects, 0, 0);
  EXPECT_EQ(XDrawString(display_, pixmap_, gc_, 2, 20, "MMMMMMMMMMMM", 12), 1);
  EXPECT_TRUE(ink().empty());
}

TEST_F(TextTest, ClipMaskLetsOnlyItsNonZeroPixelsThrough) {
  ASSERT_NE(load("-misc-fixed-medium-r-normal--13-*"), nullptr);
  // A 16 x 16 mask whose left half is set, placed at (8, 8).
  std::vector<char> rows(2 * 16);
  for (int y = 0; y < 16; ++y) rows[size_t(y) * 2] = char(0xFF);
  const Pixmap mask = XCreateBitmapFromData(display_, pixmap_, rows.data(), 16, 16);
  ASSERT_NE(mask, 0u);
  XSetClipMask(display_, gc_, mask);
  XSetClipOrigin(display_, gc_, 8, 8);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 0, 20, "MMMMMMMMMMMM", 12), 1);
  const std::vector<Pixel> clipped = ink();
  ASSERT_FALSE(clipped.empty());
  for (const Pixel& p : clipped) {
    EXPECT_TRUE(p.x >= 8 && p.x < 16 && p.y >= 8 && p.y < 24) << p.x << "," << p.y;
  }
}

TEST_F(TextTest, RasterOperationDoesNotApplyToText) {
  ASSERT_NE(load("helvetica"), nullptr);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, "Read fans", 9), 1);
  const std::vector<uint32_t> copied = pixels();
  fill(kPaper);
  XSetFunction(display_, gc_, GXxor);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, "Read fans", 9), 1);
  EXPECT_EQ(pixels(), copied);
}

TEST_F(TextTest, ReturnValuesAndWhatIsLeftAlone) {
  ASSERT_NE(load("fixed"), nullptr);
  EXPECT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, "", 0), 1);
  EXPECT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, "abc", 0), 1);
  EXPECT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, "abc", -1), 0);
  EXPECT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, nullptr, 3), 0);
  EXPECT_EQ(XDrawString(display_, 999, gc_, 3, 20, "abc", 3), 0);
  EXPECT_EQ(XDrawString(display_, 0, gc_, 3, 20, "abc", 3), 0);
  GC gone = XCreateGC(display_, pixmap_, 0, nullptr);
  XFreeGC(display_, gone);
  EXPECT_EQ(XDrawString(display_, pixmap_, gone, 3, 20, "abc", 3), 0);
  EXPECT_TRUE(ink().empty());
  // Far outside the buffer, in every direction: nothing drawn, nothing broken.
  for (const auto& [x, y] : {std::pair{-100000, 20}, {100000, 20}, {3, -100000}, {3, 100000}, {INT32_MIN, INT32_MAX}}) {
    EXPECT_EQ(XDrawString(display_, pixmap_, gc_, x, y, "abc", 3), 1);
  }
  EXPECT_TRUE(ink().empty());

  const Pixmap freed = XCreatePixmap(display_, 1, 8, 8, 32);
  XFreePixmap(display_, freed);
  EXPECT_EQ(XDrawString(display_, freed, gc_, 1, 6, "abc", 3), 0);
}

TEST_F(TextTest, NullGcUsesTheDefaultGcAndItsFallbackFont) {
  // The default GC names no font: text comes out in the face "fixed" loads.
  ASSERT_EQ(XDrawString(display_, pixmap_, nullptr, 3, 20, "Read fans", 9), 1);
  const std::vector<uint32_t> fallback = pixels();
  EXPECT_FALSE(ink().empty());
  fill(kPaper);
  XFontStruct* fixed = XLoadQueryFont(display_, "fixed");
  ASSERT_NE(fixed, nullptr);
  GC black = XCreateGC(display_, pixmap_, 0, nullptr);
  XSetFont(display_, black, fixed->fid);
  ASSERT_EQ(XDrawString(display_, pixmap_, black, 3, 20, "Read fans", 9), 1);
  EXPECT_EQ(pixels(), fallback);

  XFreeGC(display_, NCXDefaultGC(display_, 0));
  EXPECT_EQ(XDrawString(display_, pixmap_, nullptr, 3, 20, "abc", 3), 0);
}

TEST_F(TextTest, BrokenUtf8DrawsOneReplacementGlyphPerBadSequence) {
  ASSERT_NE(load("fixed"), nullptr);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 8), 1);
  const std::vector<uint32_t> replaced = pixels();
  fill(kPaper);
  // A stray byte, then a sequence cut by the count, in a buffer with nothing
  // after it for the sanitizer to catch an over-read.
  const char bytes[] = {'a', '\xFF', 'b', '\xE2', '\x82'};
  auto exact = std::make_unique<char[]>(sizeof bytes);
  std::memcpy(exact.get(), bytes, sizeof bytes);
  ASSERT_EQ(XDrawString(display_, pixmap_, gc_, 3, 20, exact.get(), sizeof bytes), 1);
  EXPECT_EQ(pixels(), replaced);
}

TEST_F(TextTest, DrawingIntoAWindowRecordsTheDamage) {
  XFontStruct* font = XLoadQueryFont(display_, "helvetica");
  ASSERT_NE(font, nullptr);
  const Window w = XCreateSimpleWindow(display_, 1, 0, 0, 100, 40, 0, 0, kPaper);
  ASSERT_NE(w, 0u);
  DrawableImpl& win = record(w);
  win.damage = DamageRect{};
  XSetFont(display_, gc_, font->fid);
  ASSERT_EQ(XDrawString(display_, w, gc_, 10, 25, "Read fans", 9), 1);
  const DamageRect damage = win.damage;
  ASSERT_FALSE(damage.empty());
  int changed = 0;
  for (int y = 0; y < win.height; ++y) {
    for (int x = 0; x < win.width; ++x) {
      if (win.bits[size_t(y) * size_t(win.width) + x] == kPaper) continue;
      ++changed;
      EXPECT_TRUE(x >= damage.x0 && x < damage.x1 && y >= damage.y0 && y < damage.y1) << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
}

// ---- Golden image --------------------------------------------------------------

constexpr const char* kGolden = VT_SOURCE_DIR "/tests/xwin32/golden/read_fans_13px.png";
constexpr const char* kGoldenFamilies = "DejaVu Sans Mono, DejaVu Sans";

// Reads an 8-bit RGB PNG into pixels; ours are unfiltered, so python's zlib
// is all the decoding needed.
bool read_rgb_png(const std::string& path, int& width, int& height, std::vector<uint32_t>& out) {
  static const char* kDecoder = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat = 8, b''
while pos + 8 <= len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    if kind == b'IHDR':
        w, h = struct.unpack('>II', data[pos + 8:pos + 16])
    if kind == b'IDAT':
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
raw = zlib.decompress(idat)
stride = 1 + 3 * w
sys.stdout.write('%d %d\n' % (w, h))
sys.stdout.write(''.join('%02x%02x%02x\n' % tuple(raw[y * stride + 1 + 3 * x:y * stride + 4 + 3 * x])
                         for y in range(h) for x in range(w)))
)";
  const vt_test::ProcessResult r = vt_test::run_process({"python3", "-c", kDecoder, path});
  if (r.status != 0) return false;
  char* at = nullptr;
  width = static_cast<int>(std::strtol(r.out.c_str(), &at, 10));
  height = static_cast<int>(std::strtol(at, &at, 10));
  out.clear();
  for (int i = 0; i < width * height; ++i) out.push_back(static_cast<uint32_t>(std::strtoul(at, &at, 16)));
  return static_cast<int>(out.size()) == width * height;
}

bool write_rgb_png(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> rgb;
  for (uint32_t p : pixels) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  std::string error;
  return nc_write_png_rgb(path, width, height, rgb, error);
}

// Both faces at 13 pixels, black on white. Hinting and rasterising differ a
// little between FreeType versions, so the comparison allows a small mean
// difference; a wrong face, size, baseline or blend moves it far more.
TEST_F(TextTest, ReadFansInBothFacesMatchesTheGoldenImage) {
  constexpr int kGoldenWidth = 90, kGoldenHeight = 36;
  const Pixmap canvas = XCreatePixmap(display_, 1, kGoldenWidth, kGoldenHeight, 32);
  DrawableImpl& r = record(canvas);
  std::fill(r.bits, r.bits + kGoldenWidth * kGoldenHeight, 0xFFFFFFu);
  GC gc = XCreateGC(display_, canvas, 0, nullptr);
  XFontStruct* mono = XLoadQueryFont(display_, "-misc-fixed-medium-r-normal--13-*");
  XFontStruct* sans = XLoadQueryFont(display_, "-adobe-helvetica-medium-r-normal--13-*");
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(sans, nullptr);
  std::string families;
  {
    std::lock_guard lock(g_mu);
    families = font_face_info(*find_font_face(mono->fid)).family + ", " +
               font_face_info(*find_font_face(sans->fid)).family;
  }
  // The image shows the faces the set-up installs; a machine whose font
  // configuration prefers others draws other, equally valid pixels.
  if (families != kGoldenFamilies) GTEST_SKIP() << "the golden image shows " << kGoldenFamilies << ", not " << families;
  XSetFont(display_, gc, mono->fid);
  XDrawString(display_, canvas, gc, 4, 4 + mono->ascent, "Read fans", 9);
  XSetFont(display_, gc, sans->fid);
  XDrawString(display_, canvas, gc, 4, 20 + sans->ascent, "Read fans", 9);
  const std::vector<uint32_t> actual(r.bits, r.bits + kGoldenWidth * kGoldenHeight);

  if (const char* update = std::getenv("VT_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    ASSERT_TRUE(write_rgb_png(kGolden, kGoldenWidth, kGoldenHeight, actual));
    GTEST_SKIP() << "wrote " << kGolden;
  }
  int width = 0, height = 0;
  std::vector<uint32_t> golden;
  ASSERT_TRUE(read_rgb_png(kGolden, width, height, golden)) << "cannot read " << kGolden;
  ASSERT_EQ(width, kGoldenWidth);
  ASSERT_EQ(height, kGoldenHeight);

  std::vector<uint32_t> diff(actual.size());
  int64_t total = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    uint32_t d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int delta = std::abs(int((actual[i] >> shift) & 0xFF) - int((golden[i] >> shift) & 0xFF));
      total += delta;
      d |= uint32_t(delta) << shift;
    }
    diff[i] = 0xFFFFFF - d;
  }
  const double mean = double(total) / double(actual.size() * 3);
  std::printf("golden mean difference %.2f of 255\n", mean);
  if (mean > 6.0) {
    const std::string out = ::testing::TempDir();
    write_rgb_png(out + "read_fans_actual.png", kGoldenWidth, kGoldenHeight, actual);
    write_rgb_png(out + "read_fans_diff.png", kGoldenWidth, kGoldenHeight, diff);
    ADD_FAILURE() << "mean difference " << mean << " from " << kGolden << "; actual and diff images in " << out;
  }
}

}  // namespace

namespace {

// Threads share one font and so one glyph cache; every call holds the
// layer's lock, so each thread gets the same widths and the same pixels as
// a lone thread would. Run under ThreadSanitizer by CI.
TEST(FontThreadsTest, ThreadsShareFontsAndGlyphCache) {
  XCloseDisplay(nullptr);
  Display* display = XOpenDisplay(nullptr);
  XFontStruct* font = XLoadQueryFont(display, "helvetica");
  ASSERT_NE(font, nullptr);
  constexpr int kThreads = 4;
  std::vector<Pixmap> pixmaps;
  for (int i = 0; i < kThreads; ++i) pixmaps.push_back(XCreatePixmap(display, 1, 200, 20, 32));
  std::vector<int> widths(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      GC gc = XCreateGC(display, pixmaps[i], 0, nullptr);
      XSetFont(display, gc, font->fid);
      XSetForeground(display, gc, 0xFFFFFF);
      // Each thread walks the characters in its own order, so glyphs enter
      // the cache from every thread.
      for (int round = 0; round < 50; ++round) {
        const char c = static_cast<char>('!' + (round * 7 + i * 13) % 94);
        XDrawString(display, pixmaps[i], gc, 0, 15, &c, 1);
        XTextWidth(font, &c, 1);
      }
      widths[i] = XTextWidth(font, "Read fans", 9);
      XDrawString(display, pixmaps[i], gc, 100, 15, "Read fans", 9);
    });
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard lock(g_mu);
  const DrawableImpl* first = find_drawable(pixmaps[0]);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(widths[i], widths[0]);
    const DrawableImpl* r = find_drawable(pixmaps[i]);
    for (int y = 0; y < 20; ++y) {
      EXPECT_TRUE(std::equal(r->bits + y * 200 + 100, r->bits + y * 200 + 200, first->bits + y * 200 + 100)) << i;
    }
  }
  XCloseDisplay(nullptr);
}

}  // namespace
