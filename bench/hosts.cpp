/*
 * Feeds a table to the filter from memory, from a made-up repeating block or from a file, and
 * counts what comes out. Each host's functions turn the handle back into the host, keep a position
 * and tally the calls. CountingInstance sets the filter up over such a handle with callbacks that
 * add to the shared gCounts, so a pass resets gCounts, opens, starts the section and calls
 * readToEnd. The rest maps files and reads memory use from /proc.
 */
#include "hosts.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_routines.h"

namespace vwbench {

Counts gCounts;

namespace {

int32_t countCell(const char *, uint32_t, uint32_t) {
  ++gCounts.cells;
  return 0;
}

// Kinds other than a record break count as ends. Returning 1 stops the filter after this record:
// with stopEvery 3, records 3, 6 and 9 stop it, and sinceStop starts again from 0 each time.
int32_t countBreak(int32_t kind, uint32_t position, uint32_t, uint32_t) {
  if (kind != VW_BREAK_RECORD) {
    ++gCounts.ends;
    return 0;
  }
  ++gCounts.records;
  gCounts.lastPosition = position;
  if (gCounts.stopEvery != 0 && ++gCounts.sinceStop >= gCounts.stopEvery) {
    gCounts.sinceStop = 0;
    return 1;
  }
  return 0;
}

int32_t ignoreColumn(const VwColumnInfo *, uint32_t, uint32_t) { return 0; }
int32_t ignorePlain(uint32_t, uint32_t) { return 0; }
int32_t ignoreKind(int32_t, uint32_t, uint32_t) { return 0; }

template <class Host>
Host *self(VwBlockFile bf) {
  return reinterpret_cast<Host *>(bf);  // ops is the first member
}

int32_t closeNothing(VwBlockFile) { return 0; }
int32_t openNothing(VwBlockFile *, int32_t, const void *, int32_t) { return 1; }

// ---- memory ----
int32_t memRead(VwBlockFile bf, void *dst, uint32_t want, uint32_t *count) {
  MemHost *h = self<MemHost>(bf);
  ++h->calls.reads;
  uint32_t n = h->position < h->size ? h->size - h->position : 0;
  if (n > want) n = want;
  auto *out = static_cast<uint8_t *>(dst);
  uint32_t done = 0;
  // A separate header covers the start of data, so one large table can serve as a shorter one.
  // With headSize 100, a read of 2048 bytes at 0 takes 100 from head and 1948 from data + 100.
  if (h->position < h->headSize) {
    done = h->headSize - h->position < n ? h->headSize - h->position : n;
    std::memcpy(out, h->head + h->position, done);
  }
  std::memcpy(out + done, h->data + h->position + done, n - done);
  // The bytes a few reads on are asked for now, so that a copy does not
  // wait for memory (and for the page's translation) at every page.
  constexpr uint32_t kAhead = 8192;
  if (h->position + n + kAhead + 2048 <= h->size)
    for (uint32_t line = 0; line < 2048; line += 64) __builtin_prefetch(h->data + h->position + n + kAhead + line);
  h->position += n;
  *count = n;
  return 0;
}
int32_t memSeek(VwBlockFile bf, int32_t origin, uint32_t offset) {
  MemHost *h = self<MemHost>(bf);
  ++h->calls.seeks;
  h->position = origin == VW_SEEK_END ? h->size + offset : offset;
  return 0;
}
int32_t memTell(VwBlockFile bf, uint32_t *position) {
  MemHost *h = self<MemHost>(bf);
  ++h->calls.tells;
  *position = h->position;
  return 0;
}

// ---- made up ----
int32_t synthRead(VwBlockFile bf, void *dst, uint32_t want, uint32_t *count) {
  SynthHost *h = self<SynthHost>(bf);
  ++h->calls.reads;
  uint64_t n = h->position < h->size ? h->size - h->position : 0;
  if (n > want) n = want;
  auto *out = static_cast<uint8_t *>(dst);
  uint64_t pos = h->position;
  const uint64_t end = pos + n;
  const uint64_t recordsEnd = h->size - 1;
  // A read may cross from header to records to the end marker, which is the last byte; each turn
  // copies from one of them.
  while (pos < end) {
    if (pos < h->head.size()) {
      const uint64_t k = std::min<uint64_t>(h->head.size() - pos, end - pos);
      std::memcpy(out, h->head.data() + pos, k);
      out += k;
      pos += k;
    } else if (pos < recordsEnd) {
      // The block holds its first bytes again after itself, so up to a
      // window's worth can be copied from any offset in one piece.
      const uint64_t at = (pos - h->head.size()) % h->blockBytes;
      uint64_t k = std::min<uint64_t>(recordsEnd - pos, end - pos);
      // Since at is below blockBytes and 4096 bytes follow the block, this cut still leaves more
      // than 4096; longer reads take further turns.
      if (k > h->block.size() - at) k = h->block.size() - at;
      std::memcpy(out, h->block.data() + at, k);
      out += k;
      pos += k;
    } else {
      *out++ = kEndMarker;
      ++pos;
    }
  }
  h->position = end;
  *count = static_cast<uint32_t>(n);
  return 0;
}
int32_t synthSeek(VwBlockFile bf, int32_t origin, uint32_t offset) {
  SynthHost *h = self<SynthHost>(bf);
  ++h->calls.seeks;
  // Cut to 32 bits, an offset of 0xFFFFFFFF from the end steps back one byte: a size of 1000 gives
  // 999.
  h->position = origin == VW_SEEK_END ? static_cast<uint32_t>(h->size + offset) : offset;
  return 0;
}
int32_t synthTell(VwBlockFile bf, uint32_t *position) {
  SynthHost *h = self<SynthHost>(bf);
  ++h->calls.tells;
  *position = static_cast<uint32_t>(h->position);
  return 0;
}

// ---- file ----
int32_t fileRead(VwBlockFile bf, void *dst, uint32_t want, uint32_t *count) {
  FileHost *h = self<FileHost>(bf);
  ++h->calls.reads;
  auto *out = static_cast<uint8_t *>(dst);
  if (h->buffer.empty()) {
    const ssize_t got = pread(h->fd, out, want, static_cast<off_t>(h->position));
    if (got < 0) return 1;
    h->position += static_cast<uint64_t>(got);
    *count = static_cast<uint32_t>(got);
    return 0;
  }
  uint32_t done = 0;
  while (done < want) {
    // Seeks change only position, so this test decides whether the buffer still covers it; a hop
    // inside the buffer costs no pread.
    if (h->position < h->bufferPos || h->position >= h->bufferPos + h->bufferFill) {
      const ssize_t got = pread(h->fd, h->buffer.data(), h->buffer.size(), static_cast<off_t>(h->position));
      if (got < 0) return 1;
      h->bufferPos = h->position;
      h->bufferFill = static_cast<uint32_t>(got);
      if (got == 0) break;
    }
    const uint64_t at = h->position - h->bufferPos;
    // With 262144 bytes buffered from 0 and position 261120, a read of 2048 copies 1024 here,
    // refills at 262144 and copies the other 1024.
    uint32_t k = static_cast<uint32_t>(h->bufferFill - at);
    if (k > want - done) k = want - done;
    std::memcpy(out + done, h->buffer.data() + at, k);
    done += k;
    h->position += k;
  }
  *count = done;
  return 0;
}
int32_t fileSeek(VwBlockFile bf, int32_t origin, uint32_t offset) {
  FileHost *h = self<FileHost>(bf);
  ++h->calls.seeks;
  h->position = origin == VW_SEEK_END ? h->fileSize + offset : offset;
  return 0;
}
int32_t fileTell(VwBlockFile bf, uint32_t *position) {
  FileHost *h = self<FileHost>(bf);
  ++h->calls.tells;
  *position = static_cast<uint32_t>(h->position);
  return 0;
}

}  // namespace

// Keeps the pointer without copying, so the caller's buffer must outlive the host.
MemHost::MemHost(const uint8_t *bytes, uint32_t n) : data(bytes), size(n) {
  ops = VwBlockOps{closeNothing, memRead, nullptr, memSeek, memTell, nullptr, openNothing};
}

SynthHost::SynthHost(const TableSchema &s, uint64_t recordCount, uint32_t recordsPerBlock)
    : layout(s), records(recordCount), period(recordsPerBlock) {
  ops = VwBlockOps{closeNothing, synthRead, nullptr, synthSeek, synthTell, nullptr, openNothing};
  head = makeHeader(layout, static_cast<uint32_t>(records));
  const uint16_t rl = layout.recordLength();
  blockBytes = uint64_t{period} * rl;
  block.resize(blockBytes + 4096);
  RecordMaker maker(layout);
  // Entry k holds how many of the block's first k records are live, so neighbouring entries differ
  // exactly when the record between them is live.
  livePerBlockPrefix.assign(period + 1, 0);
  for (uint32_t i = 0; i < period; ++i) {
    maker.make(i, block.data() + uint64_t{i} * rl);
    livePerBlockPrefix[i + 1] = livePerBlockPrefix[i] + (maker.deleted(i) ? 0 : 1);
  }
  // The modulo matters when the block is shorter than the 4096 extra bytes and has to be repeated
  // several times.
  for (size_t i = blockBytes; i < block.size(); ++i) block[i] = block[(i - blockBytes) % blockBytes];
  size = head.size() + records * rl + 1;
  // Tells and record positions are 32-bit, so a larger table would have its positions cut short.
  if (size > 0xFFFFFFFFull) {
    std::fprintf(stderr, "a table of %llu bytes does not fit 32-bit positions\n", static_cast<unsigned long long>(size));
    std::abort();
  }
}

uint64_t SynthHost::liveRecords() const {
  // Whole blocks plus the started one: 2500 records in blocks of 1000, with 900 live per block and
  // 450 in the first 500, give 2 * 900 + 450 = 2250.
  return records / period * livePerBlockPrefix[period] + livePerBlockPrefix[records % period];
}

uint32_t SynthHost::lastLivePosition() const {
  // Walks back from the last record and gives up after a full period without a live one, returning
  // 0. The 1 added skips the deletion flag: header 100, record 999 and length 20 give 20081.
  for (uint64_t i = records; i-- > 0;) {
    const uint64_t k = i % period;
    if (livePerBlockPrefix[k + 1] != livePerBlockPrefix[k])
      return static_cast<uint32_t>(head.size() + i * layout.recordLength() + 1);
    if (records - i > period) break;
  }
  return 0;
}

FileHost::FileHost(int descriptor, uint32_t bufferSize) : fd(descriptor), buffer(bufferSize) {
  ops = VwBlockOps{closeNothing, fileRead, nullptr, fileSeek, fileTell, nullptr, openNothing};
  // This moves the descriptor's own offset, which fileRead does not use, as pread is given the
  // position.
  const off_t end = lseek(fd, 0, SEEK_END);
  fileSize = end < 0 ? 0 : static_cast<uint64_t>(end);
}

MappedFile::MappedFile(int descriptor) {
  struct stat st {};
  // An empty file, or one too long for the 32-bit size, returns before data is set; callers test
  // data for null.
  if (fstat(descriptor, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) return;
  // Mapped whole at once: faulting the pages in one by one as the reads
  // reach them cost the host about 6 % of a run.
  void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  if (p == MAP_FAILED) return;
  data = static_cast<const uint8_t *>(p);
  size = static_cast<uint32_t>(st.st_size);
}

MappedFile::~MappedFile() {
  if (data != nullptr) munmap(const_cast<uint8_t *>(data), size);
}

void registerCounting(VwDbsProc *proc) {
  vwtest::registerOutputRoutines(routines(), proc,
                                 {&countBreak, &countCell, &ignoreColumn, &ignorePlain, &ignorePlain, &ignoreKind});
}

CountingInstance::CountingInstance(VwBlockFile file) {
  const VwRtns &r = routines();
  proc = r.allocProc();
  r.localUp(file, &reader, proc);
  r.setUser(0, 0, proc);
  registerCounting(proc);
}

CountingInstance::~CountingInstance() {
  const VwRtns &r = routines();
  VwBlockFile back = nullptr;
  // Undoes the constructor in reverse, with proc freed last because the calls before it take it.
  // This also runs when open failed.
  r.streamClose(reader, proc);
  r.localDown(reader, &back, proc);
  r.freeProc(proc);
}

uint64_t CountingInstance::readToEnd() {
  // Starts at 1 to include the final call, which returns nonzero: two stops and then the end make
  // 3.
  uint64_t calls = 1;
  while (routines().streamRead(reader, proc) == 0) ++calls;
  return calls;
}

namespace {
// The key includes its colon, and strtol skips the blanks and ends at the unit, so "VmHWM:   5120
// kB" gives 5120. Without the file or the key the result is -1.
long statusKiB(const char *key) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, keyLength) == 0) value = std::strtol(line + keyLength, nullptr, 10);
  std::fclose(f);
  return value;
}
}  // namespace

long rssKiB() { return statusKiB("VmRSS:"); }
long peakRssKiB() { return statusKiB("VmHWM:"); }
void resetPeakRss() {
  // "5" resets the peak resident size that VmHWM reports.
  FILE *f = std::fopen("/proc/self/clear_refs", "w");
  // Without this file the peak is not reset and still covers the process's earlier life.
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

}  // namespace vwbench
