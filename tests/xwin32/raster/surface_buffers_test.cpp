// Where back buffers come from: from the bound up, a mapping of their own whose
// memory a discard gives back; below it, the heap, which a discard leaves alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "xwin32/raster/surface_buffers.h"

namespace {

TEST(SurfaceBuffers, MappedFromTheBoundUpAndOnlyThoseDiscarded) {
  const struct {
    size_t bytes;
    bool mapped;
  } cases[] = {
      {raster::kMappedBufferBytes - 4, false},
      {raster::kMappedBufferBytes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const size_t pixels = c.bytes / 4;
    const raster::BufferCounts before = raster::buffer_counts();
    uint32_t* buffer = raster::allocate_pixels(c.bytes, false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(raster::buffer_counts().mapped - before.mapped, c.mapped ? 1u : 0u) << "mapped on its own";
    buffer[0] = 0xFF112233u;
    buffer[pixels - 1] = 0xFF445566u;
    raster::discard_pixels(buffer, c.bytes);
    EXPECT_EQ(raster::buffer_counts().discarded - before.discarded, c.mapped ? 1u : 0u) << "memory given back";
    // Given back, the pages read as fresh ones; a heap block keeps what it holds.
    EXPECT_EQ(buffer[0], c.mapped ? 0u : 0xFF112233u);
    EXPECT_EQ(buffer[pixels - 1], c.mapped ? 0u : 0xFF445566u);
    raster::release_pixels(buffer, c.bytes);
  }
}

}  // namespace
