#include "foundation/kovra_memorypool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kovra {

namespace {
constexpr size_t cMapThreshold = size_t(2) << 20;  // one huge page
size_t MappedLength(size_t bytes) { return (bytes + cMapThreshold - 1) & ~(cMapThreshold - 1); }
}  // namespace

void* AllocZeroedBlock(size_t bytes) {
  if (bytes < cMapThreshold) {
    void* mem = std::calloc(1, bytes);
    if (!mem) throw std::bad_alloc();
    return mem;
  }
  // Whole huge pages on a huge-page boundary (mapped one larger and
  // trimmed), so that huge pages can cover all of it, not only its inside.
  if (bytes > SIZE_MAX - 2 * cMapThreshold) throw std::bad_alloc();
  const size_t length = MappedLength(bytes);
  void* map = mmap(nullptr, length + cMapThreshold, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = uintptr_t(map), first = (start + cMapThreshold - 1) & ~uintptr_t(cMapThreshold - 1);
  if (first > start) munmap(map, first - start);
  if (start + cMapThreshold > first) munmap(reinterpret_cast<void*>(first + length), start + cMapThreshold - first);
  void* mem = reinterpret_cast<void*>(first);
#ifdef MADV_HUGEPAGE
  madvise(mem, length, MADV_HUGEPAGE);  // a hint only; failure is harmless
#endif
  return mem;
}

void FreeZeroedBlock(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < cMapThreshold)
    std::free(block);
  else
    munmap(block, MappedLength(bytes));
}

void AdviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t first = (uintptr_t(p) + cMapThreshold - 1) & ~uintptr_t(cMapThreshold - 1);
  const uintptr_t last = (uintptr_t(p) + bytes) & ~uintptr_t(cMapThreshold - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // failure is harmless
#else
  (void)p;
  (void)bytes;
#endif
}

void RaiseBigArrayIndex(const char* Method, int64_t index) {
  throw EAssertionFailed(Format("Invalid TBigArray.%s index: %d (kovra_memorypool)", Method, index));
}

}  // namespace kovra
