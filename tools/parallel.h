// --jobs: records converted by several threads at once and written in
// table order, byte for byte what one uninterrupted stream prints.
//
// The records the stream covers are cut into chunks of contiguous records.
// Each worker has its own block file (a duplicate of the table's
// descriptor), row reader (filter instance, renderer, decoder) and writer;
// it reads the records of a chunk by their positions into a buffer held in
// memory.  The main thread writes the chunks
// in order, leaving out what --skip leaves out and stopping at --limit.
// At most 2 chunks a worker are converted ahead of the one being written,
// so memory is bounded by workers x 2 x a chunk's output.
#ifndef DBFVIEW_PARALLEL_H
#define DBFVIEW_PARALLEL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "block_file.h"
#include "filter_library.h"
#include "identify.h"
#include "output.h"
#include "print.h"
#include "render.h"
#include "rows.h"
#include "where.h"

namespace dbfview {

struct ParallelJob {
  std::shared_ptr<const vwhost::FilterLibrary> library;
  vwhost::FileBlock *file = nullptr;  // duplicated for each worker
  const vwhost::Identification *id = nullptr;
  std::string encoding;
  Format format = Format::kCsv;
  std::vector<OutColumn> header;  // the columns as written (JSON Lines keys rows by them)
  RowPlan plan;
  std::vector<size_t> fields;  // the fields selected, as the main reader has them
  bool deleted = false;  // every record, not only the live ones
  uint64_t skip = 0;
  std::optional<uint64_t> limit;
  unsigned jobs = 2;
  bool render = true;           // each worker renders with a renderer of its own
  bool typed = true;            // as the main reader reads
  bool binaryBytes = false;     // the same
  NoteBoard *notes = nullptr;   // where the renderers' notes go
  // --where: each worker tests its records with a copy; then --skip and
  // --limit count matching rows, also with --deleted.
  const vwhost::Condition *where = nullptr;
  bool lf = false;  // CSV lines end in LF
  // The memo file the main reader opened: every worker reads that one file
  // through a descriptor of its own duplicated from it, never one found
  // again by name.  Null: none.
  const vwhost::MemoFile *memo = nullptr;
  uint32_t memoLimit = vwhost::FieldRenderer::kDefaultMemoLimit;
  // When set: the workers' memo cells cut at the limit, added in.
  std::vector<vwhost::RowReader::MemoCuts> *memoCuts = nullptr;
};

// Adds the cuts of `more` into `into` (counts summed, the first record the least).
void mergeMemoCuts(std::vector<vwhost::RowReader::MemoCuts> &into, const std::vector<vwhost::RowReader::MemoCuts> &more);

// Input bytes of records per chunk: with room in one of the block file's
// buffers for the reads that go past the chunk's end (the renderer's
// window and the filter's), so that a worker's chunk costs one system
// read, not a second one for a buffer of the next chunk's bytes that
// another worker converts.
inline constexpr uint32_t kChunkBytes =
    vwhost::FileBlock::kBufferSize - vwhost::FieldRenderer::kWindowSize - 4 * 1024;

// Jobs worth starting for a table: 1 below a few chunks a core.
unsigned defaultJobs(const vwhost::Identification &id);

// Writes the records' rows to `out` (whose header is written already), and
// counts the invalid cells of the rows written in `invalid`.
[[nodiscard]] vwhost::Status printParallel(const ParallelJob &job, OutBuffer &out, Progress &progress,
                                           InvalidCells &invalid);

}  // namespace dbfview

#endif  // DBFVIEW_PARALLEL_H
