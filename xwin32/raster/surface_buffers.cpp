#include "xwin32/raster/surface_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace raster {

namespace {

// Rows start on a cache line, which also suits any vector loop over them.
constexpr size_t kAlignment = 64;

// Buffers are made and given up under the layer's lock, but image calls that
// take no lock may give one up too: the counts are atomic.
std::atomic<uint64_t> g_allocated{0};
std::atomic<uint64_t> g_mapped{0};
std::atomic<uint64_t> g_discarded{0};

bool is_mapped(size_t bytes) { return bytes >= kMappedBufferBytes; }

size_t page_rounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

uint32_t* allocate_pixels(size_t bytes, bool zeroed) {
  if (bytes == 0) return nullptr;
  void* memory = nullptr;
  if (is_mapped(bytes)) {
    // Fresh anonymous pages read as zero, so `zeroed` costs nothing here.
    memory = mmap(nullptr, page_rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    g_mapped.fetch_add(1, std::memory_order_relaxed);
  } else if (zeroed) {
    // calloc's alignment is malloc's; a small buffer gains little from more.
    memory = std::calloc(bytes / 4, 4);
  } else {
    memory = std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
  }
  if (memory == nullptr) return nullptr;
  g_allocated.fetch_add(1, std::memory_order_relaxed);
  return static_cast<uint32_t*>(memory);
}

void release_pixels(uint32_t* pixels, size_t bytes) {
  if (pixels == nullptr) return;
  if (is_mapped(bytes)) {
    munmap(pixels, page_rounded(bytes));
  } else {
    std::free(pixels);
  }
}

void discard_pixels(uint32_t* pixels, size_t bytes) {
  if (pixels == nullptr || !is_mapped(bytes)) return;
  // MADV_FREE would be cheaper to write into again, but its pages count as
  // the process's memory until the system runs short.
  if (madvise(pixels, page_rounded(bytes), MADV_DONTNEED) == 0) g_discarded.fetch_add(1, std::memory_order_relaxed);
}

BufferCounts buffer_counts() {
  return BufferCounts{g_allocated.load(std::memory_order_relaxed), g_mapped.load(std::memory_order_relaxed),
                      g_discarded.load(std::memory_order_relaxed)};
}

}  // namespace raster
