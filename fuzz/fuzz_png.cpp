// nc_write_png_rgb over random sizes, pixel buffers of the right and the wrong
// length, and paths that need parent directories or name a directory. A write
// that reports success must leave a PNG that decodes to exactly the pixels
// given (chunk CRCs, stored deflate blocks, Adler-32); one that reports failure
// must leave no file behind.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "toolkit/png.h"

namespace {

uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Decodes the file as the encoder writes it; false on any deviation.
bool decode(const std::string& png, int width, int height, std::vector<uint8_t>& rgb) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (png.compare(0, 8, kSignature, 8) != 0) return false;
  std::string idat;
  size_t at = 8;
  std::vector<std::string> types;
  while (at + 12 <= png.size()) {
    const uint32_t length = be32(png, at);
    if (length > png.size() - at - 12) return false;
    const std::string type = png.substr(at + 4, 4);
    const auto* body = reinterpret_cast<const uint8_t*>(png.data() + at + 4);
    if (nc_crc32(body, length + 4) != be32(png, at + 8 + length)) return false;
    if (type == "IHDR" && (length != 13 || be32(png, at + 8) != static_cast<uint32_t>(width) ||
                           be32(png, at + 12) != static_cast<uint32_t>(height))) {
      return false;
    }
    if (type == "IDAT") idat = png.substr(at + 8, length);
    types.push_back(type);
    at += 12 + length;
  }
  if (at != png.size() || types != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) return false;
  // zlib header, stored blocks, Adler-32.
  if (idat.size() < 6) return false;
  std::vector<uint8_t> raw;
  size_t pos = 2;
  for (bool final = false; !final;) {
    if (pos + 5 > idat.size()) return false;
    final = idat[pos] & 1;
    const size_t len = static_cast<uint8_t>(idat[pos + 1]) | static_cast<uint8_t>(idat[pos + 2]) << 8;
    const size_t nlen = static_cast<uint8_t>(idat[pos + 3]) | static_cast<uint8_t>(idat[pos + 4]) << 8;
    if ((len ^ 0xFFFF) != nlen || pos + 5 + len > idat.size()) return false;
    raw.insert(raw.end(), idat.begin() + static_cast<ptrdiff_t>(pos + 5), idat.begin() + static_cast<ptrdiff_t>(pos + 5 + len));
    pos += 5 + len;
  }
  if (pos + 4 != idat.size() || nc_adler32(raw.data(), raw.size()) != be32(idat, pos)) return false;
  const size_t row = 1 + 3 * static_cast<size_t>(width);
  if (raw.size() != row * static_cast<size_t>(height)) return false;
  rgb.clear();
  for (int y = 0; y < height; ++y) {
    if (raw[y * row] != 0) return false;
    rgb.insert(rgb.end(), raw.begin() + static_cast<ptrdiff_t>(y * row + 1), raw.begin() + static_cast<ptrdiff_t>((y + 1) * row));
  }
  return true;
}

int dimension(fuzz::Input& in) {
  switch (in.in_range(0, 9)) {
    case 0: return static_cast<int>(in.in_range(INT_MIN, INT_MAX));
    case 1: return static_cast<int>(in.in_range(-3, 0));
    case 2: return static_cast<int>(in.in_range(20000, 40000));  // past one 65535-byte block per row
    default: return static_cast<int>(in.in_range(1, 64));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int width = dimension(in);
  const int height = dimension(in);
  const int64_t pixels = width > 0 && height > 0 ? int64_t{width} * height : 0;
  const int64_t wanted = pixels <= 4'000'000 ? 3 * pixels : 0;
  const int64_t length = wanted + in.in_range(-2, 2) * (in.flag() ? 1 : 3);
  std::vector<uint8_t> rgb(static_cast<size_t>(length > 0 ? length : 0));
  const uint8_t seed = in.byte();
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(seed + i * 7);

  const std::string base = fuzz::scratch_dir();
  fuzz::empty_dir(base);
  static const char* const kPaths[] = {"/shot.png", "/a/b/shot.png", "/dir", "/a/./b//c.png"};
  const std::string path = base + kPaths[in.in_range(0, 3)];
  if (path == base + "/dir") ::mkdir(path.c_str(), 0755);

  std::string error;
  const bool ok = nc_write_png_rgb(path, width, height, rgb, error);
  struct stat st{};
  const bool file_left = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    if (error.empty() || file_left) std::abort();
    return 0;
  }
  if (static_cast<int64_t>(rgb.size()) != wanted || pixels == 0) std::abort();
  std::vector<uint8_t> decoded;
  if (!decode(fuzz::read_file(path), width, height, decoded) || decoded != rgb) std::abort();
  return 0;
}
