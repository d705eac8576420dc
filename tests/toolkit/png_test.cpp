#include "toolkit/png.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "support/test_support.h"
#include "png_reader.h"

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> random_pixels(int width, int height, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (auto& b : rgb) b = static_cast<uint8_t>(gen());
  return rgb;
}

TEST(Checksums, KnownVectors) {
  struct Case {
    std::string text;
    uint32_t crc;
    uint32_t adler;
  };
  const Case cases[] = {
      {"", 0x00000000, 0x00000001},
      {"a", 0xE8B7BE43, 0x00620062},
      {"123456789", 0xCBF43926, 0x091E01DE},
      {"Wikipedia", 0xADAAC02E, 0x11E60398},
      {std::string(100000, '\xFF'), 0x68C6CEC4, 0x149A302C},  // wraps both Adler sums many times
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12));
    const auto b = bytes_of(c.text);
    EXPECT_EQ(nc_crc32(b.data(), b.size()), c.crc);
    EXPECT_EQ(nc_adler32(b.data(), b.size()), c.adler);
    // Continuing from a piece gives the checksum of the whole.
    const size_t cut = b.size() / 3;
    EXPECT_EQ(nc_crc32(b.data() + cut, b.size() - cut, nc_crc32(b.data(), cut)), c.crc);
    EXPECT_EQ(nc_adler32(b.data() + cut, b.size() - cut, nc_adler32(b.data(), cut)), c.adler);
  }
}

TEST(ZlibStored, OneRedPixel) {
  const std::vector<uint8_t> raw = {0x00, 0xFF, 0x00, 0x00};
  const std::vector<uint8_t> expected = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
                                         0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00};
  EXPECT_EQ(nc_zlib_stored(raw), expected);
}

TEST(ZlibStored, BlocksOf65535WithOnlyTheLastFinal) {
  struct Case {
    size_t raw_size;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {1, {1}},
      {65535, {65535}},
      {65536, {65535, 1}},
      {131070, {65535, 65535}},
      {131071, {65535, 65535, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_size);
    std::vector<uint8_t> raw(c.raw_size);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto z = nc_zlib_stored(raw);
    ASSERT_EQ(z.size(), 2 + 5 * c.blocks.size() + c.raw_size + 4);
    size_t at = 2, copied = 0;
    for (size_t k = 0; k < c.blocks.size(); ++k) {
      const size_t len = c.blocks[k];
      EXPECT_EQ(z[at], k + 1 == c.blocks.size() ? 1 : 0) << "block " << k;
      EXPECT_EQ(z[at + 1] | z[at + 2] << 8, len);
      EXPECT_EQ(z[at + 3] | z[at + 4] << 8, 0xFFFF ^ len);
      EXPECT_TRUE(std::equal(raw.begin() + copied, raw.begin() + copied + len, z.begin() + at + 5));
      at += 5 + len;
      copied += len;
    }
    EXPECT_EQ(be32(z, at), nc_adler32(raw.data(), raw.size()));
  }
}

class PngFileTest : public ::testing::Test {
 protected:
  vt_test::TempDir dir;
  std::string error;
};

TEST_F(PngFileTest, LayoutOfA760x560Image) {
  const std::string path = dir.file("w.png");
  ASSERT_TRUE(nc_write_png_rgb(path, 760, 560, std::vector<uint8_t>(760 * 560 * 3, 0x40), error)) << error;
  const auto png = bytes_of(vt_test::read_file(path));
  const std::vector<uint8_t> signature_and_ihdr = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                                   'I',  'H',  'D',  'R',  0x00, 0x00, 0x02, 0xF8, 0x00,
                                                   0x00, 0x02, 0x30, 0x08, 0x02, 0x00, 0x00, 0x00};
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 29), signature_and_ihdr);
  // 560 rows of 2281 bytes: 19 full stored blocks and one partial.
  const size_t raw = 560 * 2281;
  const size_t stream = 2 + 20 * 5 + raw + 4;
  EXPECT_EQ(be32(png, 33), stream);
  EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
  ASSERT_EQ(png.size(), 33 + 12 + stream + 12);
  const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);
}

TEST_F(PngFileTest, IndependentDecoderSeesTheSamePixels) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {
      {1, 1},
      {428, 51},   // raw data of exactly 65535 bytes: one final block
      {85, 256},   // 65536 bytes: a full block and a final one of 1 byte
      {760, 560},  // the window's default size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const uint32_t seed = static_cast<uint32_t>(c.width * 1000 + c.height);
    const auto rgb = random_pixels(c.width, c.height, seed);
    const std::string path = dir.file("r.png");
    ASSERT_TRUE(nc_write_png_rgb(path, c.width, c.height, rgb, error)) << error;
    const DecodedPng d = decode_png_independently(dir, path);
    ASSERT_EQ(d.status, 0) << d.summary;
    EXPECT_EQ(d.summary, std::to_string(c.width) + " " + std::to_string(c.height) + " 8 2 0 0 0\n");
    EXPECT_TRUE(d.rgb == rgb) << "pixels differ (seed " << seed << ")";
    auto check = vt_test::run_process({"pngcheck", "-q", path});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST_F(PngFileTest, DecoderCatchesACorruptedFile) {
  // Guards the check above: a flipped pixel byte must fail the IDAT CRC.
  const std::string path = dir.file("bad.png");
  ASSERT_TRUE(nc_write_png_rgb(path, 4, 4, random_pixels(4, 4, 7), error)) << error;
  std::string png = vt_test::read_file(path);
  png[50] ^= 0x10;
  vt_test::write_file(path, png);
  const DecodedPng d = decode_png_independently(dir, path);
  EXPECT_NE(d.status, 0);
  EXPECT_NE(d.summary.find("bad CRC in IDAT"), std::string::npos) << d.summary;
}

TEST_F(PngFileTest, ExistingFileIsReplacedWhole) {
  const std::string path = dir.file("old.png");
  vt_test::write_file(path, std::string(100000, 'z'));
  ASSERT_TRUE(nc_write_png_rgb(path, 2, 1, {1, 2, 3, 4, 5, 6}, error)) << error;
  EXPECT_EQ(vt_test::read_file(path).size(), 33u + 12 + (2 + 5 + 7 + 4) + 12);
  EXPECT_EQ(decode_png_independently(dir, path).rgb, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(PngFileTest, MissingParentDirectoriesAreCreated) {
  const std::string path = dir.file("shots/run1/w.png");
  ASSERT_TRUE(nc_write_png_rgb(path, 1, 1, {255, 0, 0}, error)) << error;
  EXPECT_EQ(decode_png_independently(dir, path).rgb, (std::vector<uint8_t>{255, 0, 0}));
}

TEST_F(PngFileTest, UncreatableFileGivesThePathAndTheReason) {
  vt_test::write_file(dir.file("plainfile"), "x");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.file("plainfile/w.png"), "Not a directory"},
      {dir.path(), "Is a directory"},
      {"/proc/self/w.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(nc_write_png_rgb(c.path, 1, 1, {255, 0, 0}, error));
    EXPECT_EQ(error, "cannot write screenshot " + c.path + ": " + c.reason);
  }
}

TEST_F(PngFileTest, FullDeviceIsAFailureAndTheDeviceStays) {
  struct stat before{};
  ASSERT_EQ(stat("/dev/full", &before), 0);
  EXPECT_FALSE(nc_write_png_rgb("/dev/full", 760, 560, std::vector<uint8_t>(760 * 560 * 3), error));
  EXPECT_EQ(error, "cannot write screenshot /dev/full: No space left on device");
  struct stat after{};
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST_F(PngFileTest, WriteFailureRemovesThePartialFile) {
  // A file-size limit makes the write fail part way through a regular file.
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string path = dir.file("partial.png");
  const bool ok = nc_write_png_rgb(path, 100, 100, random_pixels(100, 100, 3), error);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write screenshot " + path + ": File too large");
  EXPECT_FALSE(exists(path));
}

TEST_F(PngFileTest, ImagesWithoutMatchingPixelsAreRefusedBeforeAnyFile) {
  struct Case {
    int width, height;
    size_t bytes;
  };
  const Case cases[] = {{0, 10, 0}, {10, 0, 0}, {-1, 5, 15}, {2, 2, 11}, {2, 2, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string path = dir.file("none/x.png");
    EXPECT_FALSE(nc_write_png_rgb(path, c.width, c.height, std::vector<uint8_t>(c.bytes), error));
    EXPECT_EQ(error.rfind("cannot write screenshot " + path + ": ", 0), 0u) << error;
    EXPECT_FALSE(exists(dir.file("none")));
  }
}

}  // namespace
