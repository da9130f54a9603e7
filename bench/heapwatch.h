// Heap use while a stretch of code runs: every malloc and free of the
// process passes through here (the bench executable interposes them), and
// is counted while a HeapWatch is alive.  The filter allocates with malloc
// and operator new, which ends in malloc, so both are seen.
#ifndef VWBENCH_HEAPWATCH_H
#define VWBENCH_HEAPWATCH_H

#include <cstdint>

namespace vwbench {

struct HeapStats {
  uint64_t allocations = 0;
  int64_t liveBytes = 0;  // bytes allocated in the watch and not freed yet
  int64_t peakBytes = 0;
};

class HeapWatch {
 public:
  HeapWatch();
  ~HeapWatch();
  HeapStats stats() const;
};

}  // namespace vwbench

#endif  // VWBENCH_HEAPWATCH_H
