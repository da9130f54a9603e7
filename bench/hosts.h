// Lean hosts for measuring the filter: block files over memory, over a
// table made up on the fly, and over a file; callbacks that only count.
// Nothing here logs or allocates per call, so that what is measured is the
// filter and not its host.
#ifndef VWBENCH_HOSTS_H
#define VWBENCH_HOSTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "routines.h"
#include "tablegen.h"
#include "vsdbs.h"

namespace vwbench {

// What the counting callbacks saw.  One instance at a time is driven, so
// the counts are plain globals; the user words carry nothing.
struct Counts {
  uint64_t cells = 0;
  uint64_t records = 0;   // kind-5 breaks
  uint64_t ends = 0;      // kind-2 breaks
  uint32_t lastPosition = 0;
  uint32_t stopEvery = 0;  // answer 1 after every n-th record; 0: never stop
  uint32_t sinceStop = 0;
  void reset() { *this = Counts{}; }
  explicit Counts(uint32_t every = 0) : stopEvery(every) {}
};
extern Counts gCounts;

// Host calls, counted by every block file below.
struct HostCalls {
  uint64_t reads = 0, seeks = 0, tells = 0;
};

// A table held in memory.  `head`, when set, stands in for the first bytes
// of `data`: one buffer can then serve as tables of fewer records with a
// header that says so.
struct MemHost {
  VwBlockOps ops;  // first: the handle points here
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  uint32_t position = 0;
  const uint8_t *head = nullptr;
  uint32_t headSize = 0;
  HostCalls calls;

  MemHost(const uint8_t *bytes, uint32_t n);
  VwBlockFile handle() { return &ops; }
};

// A table of `records` records made up while it is read: record i is record
// i % period of a block made once, so any size up to 4 GiB costs no more
// memory than the block.
struct SynthHost {
  VwBlockOps ops;  // first
  TableSchema layout;
  uint64_t records = 0;
  uint32_t period = 0;
  std::vector<uint8_t> head;   // header and descriptors
  std::vector<uint8_t> block;  // `period` records, then their first bytes again
  uint64_t blockBytes = 0;
  uint64_t size = 0;           // header, records, end marker
  uint64_t position = 0;
  HostCalls calls;

  SynthHost(const TableSchema &s, uint64_t recordCount, uint32_t recordsPerBlock = 4096);
  VwBlockFile handle() { return &ops; }
  // Live records among the first n, by the block's deletion pattern.
  uint64_t liveRecords() const;
  uint32_t lastLivePosition() const;  // 0 when there is none
  std::vector<uint32_t> livePerBlockPrefix;  // live records among the block's first i
};

// A file read with read(2), through a host-side buffer of `bufferSize`
// bytes (0: every block read goes to the kernel as asked).
struct FileHost {
  VwBlockOps ops;  // first
  int fd = -1;
  uint64_t fileSize = 0;
  uint64_t position = 0;      // where the block file stands
  std::vector<uint8_t> buffer;
  uint64_t bufferPos = 0;     // file offset of buffer[0]
  uint32_t bufferFill = 0;
  HostCalls calls;

  FileHost(int descriptor, uint32_t bufferSize);
  VwBlockFile handle() { return &ops; }
};

// A file mapped read-only, for a MemHost to serve: the host's reads are
// then copies out of the page cache, and no system call is made while the
// table flows (its pages come in by faults, which beat populating the whole
// mapping up front).
struct MappedFile {
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  explicit MappedFile(int descriptor);  // data stays null when the file cannot be mapped
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
};

// The filter as a host drives it, through the routine table.
using vwtest::routines;

// One instance on one block file, with the counting callbacks.
struct CountingInstance {
  VwDbsProc *proc = nullptr;
  VwCharFile *reader = nullptr;
  VwOpenInfo info{};

  explicit CountingInstance(VwBlockFile file);  // alloc, local up, counting callbacks
  ~CountingInstance();
  CountingInstance(const CountingInstance &) = delete;
  CountingInstance &operator=(const CountingInstance &) = delete;
  int32_t open() { return routines().streamOpen(reader, VW_TYPE_DBASE3, 0, &info, proc); }
  int32_t section() { return routines().streamSection(reader, proc); }
  // Reads until the end break; the number of VwStreamRead calls.
  uint64_t readToEnd();
};

// Registers the counting callbacks on an instance.
void registerCounting(VwDbsProc *proc);

// Resident memory of this process, in KiB: now and its peak since the last
// resetPeakRss() (or the start).
long rssKiB();
long peakRssKiB();
void resetPeakRss();

}  // namespace vwbench

#endif  // VWBENCH_HOSTS_H
