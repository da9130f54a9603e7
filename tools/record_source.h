// Records for the interactive viewer, by their number as dBase counts them
// (1-based, file order, deleted records counted).
//
// A viewer jumps: to the end, to record 500000, back to the start.  A
// record's position is a file offset, so any record is read at once by
// position through the row reader; nothing is streamed to get there and
// nothing grows with the table.
//
//   TableSource source(rows, columns);
//   auto s = source.scan(1, true, 4096);   // the first shown record, if within 4096 records
//   std::vector<std::string> cells;
//   source.read(s->found, cells);          // UTF-8, as dbfview prints them
//
// A record is shown when it is live and, once filter() has set a
// condition, the condition is true of it.  Finding shown records can then
// take a long scan, so scan(), search() and count() each look at a bounded
// number of records and say where to go on: the viewer looks at its keys
// in between.  What scans found to hold no shown record is kept as a
// bounded number of gaps, which later scans step over at once; the count
// keeps a bounded number of marks, so that a record's place among the
// shown ones is counted from the nearest mark.  Memory stays the same
// whatever the table's size.
#ifndef DBFVIEW_RECORD_SOURCE_H
#define DBFVIEW_RECORD_SOURCE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "icu.h"
#include "rows.h"
#include "where.h"

namespace dbfview {

// Text folded for matching without case: ASCII by a table, the rest by ICU
// (loaded at the first text that is not ASCII).
class CaseFolder {
 public:
  CaseFolder() = default;
  ~CaseFolder();
  CaseFolder(const CaseFolder &) = delete;
  CaseFolder &operator=(const CaseFolder &) = delete;

  // Replaces out with the folded text.
  void fold(std::string_view in, std::string &out);
  std::string folded(std::string_view in) {
    std::string out;
    fold(in, out);
    return out;
  }

 private:
  UCaseMap *map_ = nullptr;
  bool opened_ = false;  // map_ asked for: nullptr then means ICU has none
};

// The part of `text` that `width` terminal columns can show, with one
// column more so that a cut still shows as one: a prefix ending between
// code points, of at most shownBytes(width) bytes.  *more is set when the
// text goes on past it although its width may not show that (the byte
// bound came first, in text of many zero-width characters).  Screen rows
// and prompts keep and measure no more than this, however long a memo or
// what is typed.
std::string_view shownPart(std::string_view text, size_t width, bool *more);
constexpr size_t shownBytes(size_t width) { return 4 * (width + 1) + 64; }

struct SourceColumn {
  std::string name;  // UTF-8
  size_t width = 0;  // terminal columns its cells are given (names may be wider)
  bool numeric = false;
};

class TableSource {
 public:
  // columns: one for each of the reader's selected fields; the reader must
  // outlive the source.
  TableSource(vwhost::RowReader &rows, std::vector<SourceColumn> columns);

  const std::vector<SourceColumn> &columns() const { return columns_; }
  // The number of the last record; deleted records are counted.
  uint32_t recordCount() const { return rows_.recordCount(); }

  // From now on only the live records `where` is true of are shown.
  void filter(const vwhost::Condition &where);
  bool filtered() const { return filtered_; }

  // Where a bounded scan stopped: the record it found, or 0; and, when it
  // found none before its budget ran out, the record to go on from (0
  // when it reached the end of the table, or its start going back).
  struct Scan {
    uint32_t found = 0;
    uint32_t next = 0;
  };
  // The first shown record from n on (forward) or the last one from n
  // back, looking at no more than `budget` records.
  [[nodiscard]] vwhost::Expected<Scan> scan(uint32_t n, bool forward, uint32_t budget);

  // What search() looks for: `text` in the cells as shown, ignoring case,
  // in every column or only in `column`.  False when the text folds to
  // nothing.
  bool setSearch(std::string_view text, std::optional<size_t> column);
  // The first shown record from n on that holds the text, looking at no
  // more than `budget` records.  A record's bytes are tested first (ASCII
  // compared by a table, other text folded only where it is there); only
  // a record they may hold the text in is made into cells.
  [[nodiscard]] vwhost::Expected<Scan> search(uint32_t n, uint32_t budget);

  // The shown records counted from the first, `budget` records a call;
  // true once every record is counted.
  [[nodiscard]] vwhost::Expected<bool> count(uint32_t budget);
  bool counted() const { return countDone_; }
  uint64_t countSoFar() const { return counted_; }
  // The place (from 1) of shown record n among the shown records, once
  // the count has passed it; 0 before.  Counts no more than the records
  // between two marks.
  [[nodiscard]] vwhost::Expected<uint64_t> ordinal(uint32_t n);

  // The cells of record n as UTF-8 text, one per column; an empty cell is "".
  [[nodiscard]] vwhost::Status read(uint32_t n, std::vector<std::string> &cells);
  // The cells of columns first .. first + count - 1 only (the others ""),
  // each only as far as widths[i] columns show it (shownPart), and an
  // ellipsis after a cell the byte bound cut: a row of the grid holds what
  // it shows, and the memos of the columns off the screen are not read.
  [[nodiscard]] vwhost::Status readShown(uint32_t n, size_t first, size_t count, const std::vector<size_t> &widths,
                                         std::vector<std::string> &cells);

 private:
  // The text of each cell of the record read.
  struct Collect final : vwhost::RowSink {
    std::vector<std::string> *cells = nullptr;
    const std::vector<size_t> *widths = nullptr;  // null: whole cells
    size_t first = 0;                             // the column of the reader's first
    void beginRow(const vwhost::RowInfo &) override {}
    void cell(size_t column, const vwhost::Cell &cell) override;
    bool plainCell(size_t, const char *) override { return false; }
    bool endRow() override { return true; }
  };

  // Records lo..hi hold no shown record.
  struct Gap {
    uint32_t lo, hi;
  };
  static constexpr size_t kMaxGaps = 512;
  static constexpr uint32_t kMinGap = 64;  // shorter runs are scanned again sooner than kept
  static constexpr size_t kMaxMarks = 1024;

  vwhost::Expected<bool> shown(uint32_t n, bool backward);
  void noteGap(uint64_t lo, uint64_t hi);
  // The first gap that ends at n or later; the last that starts at n or before.
  size_t gapAfter(uint64_t n) const;
  size_t gapBefore(uint64_t n) const;
  // The shown records among a .. b - 1.
  vwhost::Expected<uint64_t> countBetween(uint64_t a, uint64_t b);
  void markUpTo(uint64_t n);  // the marks of the count, up to record n

  // How a searched column's shown text stands to its bytes.
  enum class Bytes : uint8_t {
    kText,     // the shown text is a piece of the bytes, decoded
    kDate,     // a piece of them, or YYYY-MM-DD made of the first eight
    kLogical,  // a piece of them, or "true" or "false"
    kCells,    // only the cell tells
  };
  struct Searched {
    size_t column = 0, field = 0;
    uint32_t length = 0;
    Bytes bytes = Bytes::kText;
  };
  bool mayHold();      // the record loaded may show the text in a searched column
  bool columnsMayHold(bool special);  // the same, column by column; `special`: dates and logicals only
  bool bytesMayHold(std::string_view bytes);  // text of these bytes, folded
  bool anyFoldsToAscii(const uint8_t *record) const;  // single-byte code pages
  void buildByteFolds();

  vwhost::RowReader &rows_;
  std::vector<SourceColumn> columns_;
  std::vector<size_t> selected_, part_;  // the reader's fields, and those readShown() reads
  Collect collect_;
  bool filtered_ = false;
  std::vector<Gap> gaps_;  // sorted, apart
  uint32_t shortestGap_ = 0;  // once there are kMaxGaps: the shortest one's hi - lo

  // The count: the shown records before record frontier_, and marks_[i]
  // those before record i * stride_ + 1.
  uint64_t frontier_ = 1, counted_ = 0;
  uint64_t countGap_ = 1;  // the record after the last one counted: where a run without any begins
  bool countDone_ = false;
  uint64_t stride_ = 4096;
  std::vector<uint64_t> marks_;
  uint32_t lastPlace_ = 0;  // the record ordinal() answered last, and its place
  uint64_t lastOrdinal_ = 0;

  // The search.
  CaseFolder folder_;
  std::string needle_;  // folded
  bool needleAscii_ = true;
  std::vector<Searched> searched_;
  std::optional<size_t> searchColumn_;
  bool everyRecord_ = false;     // the bytes cannot tell: every record is made into cells
  bool dates_ = false;           // the needle may stand in a YYYY-MM-DD
  bool inTrue_ = false, inFalse_ = false;  // the needle is a piece of "true", of "false"
  bool special_ = false;         // some searched column is a date or logical the needle may be in
  uint32_t span_ = 0;            // the bytes of all fields of a record
  size_t lastField_ = 0;
  // For single-byte code pages: each byte's text folded, and whether it
  // holds ASCII (only such a byte lets an ASCII needle span other bytes).
  bool singleByte_ = false, asciiCompatible_ = false;
  std::vector<std::string> byteFold_;
  std::array<bool, 256> foldsToAscii_{};
  std::string scratch_, scratch2_;
  std::vector<std::string> cells_;
};

}  // namespace dbfview

#endif  // DBFVIEW_RECORD_SOURCE_H
