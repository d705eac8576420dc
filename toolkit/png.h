// A minimal PNG encoder: 8-bit RGB, no filtering, stored (uncompressed)
// deflate blocks in a single IDAT chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The PNG/zlib CRC-32 and Adler-32. Both continue from a previous result, so
// pieces can be checksummed one after another (start from the defaults).
uint32_t nc_crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t nc_adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

// The zlib stream of `raw` in stored blocks of at most 65535 bytes, the last
// one marked final, followed by the Adler-32 of `raw`.
std::vector<uint8_t> nc_zlib_stored(const std::vector<uint8_t>& raw);

// Writes a width x height image of row-major R, G, B bytes to `path`, creating
// its parent directories. False with `error` when nothing complete was
// written; a partly written regular file is removed.
bool nc_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                      std::string& error);
