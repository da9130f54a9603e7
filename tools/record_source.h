// Records for the interactive viewer, by their number as dBase counts them
// (1-based, file order, deleted records counted).
//
// A viewer jumps: to the end, to record 500000, back to the start.  A
// record's position is a file offset, so any record is read at once by
// position through the row reader; nothing is streamed to get there and
// nothing grows with the table.
//
//   TableSource source(rows, columns);
//   uint32_t n = *source.nextLive(1);            // first live record, 0 when none
//   std::vector<std::string> cells;
//   source.read(n, cells);                        // UTF-8, as dbfview prints them
#ifndef DBFVIEW_RECORD_SOURCE_H
#define DBFVIEW_RECORD_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "expected.h"
#include "rows.h"

namespace dbfview {

struct SourceColumn {
  std::string name;  // UTF-8
  size_t width = 0;  // terminal columns its cells are given (names may be wider)
  bool numeric = false;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual const std::vector<SourceColumn> &columns() const = 0;
  // The number of the last record; deleted records are counted.
  virtual uint32_t recordCount() const = 0;
  // The first live record numbered n or more, or 0 when there is none.
  [[nodiscard]] virtual vwhost::Expected<uint32_t> nextLive(uint32_t n) = 0;
  // The last live record numbered n or less, or 0 when there is none.
  [[nodiscard]] virtual vwhost::Expected<uint32_t> previousLive(uint32_t n) = 0;
  // The cells of record n as UTF-8 text, one per column; an empty cell is "".
  [[nodiscard]] virtual vwhost::Status read(uint32_t n, std::vector<std::string> &cells) = 0;
};

// Records read through a row reader: the cells' text, as the delimited
// outputs show them.
class TableSource final : public RecordSource {
 public:
  // columns: one for each of the reader's selected fields; the reader must
  // outlive the source.
  TableSource(vwhost::RowReader &rows, std::vector<SourceColumn> columns)
      : rows_(rows), columns_(std::move(columns)) {}

  const std::vector<SourceColumn> &columns() const override { return columns_; }
  uint32_t recordCount() const override { return rows_.recordCount(); }
  vwhost::Expected<uint32_t> nextLive(uint32_t n) override { return rows_.flags().nextLive(n); }
  vwhost::Expected<uint32_t> previousLive(uint32_t n) override { return rows_.flags().previousLive(n); }
  vwhost::Status read(uint32_t n, std::vector<std::string> &cells) override;

 private:
  // The text of each cell of the record read.
  struct Collect final : vwhost::RowSink {
    std::vector<std::string> *cells = nullptr;
    void beginRow(const vwhost::RowInfo &) override {}
    void cell(size_t column, const vwhost::Cell &cell) override;
    bool plainCell(size_t, const char *) override { return false; }
    bool endRow() override { return true; }
  };

  vwhost::RowReader &rows_;
  std::vector<SourceColumn> columns_;
  Collect collect_;
};

}  // namespace dbfview

#endif  // DBFVIEW_RECORD_SOURCE_H
