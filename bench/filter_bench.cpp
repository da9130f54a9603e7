// Speed of the filter, driven through the routine table the way a host
// drives it, over tables held in memory, with callbacks that only count.
//
// Absolute times on a shared machine say little, so every streaming case
// also measures, in the same run and over the same buffer, a loop that adds
// up every byte, and reports the filter's throughput as a share of it
// (vs_sum).  Run: build-bench/bench/vsdbs_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "heapwatch.h"
#include "hosts.h"
#include "tablegen.h"

using namespace vwbench;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Large enough that a table does not stay in any cache between passes.
constexpr uint64_t kTableBytes = 96ull << 20;

struct Table {
  TableSchema layout;
  std::vector<uint8_t> bytes;
  uint32_t records = 0;
  uint64_t live = 0;
};

const Table &table(const std::string &schema, uint32_t records = 0) {
  static std::map<std::pair<std::string, uint32_t>, std::unique_ptr<Table>> cache;
  auto &slot = cache[{schema, records}];
  if (!slot) {
    auto t = std::make_unique<Table>();
    t->layout = schemaByName(schema);
    t->records = records != 0 ? records : t->layout.recordsFor(kTableBytes);
    t->bytes = makeTable(t->layout, t->records);
    RecordMaker maker(t->layout);
    for (uint32_t i = 0; i < t->records; ++i) t->live += maker.deleted(i) ? 0 : 1;
    slot = std::move(t);
  }
  return *slot;
}

// The reference: every byte of the buffer added up, as plainly as it can be
// written (the compiler is free to vectorise it, and does).
__attribute__((noinline)) uint64_t sumBytes(const uint8_t *p, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s;
}

double sumSeconds(const std::vector<uint8_t> &bytes) {
  const auto a = Clock::now();
  benchmark::DoNotOptimize(sumBytes(bytes.data(), bytes.size()));
  return seconds(a, Clock::now());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One whole pass: open, section start, every record, end break.
void streamOnce(VwBlockFile file) {
  CountingInstance s(file);
  gCounts.reset();
  s.open();
  s.section();
  s.readToEnd();
}

void checkCounts(benchmark::State &st, const Table &t) {
  if (gCounts.records != t.live || gCounts.cells != t.live * t.layout.fields.size() || gCounts.ends != 1)
    st.SkipWithError("the filter delivered the wrong number of records or cells");
}

void BM_Stream(benchmark::State &st, const std::string &schema) {
  const Table &t = table(schema);
  MemHost host(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  std::vector<double> ref;
  for (int i = 0; i < 3; ++i) ref.push_back(sumSeconds(t.bytes));
  const auto a = Clock::now();
  for (auto _ : st) streamOnce(host.handle());
  const double secs = seconds(a, Clock::now());
  for (int i = 0; i < 3; ++i) ref.push_back(sumSeconds(t.bytes));
  checkCounts(st, t);

  const double passes = static_cast<double>(st.iterations());
  const double bytes = static_cast<double>(t.bytes.size());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * t.bytes.size()));
  st.counters["records/s"] = benchmark::Counter(passes * t.records, benchmark::Counter::kIsRate);
  st.counters["cells/s"] = benchmark::Counter(passes * static_cast<double>(gCounts.cells), benchmark::Counter::kIsRate);
  const double sumRate = bytes / median(ref);
  st.counters["sum_GB/s"] = sumRate / 1e9;
  st.counters["vs_sum"] = (bytes * passes / secs) / sumRate;
  // The host-call pattern: one read and one tell per 2048 bytes.
  st.counters["reads/2KiB"] = static_cast<double>(host.calls.reads) * 2048.0 / (bytes * passes);
  st.counters["tells/read"] = static_cast<double>(host.calls.tells) / static_cast<double>(host.calls.reads);
  st.counters["seeks/pass"] = static_cast<double>(host.calls.seeks) / passes;
}

void BM_ByteSum(benchmark::State &st, const std::string &schema) {
  const Table &t = table(schema);
  for (auto _ : st) benchmark::DoNotOptimize(sumBytes(t.bytes.data(), t.bytes.size()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * t.bytes.size()));
}

// The host alone: the same buffer handed out in 2048-byte reads, nothing
// parsed.  What is left between this and the stream is the filter's own.
void BM_HostReads(benchmark::State &st, const std::string &schema) {
  const Table &t = table(schema);
  MemHost host(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  uint8_t window[2048];
  for (auto _ : st) {
    host.position = 0;
    uint32_t got = 0;
    do {
      host.ops.read(host.handle(), window, sizeof window, &got);
      benchmark::DoNotOptimize(window);
    } while (got != 0);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * t.bytes.size()));
}

// Opening: the reader made, the header read, every column reported and the
// reader put on the first live record.  The instance is made once.
void BM_OpenSection(benchmark::State &st) {
  const int fields = static_cast<int>(st.range(0));
  const TableSchema layout = manyFields(fields);
  const std::vector<uint8_t> bytes = makeTable(layout, 16);
  MemHost host(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const VwRtns &r = routines();
  VwDbsProc *proc = r.allocProc();
  VwOpenInfo info{};
  for (auto _ : st) {
    VwCharFile *reader = nullptr;
    r.localUp(host.handle(), &reader, proc);
    registerCounting(proc);
    r.streamOpen(reader, VW_TYPE_DBASE3, 0, &info, proc);
    r.streamSection(reader, proc);
    VwBlockFile back = nullptr;
    r.localDown(reader, &back, proc);
  }
  r.freeProc(proc);
  st.counters["host_calls/open"] =
      static_cast<double>(host.calls.reads + host.calls.seeks + host.calls.tells) / static_cast<double>(st.iterations());
}

// Resume points spread over the whole narrow table, taken the way a host
// takes them: stop, VwStreamTell, VwGetData.
struct Resumable {
  const Table &t;
  MemHost host;
  CountingInstance session;
  std::vector<VwDbsSave> points;
  explicit Resumable(const Table &table, uint32_t count)
      : t(table), host(table.bytes.data(), static_cast<uint32_t>(table.bytes.size())), session(host.handle()) {
    session.open();
    session.section();
    gCounts.reset();
    gCounts.stopEvery = std::max<uint32_t>(1, static_cast<uint32_t>(t.live / count));
    const VwRtns &r = routines();
    while (r.streamRead(session.reader, session.proc) == 0) {
      VwDbsSave point{};
      r.streamTell(session.reader, session.proc);
      r.getData(&point, session.proc);
      points.push_back(point);
    }
    // Visited in an order that jumps all over the table.
    std::vector<VwDbsSave> shuffled(points.size());
    for (size_t i = 0; i < points.size(); ++i) shuffled[(i * 2654435761u) % points.size()] = points[i];
    points.swap(shuffled);
  }
};

// One resume: VwSetData, VwStreamSeek, one record (the host stops after it).
void BM_Resume(benchmark::State &st) {
  Resumable rs(table("narrow"), 4093);
  const VwRtns &r = routines();
  gCounts.reset();
  gCounts.stopEvery = 1;
  size_t k = 0;
  uint64_t wrong = 0;
  const HostCalls before = rs.host.calls;
  for (auto _ : st) {
    VwDbsSave point = rs.points[k];
    r.setData(&point, rs.session.proc);
    r.streamSeek(rs.session.reader, rs.session.proc);
    r.streamRead(rs.session.reader, rs.session.proc);
    wrong += gCounts.lastPosition != point.nextRecordPos;
    if (++k == rs.points.size()) k = 0;
  }
  if (wrong != 0) st.SkipWithError("a resumed stream did not go on at the saved record");
  const double n = static_cast<double>(st.iterations());
  st.counters["host_reads/op"] = static_cast<double>(rs.host.calls.reads - before.reads) / n;
  st.counters["host_seeks/op"] = static_cast<double>(rs.host.calls.seeks - before.seeks) / n;
}

// One record read again by its position: in an order that jumps (every read
// leaves the window) or in file order (most stay inside it).
void BM_ReadRecord(benchmark::State &st, bool jump) {
  const Table &t = table("narrow");
  MemHost host(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  CountingInstance s(host.handle());
  s.open();
  s.section();
  std::vector<uint32_t> positions;
  RecordMaker maker(t.layout);
  const uint32_t head = t.layout.headerLength(), rl = t.layout.recordLength();
  for (uint32_t i = 0; i < t.records; ++i)
    if (!maker.deleted(i)) positions.push_back(head + i * rl + 1);
  if (jump) {
    std::vector<uint32_t> order(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) order[(i * 2654435761u) % positions.size()] = positions[i];
    positions.swap(order);
  }
  const VwRtns &r = routines();
  gCounts.reset();
  size_t k = 0;
  uint64_t wrong = 0;
  for (auto _ : st) {
    r.streamReadRecord(s.reader, positions[k], s.proc);
    wrong += gCounts.lastPosition != positions[k];
    if (++k == positions.size()) k = 0;
  }
  if (wrong != 0) st.SkipWithError("a record read by position carried another position");
  st.counters["host_reads/op"] = static_cast<double>(host.calls.reads) / static_cast<double>(st.iterations());
}

// Time per record over tables of 10 K to 10 M records.  "mem": prefixes of
// one 10 M-record table in memory, each with a header that counts only its
// own records; the smaller ones fit in the caches and come out faster.
// "synthetic": the table made up while it is read, from a block that stays
// in the cache, so the size alone varies; resident memory is measured too.
void BM_ScaleMemory(benchmark::State &st) {
  const uint32_t records = static_cast<uint32_t>(st.range(0));
  const Table &t = table("narrow", 10'000'000);
  const std::vector<uint8_t> head = makeHeader(t.layout, records);
  MemHost host(t.bytes.data(), static_cast<uint32_t>(t.layout.fileSize(records)));
  host.head = head.data();
  host.headSize = static_cast<uint32_t>(head.size());
  uint64_t live = 0;
  RecordMaker maker(t.layout);
  for (uint32_t i = 0; i < records; ++i) live += maker.deleted(i) ? 0 : 1;

  const auto a = Clock::now();
  for (auto _ : st) streamOnce(host.handle());
  const double secs = seconds(a, Clock::now());
  if (gCounts.records != live) st.SkipWithError("wrong record count");
  st.counters["ns/record"] = secs * 1e9 / (static_cast<double>(st.iterations()) * records);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * host.size));

  // One more pass under watch: what the filter holds on the heap at most,
  // and how often it allocates once the records flow.
  HeapStats afterSection, atEnd;
  {
    HeapWatch watch;
    CountingInstance s(host.handle());
    gCounts.reset();
    s.open();
    s.section();
    afterSection = watch.stats();
    s.readToEnd();
    atEnd = watch.stats();
  }
  st.counters["heap_peak_B"] = static_cast<double>(atEnd.peakBytes);
  st.counters["allocs_in_stream"] = static_cast<double>(atEnd.allocations - afterSection.allocations);
}

void BM_ScaleSynthetic(benchmark::State &st) {
  const uint64_t records = static_cast<uint64_t>(st.range(0));
  SynthHost host(schemaByName("narrow"), records);
  const long rssBefore = rssKiB();
  resetPeakRss();
  const auto a = Clock::now();
  for (auto _ : st) streamOnce(host.handle());
  const double secs = seconds(a, Clock::now());
  if (gCounts.records != host.liveRecords() || gCounts.lastPosition != host.lastLivePosition())
    st.SkipWithError("wrong record count or last position");
  st.counters["ns/record"] = secs * 1e9 / (static_cast<double>(st.iterations()) * static_cast<double>(records));
  st.counters["rss_growth_KiB"] = static_cast<double>(peakRssKiB() - rssBefore);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * host.size));
}

void registerAll() {
  for (const std::string &s : schemaNames()) {
    benchmark::RegisterBenchmark(("Stream/" + s).c_str(), BM_Stream, s)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("ByteSum/" + s).c_str(), BM_ByteSum, s)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("HostReads/" + s).c_str(), BM_HostReads, s)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("OpenSection", BM_OpenSection)->Arg(1)->Arg(128)->Arg(400)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Resume", BM_Resume)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("ReadRecord/jump", BM_ReadRecord, true)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("ReadRecord/inOrder", BM_ReadRecord, false)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("Scale/synthetic", BM_ScaleSynthetic)
      ->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Scale/memory", BM_ScaleMemory)
      ->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
