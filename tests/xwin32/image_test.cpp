// Client-side images and the transfers to and from back buffers.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "draw_fixture.h"
#include "support/case_names.h"

namespace {

class ImageTest : public DrawTest {
 protected:
  // A 32-bit image over a buffer the test owns; detached before destruction.
  struct Owned {
    std::vector<uint32_t> words;
    XImage* image;
    Owned(int w, int h, int bpl = 0) : words(size_t(std::max(w * h, 1)) * 2, 0) {
      image = XCreateImage(nullptr, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(words.data()), unsigned(w),
                           unsigned(h), 32, bpl);
    }
    ~Owned() {
      image->data = nullptr;
      XDestroyImage(image);
    }
  };
};

struct CreateCase {
  unsigned depth;
  unsigned width;
  int bytes_per_line;
  int bitmap_pad;
  int want_bpl;
  int want_bpp;
  int want_pad;
};

void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << "depth " << c.depth << " width " << c.width << " bytes_per_line " << c.bytes_per_line;
}

class CreateImage : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateImage, FillsTheRecord) {
  const CreateCase& c = GetParam();
  char byte = 0;
  XImage* image = XCreateImage(nullptr, nullptr, c.depth, ZPixmap, 3, &byte, c.width, 2, c.bitmap_pad, c.bytes_per_line);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->bytes_per_line, c.want_bpl);
  EXPECT_EQ(image->bits_per_pixel, c.want_bpp);
  EXPECT_EQ(image->bitmap_pad, c.want_pad);
  EXPECT_EQ(image->width, int(c.width));
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->xoffset, 3);
  EXPECT_EQ(image->format, ZPixmap);
  EXPECT_EQ(image->data, &byte);
  EXPECT_EQ(image->byte_order, LSBFirst);
  EXPECT_EQ(image->bitmap_unit, 32);
  EXPECT_EQ(image->bitmap_bit_order, LSBFirst);
  EXPECT_EQ(image->depth, int(c.depth));
  EXPECT_EQ(image->red_mask, 0xFF0000u);
  EXPECT_EQ(image->green_mask, 0x00FF00u);
  EXPECT_EQ(image->blue_mask, 0x0000FFu);
  EXPECT_EQ(image->obdata, nullptr);
  EXPECT_EQ(image->funcs.get_pixel, nullptr);
  image->data = nullptr;
  EXPECT_EQ(XDestroyImage(image), 1);
}

INSTANTIATE_TEST_SUITE_P(Depths, CreateImage,
                         testing::Values(CreateCase{32, 10, 0, 32, 40, 32, 32}, CreateCase{1, 10, 0, 32, 2, 1, 32},
                                         CreateCase{0, 9, 0, 0, 2, 1, 32}, CreateCase{24, 10, 64, 8, 64, 32, 8},
                                         // A row too long for an int addresses nothing.
                                         CreateCase{32, 0x40000000u, 0, 32, 0, 32, 32}),
                         [](const auto& info) {
                           const CreateCase& c = info.param;
                           return vt_test::fields_name(
                               {{"depth", c.depth}, {"w", c.width}, {"bpl", c.bytes_per_line}, {"pad", c.bitmap_pad}});
                         });

TEST(DestroyImage, ReleasesDataAndRecord) {
  EXPECT_EQ(XDestroyImage(nullptr), 0);
  XImage* owned = XCreateImage(nullptr, nullptr, 32, ZPixmap, 0, static_cast<char*>(std::malloc(16)), 2, 2, 32, 0);
  EXPECT_EQ(XDestroyImage(owned), 1);  // the sanitizer build checks both are freed
  XImage* detached = XCreateImage(nullptr, nullptr, 32, ZPixmap, 0, nullptr, 2, 2, 32, 0);
  EXPECT_EQ(XDestroyImage(detached), 1);
}

TEST_F(ImageTest, PixelAccessorsMaskOnReadAndStoreAllBits) {
  Owned o(3, 2);
  EXPECT_EQ(XPutPixel(o.image, 2, 1, 0xFF123456), 1);
  EXPECT_EQ(o.words[5], 0xFF123456u);
  EXPECT_EQ(XGetPixel(o.image, 2, 1), 0x123456u);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {3, 0}, {0, 2}, {0, -1}, {INT_MAX, INT_MAX}}) {
    EXPECT_EQ(XPutPixel(o.image, x, y, 1), 0);
    EXPECT_EQ(XGetPixel(o.image, x, y), 0u);
  }
  EXPECT_EQ(XGetPixel(nullptr, 0, 0), 0u);
  EXPECT_EQ(XPutPixel(nullptr, 0, 0, 1), 0);
}

TEST_F(ImageTest, RowsShorterThanTheWidthNeverReachTheNextRow) {
  Owned o(4, 2, 8);  // room for two pixels a row
  EXPECT_EQ(XPutPixel(o.image, 1, 0, 7), 1);
  EXPECT_EQ(XPutPixel(o.image, 2, 0, 7), 0);
  EXPECT_EQ(XPutPixel(o.image, 3, 1, 7), 0);
  EXPECT_EQ(o.words[2], 0u);
  o.words[2] = 0x42;  // row 1, pixel 0
  EXPECT_EQ(XGetPixel(o.image, 2, 0), 0u);
  Owned negative(4, 2, -16);
  EXPECT_EQ(XPutPixel(negative.image, 0, 1, 7), 0);
}

TEST_F(ImageTest, OneBitPixelsAreBitsLeastSignificantFirst) {
  unsigned char bytes[4] = {};
  XImage* image = XCreateImage(nullptr, nullptr, 1, XYBitmap, 0, reinterpret_cast<char*>(bytes), 10, 2, 8, 0);
  EXPECT_EQ(XPutPixel(image, 9, 1, 5), 1);
  EXPECT_EQ(XPutPixel(image, 0, 0, 1), 1);
  EXPECT_EQ(bytes[3], 0x02);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(XGetPixel(image, 9, 1), 1u);
  EXPECT_EQ(XPutPixel(image, 9, 1, 0), 1);
  EXPECT_EQ(bytes[3], 0x00);

  // Put into the buffer, the bits become the words 0 and 1.
  bytes[0] = 0x05;
  EXPECT_EQ(XPutImage(d, pix, nullptr, image, 0, 0, 4, 4, 4, 1), 1);
  EXPECT_EQ(at(4, 4), 1u);
  EXPECT_EQ(at(5, 4), 0u);
  EXPECT_EQ(at(6, 4), 1u);
  EXPECT_EQ(at(7, 4), 0u);
  image->data = nullptr;
  XDestroyImage(image);
}

TEST_F(ImageTest, GetImageOutsideTheBufferIsBlack) {
  record(pix).bits[0] = 0x010101;
  record(pix).bits[1] = 0x020202;
  record(pix).bits[kW] = 0x030303;
  record(pix).bits[kW + 1] = 0x040404;
  XImage* image = XGetImage(d, pix, -2, -2, 4, 4, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t want = x < 2 || y < 2 ? 0 : record(pix).bits[(y - 2) * kW + (x - 2)];
      EXPECT_EQ(XGetPixel(image, x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(image->bytes_per_line, 16);
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(image->bits_per_pixel, 32);
  EXPECT_EQ(image->xoffset, 0);
  EXPECT_EQ(image->format, ZPixmap);
  XDestroyImage(image);

  XImage* right = XGetImage(d, pix, kW - 1, kH - 1, 3, 2, AllPlanes, ZPixmap);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(XGetPixel(right, 0, 0), kWhite);
  EXPECT_EQ(XGetPixel(right, 1, 0), 0u);
  EXPECT_EQ(XGetPixel(right, 0, 1), 0u);
  XDestroyImage(right);
}

TEST_F(ImageTest, GetImageFailsWithoutPixelsOrMemory) {
  const Pixmap freed = XCreatePixmap(d, 1, 2, 2, 32);
  XFreePixmap(d, freed);
  EXPECT_EQ(XGetImage(d, freed, 0, 0, 1, 1, AllPlanes, ZPixmap), nullptr);
  EXPECT_EQ(XGetImage(d, 999, 0, 0, 1, 1, AllPlanes, ZPixmap), nullptr);
  EXPECT_EQ(XGetImage(d, pix, 0, 0, UINT_MAX, 1, AllPlanes, ZPixmap), nullptr);
  EXPECT_EQ(XGetImage(d, pix, INT_MIN, INT_MIN, 0x1FFFFFFF, UINT_MAX, AllPlanes, ZPixmap), nullptr);
  EXPECT_EQ(XGetImage(d, pix, 0, 0, 0x10000, 0x10000, AllPlanes, ZPixmap), nullptr) << "16 GiB";
  XImage* empty = XGetImage(d, pix, INT_MAX, INT_MIN, 0, 0, AllPlanes, ZPixmap);
  ASSERT_NE(empty, nullptr);
  XDestroyImage(empty);
}

TEST_F(ImageTest, PutImageWithoutClipWritesMaskedWordsInsideTheBuffer) {
  Owned o(3, 3);
  for (int i = 0; i < 9; ++i) o.words[size_t(i)] = 0xAA000000u | uint32_t(i + 1);
  EXPECT_EQ(XPutImage(d, pix, nullptr, o.image, 0, 0, -1, -1, 3, 3), 1);
  EXPECT_EQ(at(0, 0), 5u);
  EXPECT_EQ(at(1, 0), 6u);
  EXPECT_EQ(at(1, 1), 9u);
  EXPECT_EQ(at(2, 0), kWhite);
  // A GC's function does not apply.
  XSetFunction(d, gc, GXxor);
  EXPECT_EQ(XPutImage(d, pix, gc, o.image, 1, 1, 10, 10, 4, 4), 1);
  EXPECT_EQ(at(10, 10), 5u);
  EXPECT_EQ(at(12, 10), 0u) << "source beyond the image reads as 0";
  EXPECT_EQ(at(13, 13), 0u);
  EXPECT_EQ(at(14, 10), kWhite);
}

TEST_F(ImageTest, PutImageWithClipRectanglesChangesOnlyInsideThem) {
  Owned o(6, 6);
  std::fill(o.words.begin(), o.words.end(), 0xFF0000u);
  XRectangle r[2] = {{0, 0, 2, 1}, {3, 2, 1, 2}};
  XSetClipRectangles(d, gc, 1, 1, r, 2, Unsorted);
  EXPECT_EQ(XPutImage(d, pix, gc, o.image, 0, 0, 0, 0, 6, 6), 1);
  EXPECT_EQ(picture().substr(0, 6 * (kW + 1)), art({"........................",
                                                    ".rr.....................",
                                                    "........................",
                                                    "....r...................",
                                                    "....r...................",
                                                    "........................"}));
  XSetClipRectangles(d, gc, 0, 0, nullptr, 0, Unsorted);
  clear(kWhite);
  EXPECT_EQ(XPutImage(d, pix, gc, o.image, 0, 0, 0, 0, 6, 6), 1);
  EXPECT_EQ(inked(), 0);
}

TEST_F(ImageTest, PutImageRefusesMissingPieces) {
  Owned o(2, 2);
  EXPECT_EQ(XPutImage(d, 999, nullptr, o.image, 0, 0, 0, 0, 2, 2), 0);
  EXPECT_EQ(XPutImage(d, pix, nullptr, nullptr, 0, 0, 0, 0, 2, 2), 0);
  char* data = o.image->data;
  o.image->data = nullptr;
  EXPECT_EQ(XPutImage(d, pix, nullptr, o.image, 0, 0, 0, 0, 2, 2), 0);
  o.image->data = data;
  EXPECT_EQ(XPutImage(d, pix, nullptr, o.image, 0, 0, 100, 100, 2, 2), 1) << "attempted, nothing visible";
}

TEST_F(ImageTest, PutImageWithExtremeArgumentsStaysInside) {
  Owned o(3, 3, 4);
  XRectangle r{INT16_MIN, INT16_MIN, UINT16_MAX, UINT16_MAX};
  for (GC g : {GC(nullptr), gc}) {
    for (auto [sx, dx] : std::vector<std::pair<int, int>>{{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {-5, -5}, {0, 0}}) {
      EXPECT_EQ(XPutImage(d, pix, g, o.image, sx, sx, dx, dx, UINT_MAX, UINT_MAX), 1);
      EXPECT_EQ(XPutImage(d, pix, g, o.image, sx, dx, dx, sx, UINT_MAX, 3), 1);
    }
    XSetClipRectangles(d, gc, 0, 0, &r, 1, Unsorted);
  }
}

TEST_F(ImageTest, RoundTripThroughGetAndPut) {
  XSetForeground(d, gc, 0x336699);
  XFillArc(d, pix, gc, 2, 2, 12, 10, 0, 23040);
  const std::vector<uint32_t> before(record(pix).bits, record(pix).bits + kW * kH);
  XImage* image = XGetImage(d, pix, 0, 0, kW, kH, AllPlanes, ZPixmap);
  clear(kWhite);
  EXPECT_EQ(XPutImage(d, pix, nullptr, image, 0, 0, 0, 0, kW, kH), 1);
  EXPECT_EQ(std::vector<uint32_t>(record(pix).bits, record(pix).bits + kW * kH), before);
  XDestroyImage(image);
}

}  // namespace
