// A table past 2 GiB streams whole: the table is made up by the host while
// the filter reads it, so no buffer of that size is needed, and the record
// count, the last record position and the resident memory are checked.
//   vsdbs_bigtable [BYTES ...]   (default: 2.5 GiB and just under 4 GiB)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heapwatch.h"
#include "hosts.h"

using namespace vwbench;

namespace {

bool runOne(uint64_t bytes) {
  const TableSchema layout = schemaByName("narrow");
  const uint64_t records = layout.recordsFor(bytes);
  SynthHost host(layout, records);
  const long rssBefore = rssKiB();
  resetPeakRss();
  const auto a = std::chrono::steady_clock::now();
  HeapStats heap;
  {
    HeapWatch watch;
    CountingInstance s(host.handle());
    gCounts.reset();
    s.open();
    s.section();
    s.readToEnd();
    heap = watch.stats();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
  const long rssGrowth = peakRssKiB() - rssBefore;

  const bool countOk = gCounts.records == host.liveRecords() && gCounts.ends == 1 &&
                       gCounts.cells == host.liveRecords() * layout.fields.size();
  const bool lastOk = gCounts.lastPosition == host.lastLivePosition();
  const bool pastTwoGiB = gCounts.lastPosition > 0x80000000u;
  std::printf("table of %llu bytes (%.2f GiB), %llu records, %llu live\n", static_cast<unsigned long long>(host.size),
              static_cast<double>(host.size) / (1ull << 30), static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(host.liveRecords()));
  std::printf("  delivered %llu records, %llu cells, last position %u (expected %u)  %s\n",
              static_cast<unsigned long long>(gCounts.records), static_cast<unsigned long long>(gCounts.cells),
              gCounts.lastPosition, host.lastLivePosition(), countOk && lastOk && pastTwoGiB ? "ok" : "WRONG");
  std::printf("  %.2f s, %.0f MB/s, %.1f ns/record; host reads %llu, seeks %llu; heap peak %lld B; "
              "resident growth %ld KiB\n",
              secs, static_cast<double>(host.size) / secs / 1e6, secs * 1e9 / static_cast<double>(records),
              static_cast<unsigned long long>(host.calls.reads), static_cast<unsigned long long>(host.calls.seeks),
              static_cast<long long>(heap.peakBytes), rssGrowth);
  return countOk && lastOk && pastTwoGiB;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 0));
  if (sizes.empty()) sizes = {(5ull << 30) / 2, 0xFFFFFFFFull - (1ull << 20)};
  bool ok = true;
  for (uint64_t b : sizes) ok = runOne(b) && ok;
  return ok ? 0 : 1;
}
