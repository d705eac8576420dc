// Reads PNG files back for the tests with a decoder that shares nothing with
// ours: python3's zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

struct DecodedPng {
  int status = -1;          // 0 when the file passed every check
  std::string summary;      // "width height depth colour compression filter interlace\n", or the complaint
  std::vector<uint8_t> rgb; // the pixels, R G B row by row
};

// Checks every chunk's CRC, the chunk order IHDR IDAT IEND, the zlib stream
// (inflate with its Adler-32 check) and the filter bytes. `scratch` holds a
// temporary file.
DecodedPng decode_png_independently(const vt_test::TempDir& scratch, const std::string& png);

std::vector<uint8_t> bytes_of(const std::string& s);
