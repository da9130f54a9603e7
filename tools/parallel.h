// --jobs: records converted by several threads at once and written in
// table order, byte for byte what one uninterrupted stream prints.
//
// The records the stream covers are cut into chunks of contiguous records,
// taken in turn by the workers.  Each worker has its own block file (a
// duplicate of the table's descriptor), row reader (filter instance,
// renderer, decoder) and writer; it converts the records of a chunk by
// their positions into a buffer, and hands that buffer over (no copy) in
// pieces of at most kPieceBytes and one row, going on in a written one's.  The main thread writes the pieces in order,
// leaving out what --skip leaves out and stopping at --limit, and says the
// notes made for the rows it writes.
//
// What is held stays bounded whatever the records grow into (memo text):
// a chunk is sized by the output its records are seen to make (at most
// kChunkBytes of records, about kChunkOutput of output); at most 2 chunks a
// worker are converted ahead of the one being written; and the buffers of
// pieces made but not yet written take at most kHeldBytes, beyond which the workers
// wait (the piece the main thread waits for is always taken).  So finished
// output takes at most kHeldBytes + 2 pieces, and each worker's buffer one
// piece in the making.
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
// The output a chunk is sized for, once the records' output is known.
inline constexpr size_t kChunkOutput = 512 << 10;
// A worker hands over what it has made once it holds this many bytes.
inline constexpr size_t kPieceBytes = 1 << 20;
// The output made and not yet written, at most (and 2 pieces more).
inline constexpr size_t kHeldBytes = 64 << 20;

// Jobs worth starting for a table: 1 below a few chunks a core.
unsigned defaultJobs(const vwhost::Identification &id);

// Writes the records' rows to `out` (whose header is written already), and
// counts the invalid cells of the rows written in `invalid`.
[[nodiscard]] vwhost::Status printParallel(const ParallelJob &job, OutBuffer &out, Progress &progress,
                                           InvalidCells &invalid);

}  // namespace dbfview

#endif  // DBFVIEW_PARALLEL_H
