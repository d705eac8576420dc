/*
 * Writes RGB pixels as a PNG with uncompressed data, building the whole file in memory before the
 * path is opened. nc_write_png_rgb checks the sizes, puts a filter byte before each row, wraps the
 * rows with nc_zlib_stored and frames the parts with put_chunk. The checksum functions take a
 * running value, so a sum can continue over several buffers.
 */
#include "toolkit/png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "toolkit/csv_logger.h"

// The value is inverted on entry and again on return, so a result can be passed back in to
// continue the sum.
uint32_t nc_crc32(const uint8_t* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives an all-ones mask when the low bit is set and 0 otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// From a start value of 1, the single byte 97 makes both sums 98, giving 0x00620062. The modulus
// keeps each sum within its 16 bits.
uint32_t nc_adler32(const uint8_t* data, size_t size, uint32_t adler) {
  constexpr uint32_t kMod = 65521;
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % kMod;
    b = (b + a) % kMod;
  }
  return (b << 16) | a;
}

namespace {

constexpr size_t kStoredBlockMax = 65535;
// A chunk's length field is a 31-bit number.
constexpr uint64_t kChunkDataMax = 0x7FFFFFFF;

void put_u32_be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put_u32_be(out, static_cast<uint32_t>(data.size()));
  const uint8_t* type_bytes = reinterpret_cast<const uint8_t*>(type);
  out.insert(out.end(), type_bytes, type_bytes + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, so the sum over the type is carried on
  // into the data.
  put_u32_be(out, nc_crc32(data.data(), data.size(), nc_crc32(type_bytes, 4)));
}

// Must agree with what nc_zlib_stored emits: 2 header bytes, 5 per block, the data and a 4-byte
// checksum. 70000 bytes need 2 blocks and give 70016.
uint64_t stored_stream_size(uint64_t raw_size) {
  const uint64_t blocks = raw_size == 0 ? 1 : (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
  return 2 + blocks * 5 + raw_size + 4;
}

// Writes all of `bytes`, riding over short writes and interrupted calls.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> nc_zlib_stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  out.reserve(stored_stream_size(raw.size()));
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // fastest level, no dictionary; 0x7801 is a multiple of 31
  size_t pos = 0;
  // The body runs at least once, so empty input still yields the final block a stream needs.
  do {
    const size_t len = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + len == raw.size();
    out.push_back(last ? 1 : 0);
    // The length goes low byte first, followed by its complement: 10 is stored as 0A 00 F5 FF.
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(~len));
    out.push_back(static_cast<uint8_t>(~len >> 8));
    out.insert(out.end(), raw.begin() + static_cast<ptrdiff_t>(pos), raw.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  put_u32_be(out, nc_adler32(raw.data(), raw.size()));
  return out;
}

bool nc_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                      std::string& error) {
  const std::string failed = "cannot write screenshot " + path;
  if (width < 1 || height < 1) {
    error = failed + ": the image has no pixels";
    return false;
  }
  const uint64_t row_bytes = 3 * static_cast<uint64_t>(width);
  // Even two int sides at their maximum, times 3, stay within 64 unsigned bits, so the product
  // cannot wrap.
  if (rgb.size() != row_bytes * static_cast<uint64_t>(height)) {
    error = failed + ": the pixel data does not match " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  const uint64_t raw_size = (1 + row_bytes) * static_cast<uint64_t>(height);
  // Checked before anything is built, so that put_chunk can narrow the data size to 32 bits
  // without loss.
  if (stored_stream_size(raw_size) > kChunkDataMax) {
    error = failed + ": the image is too large";
    return false;
  }

  std::vector<uint8_t> raw;
  raw.reserve(raw_size);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type: none
    const auto row = rgb.begin() + static_cast<ptrdiff_t>(row_bytes * static_cast<uint64_t>(y));
    raw.insert(raw.end(), row, row + static_cast<ptrdiff_t>(row_bytes));
  }

  std::vector<uint8_t> ihdr;
  put_u32_be(ihdr, static_cast<uint32_t>(width));
  put_u32_be(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, no filter, no interlace

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Signature 8, IHDR 25 (13 data bytes plus 12 of framing), 12 of framing around the IDAT stream,
  // and an empty IEND of 12.
  file.reserve(8 + 25 + 12 + stored_stream_size(raw_size) + 12);
  put_chunk(file, "IHDR", ihdr);
  put_chunk(file, "IDAT", nc_zlib_stored(raw));
  put_chunk(file, "IEND", {});

  nc_make_parent_dirs(path);
  // O_NONBLOCK only for the open: a FIFO that nobody reads would block it for ever, and the
  // capture holds the display lock meanwhile. The writes themselves block as usual.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = failed + ": " + std::strerror(errno);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st{};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool ok = write_all(fd, file);
  // Saved at once, because close and unlink may overwrite errno before the message is built.
  int saved_errno = errno;
  // close can report a write error that came late, so success is decided only after it.
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok) return true;
  // A truncated PNG must not be left looking like a screenshot. Only a
  // regular file is ours to remove: the path may name a device.
  if (regular) ::unlink(path.c_str());
  error = failed + ": " + std::strerror(saved_errno);
  return false;
}
