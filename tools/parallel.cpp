#include "parallel.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "dbfformat.h"
#include "targets.h"

namespace dbfview {

namespace {

// A note a worker's reader made, said when the row it was made for is
// written (a row left out by --skip or past --limit has none).
struct HeldNote {
  uint32_t row;  // the piece's row being made, counted from 0
  vwhost::NoteTopic topic;
  std::string text;
  std::string key;  // a writer's note: said once a key, whatever its text
};

// Output of a run of a chunk's records, handed over whole.
struct Piece {
  OutBuffer::Bytes bytes;  // the worker's buffer itself, handed over
  std::vector<size_t> rowEnds;       // kept only when rows are counted (skip, limit)
  std::vector<ViewSink::Seen> seen;  // its invalid cells, by row
  std::vector<HeldNote> notes;
  struct Cut {
    uint32_t row, field, record;
  };
  std::vector<Cut> cuts;  // its memo cells cut at the limit, by row
  uint32_t end = 0;  // the records converted, up to this index
};

struct Chunk {
  std::deque<Piece> pieces;  // made, not yet written
  bool finished = false;     // its last piece is among them, or it failed
  std::string error;
  // Its worker waits here: for the slot to be written (the worker of the
  // next chunk of the slot), or for room among the bytes held.
  std::condition_variable room;
  bool waitsForRoom = false;
};

class ChunkedRun {
 public:
  ChunkedRun(const ParallelJob &job, uint32_t first, uint32_t end)
      : job_(job), first_(first), end_(end),
        perChunk_(std::max<uint32_t>(1, kChunkBytes / std::max<uint32_t>(1, job.id->recordLength))),
        window_(2 * job.jobs), slots_(window_) {
    if (first_ >= end_) total_ = 0;
  }

  vwhost::Status go(OutBuffer &out, Progress &progress, InvalidCells &invalid);

 private:
  struct Worker;
  void work();
  [[nodiscard]] bool claim(uint64_t &k, uint32_t &from, uint32_t &to);
  [[nodiscard]] std::string convert(uint64_t k, uint32_t from, uint32_t to, Worker &w);
  // Room for a buffer of `size` bytes of chunk k among the bytes held,
  // waited for, and a written piece's buffer in `bytes` when one is kept;
  // false when the run stops.
  [[nodiscard]] bool reserve(uint64_t k, size_t size, OutBuffer::Bytes &bytes);
  void deliver(uint64_t k, Piece &&piece, bool last);
  void fail(uint64_t k, const std::string &message);

  const ParallelJob &job_;
  const uint32_t first_, end_, perChunk_;
  const uint64_t window_;
  std::mutex mu_;
  // Each wakes the thread that can go on: the main thread when the chunk
  // it waits for has a piece; a worker when its chunk's slot is free.
  // Every other thread sleeps on.  Workers that wait for room among the
  // bytes held are woken when half of them are written, the worker of the
  // chunk being written each time that chunk's pieces are all taken.
  std::condition_variable readyCv_;
  uint64_t claimed_ = 0;            // chunks taken
  uint32_t cursor_ = 0;             // the first record no chunk has taken
  uint64_t total_ = UINT64_MAX;     // the count of chunks, once the last is taken
  uint64_t seenOutput_ = 0, seenRecords_ = 0;  // what chunks made of how many records
  uint64_t writing_ = 0;  // the chunk the main thread waits for or writes
  size_t held_ = 0;       // buffer bytes of pieces made and not yet written
  // The buffers of pieces written, for the next pieces: passed on, not
  // freed into the arena of the thread that made them, where no other
  // thread would use them again.  Kept while they and the held bytes
  // together stay within kHeldBytes.
  std::vector<OutBuffer::Bytes> spare_;
  size_t spareBytes_ = 0;
  unsigned heldWaiters_ = 0;
  bool stop_ = false;
  std::vector<Chunk> slots_;  // chunk k in slot k % window_
};

constexpr size_t kArenaBytes = 8 << 20;

// What a worker holds: its reader, writer, buffer and sink, and where its
// reader's notes go.
struct ChunkedRun::Worker {
  std::unique_ptr<vwhost::FileBlock> file;
  std::unique_ptr<vwhost::RowReader> rows;
  std::unique_ptr<OutBuffer> buf;
  std::unique_ptr<RowWriter> writer;
  std::unique_ptr<ViewSink> sink;
  Progress quiet;
  // While a piece is made, its notes go with it; else (opening the table)
  // they are said at once.
  Piece *piece = nullptr;
};

bool ChunkedRun::claim(uint64_t &k, uint32_t &from, uint32_t &to) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cursor_ + first_ >= end_ || stop_) return false;
  // Records a chunk takes: as many as make about kChunkOutput by what the
  // chunks so far made, at most perChunk_; a sixteenth of that before any
  // chunk has said.
  uint64_t n = perChunk_ / 16;
  if (seenRecords_ > 0) n = kChunkOutput * seenRecords_ / std::max<uint64_t>(1, seenOutput_);
  n = std::clamp<uint64_t>(n, 1, perChunk_);
  k = claimed_++;
  from = first_ + cursor_;
  to = static_cast<uint32_t>(std::min<uint64_t>(end_, uint64_t{from} + n));
  cursor_ = to - first_;
  if (to == end_) total_ = claimed_;
  return true;
}

void ChunkedRun::fail(uint64_t k, const std::string &message) {
  std::lock_guard<std::mutex> lock(mu_);
  Chunk &c = slots_[k % window_];
  c.error = message;
  c.finished = true;
  readyCv_.notify_all();
}

bool ChunkedRun::reserve(uint64_t k, size_t size, OutBuffer::Bytes &bytes) {
  Chunk &chunk = slots_[k % window_];
  std::unique_lock<std::mutex> lock(mu_);
  auto admitted = [&] { return stop_ || held_ + size <= kHeldBytes || (k == writing_ && chunk.pieces.empty()); };
  if (!admitted()) {
    ++heldWaiters_;
    chunk.waitsForRoom = true;
    chunk.room.wait(lock, admitted);
    chunk.waitsForRoom = false;
    --heldWaiters_;
  }
  if (stop_) return false;
  held_ += size;
  if (!spare_.empty()) {
    bytes = std::move(spare_.back());
    spare_.pop_back();
    spareBytes_ -= bytes.capacity;
  }
  return true;
}

void ChunkedRun::deliver(uint64_t k, Piece &&piece, bool last) {
  Chunk &chunk = slots_[k % window_];
  std::lock_guard<std::mutex> lock(mu_);
  chunk.pieces.push_back(std::move(piece));
  chunk.finished = last;
  if (k == writing_) readyCv_.notify_one();
}

std::string ChunkedRun::convert(uint64_t k, uint32_t from, uint32_t to, Worker &w) {
  const bool counted = job_.skip > 0 || job_.limit;
  // Each chunk says again what its renderer says once: which of them is the
  // first in record order, the main thread knows.
  w.rows->sayNotesAgain();
  ViewSink &sink = *w.sink;
  uint32_t at = from;
  while (at < to) {
    Piece piece;
    w.buf->clear();
    sink.rowEnds = counted ? &piece.rowEnds : nullptr;
    sink.seen = &piece.seen;
    sink.printed = 0;
    w.piece = &piece;
    // Records count from 1: the record at index `at` is at + 1.
    vwhost::Status st = withWriter(*w.writer, [&]<class S, auto Plain>() {
      return w.rows->readRange<S, Plain>(at + 1, uint64_t{to} + 1, job_.deleted, sink);
    });
    w.piece = nullptr;
    // Stopped by the piece's size after the row of record lastRecord(), or
    // at the chunk's end, or by a failure: the rows before it are whole and
    // are written before it is told, as one job writes them.  A piece its
    // size stopped goes on in the next even when the table was found
    // changed: the records up to the change are still there.
    const bool cut = sink.printed > 0 && w.buf->held().size() >= kPieceBytes && sink.lastRecord() < to;
    at = cut ? sink.lastRecord() : !st ? (sink.printed > 0 ? sink.lastRecord() : from) : to;
    piece.end = at;
    // The buffer is handed over once there is room for it among the bytes
    // held, and the worker goes on in a written piece's: a worker holds no
    // finished output of its own but its buffer.
    OutBuffer::Bytes next;
    if (!reserve(k, w.buf->capacity(), next)) return {};
    piece.bytes = w.buf->takeHeld(std::move(next));
    {
      std::lock_guard<std::mutex> lock(mu_);
      seenOutput_ += piece.bytes.size;
      seenRecords_ += at - from;
    }
    from = at;
    if (!st && !cut) {
      deliver(k, std::move(piece), false);
      return st.error();
    }
    deliver(k, std::move(piece), at == to);
  }
  return {};
}

void ChunkedRun::work() {
  // This thread's malloc arena grown at once to what a worker uses (its
  // buffers and its pieces' bytes): grown a piece at a time, each step is
  // an mprotect that holds the address space's lock against every other
  // thread's page faults.
  void *volatile grown = std::malloc(kArenaBytes);  // volatile: not a pair the compiler may drop
  std::free(grown);
  Worker w;
  std::string failed;
  if (auto fileOr = job_.file->duplicate(); fileOr) w.file = std::move(*fileOr);
  else failed = fileOr.error();
  if (failed.empty()) {
    vwhost::RowReader::Options options;
    options.encoding = job_.encoding;
    options.render = job_.render;
    options.typed = job_.typed;
    options.binaryBytes = job_.binaryBytes;
    options.notes = [this, &w](vwhost::NoteTopic topic, const std::string &m) {
      if (w.piece == nullptr) return job_.notes->say(m, topic);
      std::vector<HeldNote> &held = w.piece->notes;
      const auto row = static_cast<uint32_t>(w.sink->printed);
      bool again = false;  // a note of this topic held for this row already
      for (auto n = held.rbegin(); n != held.rend() && n->row == row && !again; ++n)
        again = topic != vwhost::NoteTopic::kEach && n->topic == topic;
      if (!again) held.push_back({row, topic, m, {}});
      // Which rows --skip leaves out is known only when they are written:
      // the first of a topic may be in one, so each row says it again.
      if (job_.skip > 0 && topic != vwhost::NoteTopic::kEach) w.rows->sayNotesAgain();
    };
    options.memo = job_.memo;
    options.findMemo = false;  // the main reader's memo file or none: never one found again by name
    options.memoLimit = job_.memoLimit;
    // Counted with their rows, as the notes are: only for rows written.
    if (job_.memoCuts != nullptr)
      options.cutSeen = [&w](size_t field, uint32_t record) {
        if (w.piece != nullptr)
          w.piece->cuts.push_back({static_cast<uint32_t>(w.sink->printed), static_cast<uint32_t>(field), record});
      };
    auto rowsOr = vwhost::RowReader::open(job_.library, *w.file, *job_.id, std::move(options));
    if (rowsOr) w.rows = std::move(*rowsOr);
    else failed = rowsOr.error();
  }
  if (failed.empty()) {
    w.rows->select(job_.fields);
    if (job_.where != nullptr) w.rows->filter(*job_.where);
    w.buf = std::make_unique<OutBuffer>(OutBuffer::kHold, kChunkBytes * 2);
    if (job_.format == Format::kSql) {
      // Its notes on cells go with their rows, as the reader's do: once a
      // piece, or once a row when --skip may leave out the first.
      Target target;
      target.heldNotes = [this, &w](const std::string &key, const std::string &m) {
        if (w.piece == nullptr) return job_.notes->say(m);
        std::vector<HeldNote> &held = w.piece->notes;
        const auto row = static_cast<uint32_t>(w.sink->printed);
        for (auto n = held.rbegin(); n != held.rend() && (job_.skip == 0 || n->row == row); ++n)
          if (n->key == key) return;
        held.push_back({row, vwhost::NoteTopic::kEach, m, key});
      };
      w.writer = makeSqlWriter(*w.buf, target);
    } else {
      w.writer = makeWriter(job_.format, *w.buf, job_.lf);
    }
    w.writer->header(job_.header);  // what a writer learns from the header; the bytes are dropped
    w.sink = std::make_unique<ViewSink>(*w.buf, *w.writer, w.quiet, job_.plan);
    w.sink->heldLimit = kPieceBytes;
  }

  uint64_t k = 0;
  uint32_t from = 0, to = 0;
  while (claim(k, from, to)) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      slots_[k % window_].room.wait(lock, [&] { return stop_ || k < writing_ + window_; });
      if (stop_) return;
    }
    // The slot is free: the chunk that used it is written.  A worker that
    // could not start reports it with the first chunk it took.
    if (!failed.empty()) return fail(k, failed);
    if (std::string error = convert(k, from, to, w); !error.empty()) return fail(k, error);
  }
}

vwhost::Status ChunkedRun::go(OutBuffer &out, Progress &progress, InvalidCells &invalid) {
  // Each worker's buffers (its block file's window, a piece's output) lie
  // above malloc's mapping threshold, so each would be mapped, faulted in
  // page by page and unmapped again, with every thread waiting on the
  // address space's lock meanwhile: measured, a sixth of the time of a
  // 74 MB table on 14 workers.  From the heap they are reused.
  (void)mallopt(M_MMAP_THRESHOLD, 16 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Every thread is made before any starts: a worker that has started
  // takes page faults, and each thread made meanwhile waits on the address
  // space's lock for its stack (measured on 14 workers: made in 0.7 ms
  // this way, in 2-6 ms each one starting at once; the run 1.15x faster).
  std::latch made(1);
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < job_.jobs; ++j)
    workers.emplace_back([this, &made] {
      made.wait();
      work();
    });
  made.count_down();

  const bool counted = job_.skip > 0 || job_.limit;
  std::string error;
  uint64_t rows = 0, printed = 0;  // rows seen in order, rows written
  std::set<std::string> saidKeys;  // the writers' notes said
  bool done = false;
  for (uint64_t k = 0; !done; ++k) {
    Chunk &chunk = slots_[k % window_];
    for (;;) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(mu_);
        readyCv_.wait(lock, [&] { return k >= total_ || !chunk.pieces.empty() || chunk.finished; });
        if (k >= total_) {
          done = true;
          break;
        }
        if (chunk.pieces.empty()) break;  // finished
        piece = std::move(chunk.pieces.front());
        chunk.pieces.pop_front();
      }
      std::string_view bytes = piece.bytes.view();
      uint32_t firstRow = 0, endRow = UINT32_MAX;  // the piece's rows written
      bool limited = false;
      if (counted) {
        // Rows counted: leave out the first `skip`, stop after `limit`.
        size_t start = 0, stopAt = 0;
        uint32_t row = 0;
        endRow = 0;
        for (const size_t end : piece.rowEnds) {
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
        limited = job_.limit && printed >= *job_.limit;
        bytes = bytes.substr(start, stopAt - start);
      }
      // Notes made past the last row (records --where left out) stand
      // unless the run ends at that row.
      const uint32_t notesEnd = limited ? endRow : UINT32_MAX;
      for (const HeldNote &n : piece.notes)
        if (n.row >= firstRow && n.row < notesEnd && (n.key.empty() || saidKeys.insert(n.key).second))
          job_.notes->say(n.text, n.topic);
      for (const ViewSink::Seen &s : piece.seen)
        if (s.row >= firstRow && s.row < endRow) invalid.add(s.column, s.record);
      for (const Piece::Cut &c : piece.cuts) {
        if (c.row < firstRow || c.row >= endRow) continue;
        std::vector<vwhost::RowReader::MemoCuts> &cuts = *job_.memoCuts;
        if (cuts.size() <= c.field) cuts.resize(c.field + 1);
        if (cuts[c.field].count++ == 0 || c.record < cuts[c.field].first) cuts[c.field].first = c.record;
      }
      out.writeThrough(bytes);
      progress.tick((piece.end - first_) & ~uint32_t{255});
      {
        std::lock_guard<std::mutex> lock(mu_);
        held_ -= piece.bytes.capacity;
        if (spareBytes_ + piece.bytes.capacity <= kHeldBytes) {
          spareBytes_ += piece.bytes.capacity;
          spare_.push_back(std::move(piece.bytes));
        }
        if (chunk.waitsForRoom && chunk.pieces.empty()) chunk.room.notify_all();
        if (heldWaiters_ > 0 && held_ <= kHeldBytes / 2)
          for (Chunk &c : slots_)
            if (c.waitsForRoom) c.room.notify_all();
      }
      if (limited || out.closed() || !out.error().empty()) {
        done = true;
        break;
      }
    }
    if (done) break;
    std::lock_guard<std::mutex> lock(mu_);
    if (!chunk.error.empty()) {
      error = chunk.error;
      break;
    }
    chunk.finished = false;
    ++writing_;
    chunk.room.notify_all();
    if (Chunk &next = slots_[writing_ % window_]; next.waitsForRoom) next.room.notify_all();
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
