#include "parallel.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "dbfformat.h"

namespace dbfview {

namespace {

struct Chunk {
  bool ready = false;
  // The worker that converts the next chunk of this slot waits here for
  // the slot to be written.
  std::condition_variable room;
  std::string bytes;
  std::vector<size_t> rowEnds;  // kept only when rows are counted (skip, limit)
  std::vector<ViewSink::Seen> seen;  // its invalid cells, by row
  std::string error;
};

class ChunkedRun {
 public:
  ChunkedRun(const ParallelJob &job, uint32_t first, uint32_t end)
      : job_(job), first_(first), end_(end),
        perChunk_(std::max<uint32_t>(1, kChunkBytes / std::max<uint32_t>(1, job.id->recordLength))),
        chunks_((end - first + perChunk_ - 1) / perChunk_), window_(2 * job.jobs), slots_(window_) {}

  vwhost::Status go(OutBuffer &out, Progress &progress, InvalidCells &invalid);

 private:
  void work();
  std::string convert(uint64_t k, Chunk &chunk, vwhost::RowReader &rows, const RowWriter &writer, OutBuffer &buf,
                      ViewSink &sink);

  const ParallelJob &job_;
  const uint32_t first_, end_, perChunk_;
  const uint64_t chunks_;
  const uint64_t window_;
  std::atomic<uint64_t> next_{0};
  std::mutex mu_;
  // Each wakes one thread, the one that can go on: the main thread when the
  // chunk it waits for is ready; a worker when its chunk's slot is free.
  // Every other thread sleeps on.
  std::condition_variable readyCv_;
  uint64_t writing_ = 0;  // the chunk the main thread waits for or writes
  bool stop_ = false;
  std::vector<Chunk> slots_;  // chunk k in slot k % window_
};

constexpr size_t kArenaBytes = 8 << 20;

std::string ChunkedRun::convert(uint64_t k, Chunk &chunk, vwhost::RowReader &rows, const RowWriter &writer,
                                OutBuffer &buf, ViewSink &sink) {
  const uint32_t from = first_ + static_cast<uint32_t>(k * perChunk_);
  const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(end_, uint64_t{from} + perChunk_));
  buf.clear();
  chunk.rowEnds.clear();
  chunk.seen.clear();
  sink.rowEnds = job_.skip > 0 || job_.limit ? &chunk.rowEnds : nullptr;
  sink.seen = &chunk.seen;
  sink.printed = 0;
  // Records count from 1: the chunk's first is from + 1.
  vwhost::Status st = withWriter(writer, [&]<class S, auto Plain>() {
    return rows.readRange<S, Plain>(from + 1, to + 1, job_.deleted, sink);
  });
  // The rows before a failure are whole and are written before it is told,
  // as one job writes them.
  chunk.bytes.assign(buf.held());
  if (!st) return st.error();
  return {};
}

void ChunkedRun::work() {
  // This thread's malloc arena grown at once to what a worker uses (its
  // buffers and its chunks' bytes): grown a piece at a time, each step is
  // an mprotect that holds the address space's lock against every other
  // thread's page faults.
  void *volatile grown = std::malloc(kArenaBytes);  // volatile: not a pair the compiler may drop
  std::free(grown);
  auto fail = [&](const std::string &message) {
    std::lock_guard<std::mutex> lock(mu_);
    // Reported with the first chunk this worker would have made.
    const uint64_t k = next_.fetch_add(1);
    if (k < chunks_) {
      Chunk &c = slots_[k % window_];
      c.error = message;
      c.ready = true;
    }
    readyCv_.notify_all();
  };
  auto fileOr = job_.file->duplicate();
  if (!fileOr) return fail(fileOr.error());
  vwhost::FileBlock &file = **fileOr;
  vwhost::RowReader::Options options;
  options.encoding = job_.encoding;
  options.render = job_.render;
  options.typed = job_.typed;
  options.binaryBytes = job_.binaryBytes;
  options.notes = job_.notes->notes();
  options.memo = job_.memo;
  options.findMemo = false;  // the main reader's memo file or none: never one found again by name
  options.memoLimit = job_.memoLimit;
  auto rowsOr = vwhost::RowReader::open(job_.library, file, *job_.id, std::move(options));
  if (!rowsOr) return fail(rowsOr.error());
  vwhost::RowReader &rows = **rowsOr;
  // What this worker cut, added in when it ends, however it ends.
  struct AddCuts {
    ChunkedRun &run;
    vwhost::RowReader &rows;
    ~AddCuts() {
      if (run.job_.memoCuts == nullptr || rows.memoCuts().empty()) return;
      std::lock_guard<std::mutex> lock(run.mu_);
      mergeMemoCuts(*run.job_.memoCuts, rows.memoCuts());
    }
  } addCuts{*this, rows};
  rows.select(job_.fields);
  if (job_.where != nullptr) rows.filter(*job_.where);

  OutBuffer buf(OutBuffer::kHold, kChunkBytes * 2);
  std::unique_ptr<RowWriter> writer = makeWriter(job_.format, buf, job_.lf);
  writer->header(job_.header);  // what a writer learns from the header; the bytes are dropped
  Progress quiet;
  ViewSink sink(buf, *writer, quiet, job_.plan);

  for (;;) {
    const uint64_t k = next_.fetch_add(1);
    if (k >= chunks_) return;
    {
      std::unique_lock<std::mutex> lock(mu_);
      slots_[k % window_].room.wait(lock, [&] { return stop_ || k < writing_ + window_; });
      if (stop_) return;
    }
    Chunk &chunk = slots_[k % window_];  // free: the chunk that used it is written
    std::string error = convert(k, chunk, rows, *writer, buf, sink);
    std::lock_guard<std::mutex> lock(mu_);
    chunk.error = std::move(error);
    chunk.ready = true;
    if (k == writing_) readyCv_.notify_one();
  }
}

vwhost::Status ChunkedRun::go(OutBuffer &out, Progress &progress, InvalidCells &invalid) {
  // Each worker's buffers (its block file's window, a chunk's output) lie
  // above malloc's mapping threshold, so each would be mapped, faulted in
  // page by page and unmapped again, with every thread waiting on the
  // address space's lock meanwhile: measured, a sixth of the time of a
  // 74 MB table on 14 workers.  From the heap they are reused.
  (void)mallopt(M_MMAP_THRESHOLD, 16 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < job_.jobs; ++j) workers.emplace_back([this] { work(); });

  std::string error;
  uint64_t rows = 0, printed = 0;  // rows seen in order, rows written
  for (uint64_t k = 0; k < chunks_; ++k) {
    Chunk *chunk;
    {
      std::unique_lock<std::mutex> lock(mu_);
      chunk = &slots_[k % window_];
      readyCv_.wait(lock, [&] { return chunk->ready; });
    }
    if (!chunk->error.empty()) error = chunk->error;
    std::string_view bytes = chunk->bytes;
    bool done = false;
    uint32_t firstRow = 0, endRow = UINT32_MAX;  // the chunk's rows written
    if (job_.skip > 0 || job_.limit) {
      // Rows counted: leave out the first `skip`, stop after `limit`.
      size_t start = 0, stopAt = 0;
      uint32_t row = 0;
      endRow = 0;
      for (const size_t end : chunk->rowEnds) {
        if (rows < job_.skip) {
          start = stopAt = end;
          firstRow = endRow = row + 1;
        } else if (job_.limit && printed >= *job_.limit) {
          break;
        } else {
          ++printed;
          stopAt = end;
          endRow = row + 1;
        }
        ++rows;
        ++row;
      }
      done = job_.limit && printed >= *job_.limit;
      bytes = bytes.substr(start, stopAt - start);
    }
    for (const ViewSink::Seen &s : chunk->seen)
      if (s.row >= firstRow && s.row < endRow) invalid.add(s.column, s.record);
    out.writeThrough(bytes);
    if (done || !error.empty()) break;
    progress.tick(std::min<uint64_t>(end_ - first_, (k + 1) * perChunk_) & ~uint64_t{255});
    if (out.closed() || !out.error().empty()) break;
    std::lock_guard<std::mutex> lock(mu_);
    chunk->ready = false;
    chunk->bytes.clear();
    ++writing_;
    chunk->room.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    for (Chunk &c : slots_) c.room.notify_all();
  }
  for (std::thread &t : workers) t.join();
  if (!error.empty()) return vwhost::Error{error};
  return {};
}

}  // namespace

void mergeMemoCuts(std::vector<vwhost::RowReader::MemoCuts> &into, const std::vector<vwhost::RowReader::MemoCuts> &more) {
  if (into.size() < more.size()) into.resize(more.size());
  for (size_t f = 0; f < more.size(); ++f) {
    if (more[f].count == 0) continue;
    if (into[f].count == 0 || more[f].first < into[f].first) into[f].first = more[f].first;
    into[f].count += more[f].count;
  }
}

unsigned defaultJobs(const vwhost::Identification &id) {
  const uint64_t bytes = uint64_t{std::min(id.recordCount, id.recordsPresent)} * id.recordLength;
  // The CPUs this process may run on (taskset, a container's cpuset), not
  // the machine's: more threads than those only take turns.
  cpu_set_t allowed;
  unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                       ? static_cast<unsigned>(CPU_COUNT(&allowed))
                       : std::thread::hardware_concurrency();  // more CPUs than a cpu_set_t holds
  cores = std::max(1u, cores);
  // The main thread writes what the workers make: on a machine of many
  // cores it gets one of its own (measured: 15 workers on 15 cores were
  // slower than 14).
  if (cores > 4) --cores;
  // Below about 4 chunks a worker the threads cost more than they gain.
  const uint64_t useful = bytes / (4 * uint64_t{kChunkBytes});
  return static_cast<unsigned>(std::clamp<uint64_t>(useful, 1, std::min(cores, 64u)));
}

vwhost::Status printParallel(const ParallelJob &job, OutBuffer &out, Progress &progress, InvalidCells &invalid) {
  const vwhost::Identification &id = *job.id;
  const uint32_t count = std::min(id.recordCount, id.recordsPresent);
  // With --deleted every record is a row, so --skip is a record index.
  const uint32_t first =
      job.deleted && job.where == nullptr ? static_cast<uint32_t>(std::min<uint64_t>(job.skip, count)) : 0;
  ParallelJob adjusted = job;
  if (job.deleted && job.where == nullptr) adjusted.skip = 0;
  if (adjusted.limit && *adjusted.limit == 0) return {};
  ChunkedRun run(adjusted, first, count);
  return run.go(out, progress, invalid);
}

}  // namespace dbfview
