// Where the memory of every back buffer comes from, and the counts that let
// tests see when a buffer is made.
//
// A buffer of kMappedBufferBytes or more (any window's, the root's, a saved
// scene's) is mapped from the kernel on its own and unmapped when it is given
// up, so that memory given up is memory given back at once. From malloc, such a
// block would stay in the process once glibc has raised its mmap threshold
// after the first large free, and each freed window-sized block would leave a
// hole that the next one does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// glibc's own starting threshold: below it, blocks are small enough that a
// page of rounding per buffer would cost more than the heap keeps.
inline constexpr size_t kMappedBufferBytes = size_t{128} << 10;

// A buffer of `bytes` (a positive multiple of 4), aligned to 64 bytes, its
// contents all zero when `zeroed` and undefined otherwise; null when the memory
// cannot be had. A mapped buffer's untouched pages cost no memory.
uint32_t* allocate_pixels(size_t bytes, bool zeroed);
// Gives back a buffer of allocate_pixels, with the byte count it was made
// with. Null does nothing.
void release_pixels(uint32_t* pixels, size_t bytes);
// Gives the memory of a mapped buffer back to the system while its addresses
// stay valid: it then reads as zero, and pages come back as they are written.
// A buffer below kMappedBufferBytes is left as it is.
void discard_pixels(uint32_t* pixels, size_t bytes);

// What allocate_pixels has handed out since the process started. Tests compare
// two readings; the counts only grow.
struct BufferCounts {
  uint64_t allocated = 0;  // buffers of any size
  uint64_t mapped = 0;     // of those, the ones mapped on their own
  uint64_t discarded = 0;  // discard_pixels calls that gave memory back
};
BufferCounts buffer_counts();

}  // namespace raster
