// The font-match cache file, which lies in the user's cache folder where
// anything may have written it: its records over arbitrary bytes, after the
// format and environment lines of this process so that the records are
// reached. Nothing may crash or read out of bounds, and a file that is read
// must read back the same once written again.
#include <string_view>

#include "xwin32/font_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  font_cache_reads_body(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
