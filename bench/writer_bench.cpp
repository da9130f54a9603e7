// dbfview's writers and the scans under them, over cells shaped like the
// narrow table's (words of 0 to 30 letters, numbers, dates, logical words),
// each first stored the way the filter stores a cell: a fixed 32-byte copy
// into one 16-aligned cell buffer, then its NUL.  A wide load that covers
// that last one-byte store waits until the store has reached the cache;
// the Copy cases also run with the NUL stored inside the 32-byte copy
// (/nulInCopy), to show what that wait costs.
//
// Every case also times, in the same run, the reference: the byte-at-a-time
// copy the writers used before (one table look-up a byte), over the same
// cells, and reports its own throughput as a multiple of it (vs_bytes).
// Run: build-bench/bench/writer_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "output.h"
#include "scan.h"

namespace {

using namespace dbfview;
using Clock = std::chrono::steady_clock;

constexpr size_t kCells = 1 << 16;
constexpr size_t kColumns = 6;
constexpr size_t kSlot = 32;  // every cell is stored padded to this, as the filter copies it

struct Cells {
  std::vector<char> bytes;  // kCells slots of kSlot bytes
  std::vector<uint8_t> lengths;
};

// Whether the NUL is stored on its own after the copy, as the filter does,
// or inside the copy.
bool gNulInCopy = false;

const Cells &cells() {
  static const Cells c = [] {
    Cells c;
    c.bytes.assign(kCells * kSlot, ' ');
    std::mt19937 rng(7);
    const char *words[] = {"TRUE", "FALSE", "NO", "YES"};
    for (size_t i = 0; i < kCells; ++i) {
      char *slot = c.bytes.data() + i * kSlot;
      std::string t;
      switch (i % kColumns) {
        case 0:
        case 1:
          for (size_t n = rng() % 31; t.size() < n;) t += static_cast<char>(t.size() % 6 == 5 ? ' ' : 'A' + rng() % 26);
          break;
        case 2: t = std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90); break;
        case 3: t = "09/07/71"; break;
        case 4: t = words[rng() % 4]; break;
        default: t = std::to_string(rng() % 10000000000ull); break;
      }
      std::memcpy(slot, t.data(), t.size());
      slot[t.size()] = '\0';  // for /nulInCopy; a separate store writes it again otherwise
      c.lengths.push_back(static_cast<uint8_t>(t.size()));
    }
    return c;
  }();
  return c;
}

// The filter's cell buffer.
alignas(16) char gCellText[256];

inline const char *storeCell(const Cells &c, size_t i) {
  std::memcpy(gCellText, c.bytes.data() + i * kSlot, kSlot);
  if (!gNulInCopy) gCellText[c.lengths[i]] = '\0';
  return gCellText;
}

// The reference: the copy as it was, a byte and a table look-up at a time.
struct ByteStops {
  unsigned char stop[256];
  ByteStops() {
    for (int c = 0; c < 256; ++c) stop[c] = vwhost::scan::kCsvPlain.has(static_cast<uint8_t>(c));
  }
};
const ByteStops kByteStops;

__attribute__((noinline)) size_t copyBytes(char *__restrict dst, const char *__restrict text, size_t room) {
  unsigned char stops = 0;
  for (size_t n = 0; n < room; ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    if (c == 0) return stops == 0 ? n : vwhost::scan::kNotPlain;
    dst[n] = static_cast<char>(c);
    stops |= kByteStops.stop[c];
  }
  return vwhost::scan::kNotPlain;
}

using CopyFn = size_t (*)(char *, const char *, size_t);

// One pass of a copy over every cell; the bytes written, so nothing is optimised away.
size_t copyPass(CopyFn copy) {
  const Cells &c = cells();
  static std::vector<char> out(kCells * kSlot + 64);
  size_t at = 0;
  for (size_t i = 0; i < kCells; ++i) {
    const size_t n = copy(out.data() + at, storeCell(c, i), 4096);
    at += n != vwhost::scan::kNotPlain ? n : 0;
  }
  return at;
}

double secondsOf(CopyFn copy) {
  const auto a = Clock::now();
  benchmark::DoNotOptimize(copyPass(copy));
  return std::chrono::duration<double>(Clock::now() - a).count();
}

// The reference's median time for one pass, taken around the case.
struct Reference {
  std::vector<double> times;
  void take() {
    for (int i = 0; i < 5; ++i) times.push_back(secondsOf(&copyBytes));
  }
  double median() {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
};

void report(benchmark::State &st, double secs, Reference &ref) {
  const double passes = static_cast<double>(st.iterations());
  st.counters["cells/s"] = benchmark::Counter(passes * kCells, benchmark::Counter::kIsRate);
  st.counters["vs_bytes"] = ref.median() / (secs / passes);
}

void BM_Copy(benchmark::State &st, CopyFn copy, bool nulInCopy) {
  gNulInCopy = nulInCopy;
  Reference ref;
  ref.take();
  const auto a = Clock::now();
  for (auto _ : st) benchmark::DoNotOptimize(copyPass(copy));
  const double secs = std::chrono::duration<double>(Clock::now() - a).count();
  ref.take();
  gNulInCopy = false;
  report(st, secs, ref);
}

// A writer fed as dbfview feeds it, into a buffer written to /dev/null.
void BM_Write(benchmark::State &st, Format format) {
  const Cells &c = cells();
  const int fd = open("/dev/null", O_WRONLY);
  OutBuffer out(fd);
  std::unique_ptr<RowWriter> w = makeWriter(format, out);
  std::vector<OutColumn> columns;
  for (size_t i = 0; i < kColumns; ++i) columns.push_back({std::string(1, static_cast<char>('A' + i)), 30, i == 2 || i == 5});
  w->header(columns);
  Reference ref;
  ref.take();
  const auto a = Clock::now();
  for (auto _ : st) {
    for (size_t i = 0; i < kCells; ++i) {
      const size_t column = i % kColumns;
      const char *text = storeCell(c, i);
      if (c.lengths[i] == 0) w->cell(column, std::nullopt);
      else if (!w->plainCell(column, text)) w->cell(column, std::string_view(text));
      if (column + 1 == kColumns) w->endRow();
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - a).count();
  ref.take();
  out.flush();
  close(fd);
  report(st, secs, ref);
}

}  // namespace

int main(int argc, char **argv) {
  const std::pair<const char *, CopyFn> copies[] = {
      {"bytes", &copyBytes},
      {"words", &vwhost::scan::copyPlainWords<vwhost::scan::kCsvPlain>},
#if defined(__SSE2__)
      {"sse2", &vwhost::scan::copyPlainSse2<vwhost::scan::kCsvPlain>},
#endif
  };
  for (bool nulInCopy : {false, true})
    for (const auto &[name, copy] : copies)
      benchmark::RegisterBenchmark((std::string("Copy/") + name + (nulInCopy ? "/nulInCopy" : "")).c_str(), BM_Copy, copy,
                                   nulInCopy);
  const std::pair<const char *, Format> formats[] = {
      {"csv", Format::kCsv}, {"tsv", Format::kTsv}, {"jsonl", Format::kJsonl}, {"table", Format::kTable}};
  for (const auto &[name, format] : formats)
    benchmark::RegisterBenchmark((std::string("Write/") + name).c_str(), BM_Write, format);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
