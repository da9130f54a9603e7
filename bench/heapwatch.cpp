/*
 * Forwards the process's malloc and free to glibc and, while a HeapWatch lives, adds usable block
 * sizes to shared totals; only one watch may run at a time.
 */
#include "heapwatch.h"

#include <malloc.h>

#include <cstddef>

extern "C" void *__libc_malloc(size_t);
extern "C" void __libc_free(void *);

namespace {
// Plain globals: malloc is called before any constructor runs.
bool gWatching = false;
vwbench::HeapStats gStats;
}  // namespace

extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  if (gWatching && p != nullptr) {
    ++gStats.allocations;
    gStats.liveBytes += static_cast<int64_t>(malloc_usable_size(p));
    if (gStats.liveBytes > gStats.peakBytes) gStats.peakBytes = gStats.liveBytes;
  }
  return p;
}

extern "C" void free(void *p) {
  // The size is taken before release. Blocks from before the watch subtract too, so liveBytes can
  // go negative.
  if (gWatching && p != nullptr) gStats.liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
  __libc_free(p);
}

namespace vwbench {

HeapWatch::HeapWatch() {
  gStats = HeapStats{};
  gWatching = true;
}
HeapWatch::~HeapWatch() { gWatching = false; }
HeapStats HeapWatch::stats() const { return gStats; }

}  // namespace vwbench
