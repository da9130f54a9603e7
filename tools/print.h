// Printing records: the row sink that writes the row reader's rows through
// a RowWriter (the writer's quick way first, then its typed cells), and the
// notes on cells that hold no value of their field's type.
#ifndef DBFVIEW_PRINT_H
#define DBFVIEW_PRINT_H

#include <chrono>
#include <mutex>
#include <set>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "output.h"
#include "rows.h"
#include "writers.h"

namespace dbfview {

// "dbfview: FILE: n of m records" on standard error, for long work whose
// output goes elsewhere: only when standard error is a terminal and
// standard output is not, first after half a second, then ten times a second.
class Progress {
 public:
  Progress(std::string name, uint64_t total);
  Progress() : total_(0), on_(false) {}  // shows nothing
  ~Progress() { clear(); }
  void tick(uint64_t done) {
    if (on_ && (done & 255) == 0) show(done);
  }
  void clear();

 private:
  void show(uint64_t done);
  std::string name_;
  uint64_t total_;
  bool on_, shown_ = false;
  std::chrono::steady_clock::time_point next_;
};

// Notes for standard error, each distinct one once, and of each topic but
// kEach only the first, from any thread (the workers of --jobs each have a
// renderer that may say the same thing, or the same of another record).
class NoteBoard {
 public:
  void say(const std::string &message, vwhost::NoteTopic topic = vwhost::NoteTopic::kEach);
  // While a full-screen view owns the terminal: notes are kept, then
  // written when release() is called.
  void hold();
  void release();
  vwhost::Notes notes() {
    return [this](vwhost::NoteTopic topic, const std::string &m) { say(m, topic); };
  }

 private:
  std::mutex mu_;
  std::set<std::string> said_;
  std::set<vwhost::NoteTopic> topics_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

// Which columns a row has, in output order: the record's position
// (_position), whether it is deleted (_deleted), then the row reader's
// selected fields.
struct RowPlan {
  bool positions = false;
  bool deletedColumn = false;
  size_t leading() const { return size_t{positions} + size_t{deletedColumn}; }
};

// Cells that hold no value of their field's type (an overflowed number, a
// date the calendar lacks), counted by the row's column: how many, and
// the record of the first.  Each row is counted once it is written.
struct InvalidCells {
  struct Column {
    uint64_t count = 0;
    uint32_t first = 0;  // record number
    std::optional<std::string> text;  // the first cell's text, when kept as it passed
  };
  std::vector<Column> columns;  // by selected field
  void add(size_t column, uint32_t record, std::optional<std::string_view> text = std::nullopt) {
    if (column >= columns.size()) columns.resize(column + 1);
    Column &c = columns[column];
    if (c.count++ == 0) {
      c.first = record;
      if (text) c.text = std::string(*text);  // once a column: a stream cannot give it again
    }
  }
};

// Rows the row reader hands over, written by a RowWriter: the columns
// before the fields, then the cells, each through the writer's quick way
// first.  Stops the read when the page is full or nobody reads the output
// any more.
class ViewSink final : public vwhost::RowSink {
 public:
  ViewSink(OutBuffer &out, RowWriter &writer, Progress &progress, RowPlan plan)
      : out_(out), writer_(writer), progress_(progress), plan_(plan), lead_(plan.leading()) {}

  std::optional<uint64_t> limit;
  uint64_t printed = 0;
  uint64_t before = 0;  // rows the progress counts before this sink's (a --skip)
  std::vector<size_t> *rowEnds = nullptr;  // when set: where each row ends in the output buffer
  // When set: each invalid cell as (row, column, record), rows counted
  // from 0 since it was set; else they go to `invalid`.
  struct Seen {
    uint32_t row, column, record;
  };
  std::vector<Seen> *seen = nullptr;
  InvalidCells invalid;
  // When not 0: the read stops after the row that brings the bytes held
  // in the output buffer (OutBuffer::kHold) to this many.
  size_t heldLimit = 0;

  bool full() const {
    return (limit && printed >= *limit) || (heldLimit != 0 && out_.held().size() >= heldLimit) || out_.closed() ||
           !out_.error().empty();
  }
  // The number of the record of the last row begun.
  uint32_t lastRecord() const { return row_.number; }

  void beginRow(const vwhost::RowInfo &row) override;
  void cell(size_t column, const vwhost::Cell &cell) override {
    if (cell.invalid) [[unlikely]]
      noteInvalid(column, cell.text);
    writer_.cell(lead_ + column, cell);
  }
  bool plainCell(size_t column, const char *text) override { return writer_.plainCell(lead_ + column, text); }
  bool byteTableCell(size_t column, const char *text, const vwhost::ByteTable &table) override {
    return writer_.byteTableCell(lead_ + column, text, table);
  }
  bool byteTableText(size_t column, std::string_view stored, const vwhost::ByteTable &table) override {
    return writer_.byteTableText(lead_ + column, stored, table);
  }
  bool shortCell(size_t column, const char *text) override { return writer_.shortCell(lead_ + column, text); }
  // The same for a writer of type W, without the virtual call.
  template <class W>
  [[gnu::always_inline]] bool plainAs(size_t column, const char *text) {
    return static_cast<W &>(writer_).W::plainCell(lead_ + column, text);
  }
  // shortCell() for the writer whose plainAs() Plain is, without the
  // virtual call when it is CSV's or TSV's.
  template <auto Plain>
  [[gnu::always_inline]] bool shortWith(size_t column, const char *text);
  bool endRow() override;

 private:
  void noteInvalid(size_t column, std::string_view text);
  OutBuffer &out_;
  RowWriter &writer_;
  Progress &progress_;
  const RowPlan plan_;
  const size_t lead_;
  vwhost::RowInfo row_;
};

// The writer type whose plainAs() Plain is; void for the virtual way.
template <auto Plain>
struct WriterOf {
  using type = void;
};
template <>
struct WriterOf<&ViewSink::plainAs<CsvWriter>> {
  using type = CsvWriter;
};
template <>
struct WriterOf<&ViewSink::plainAs<TsvWriter>> {
  using type = TsvWriter;
};

template <auto Plain>
[[gnu::always_inline]] inline bool ViewSink::shortWith(size_t column, const char *text) {
  using W = typename WriterOf<Plain>::type;
  if constexpr (std::is_void_v<W>) return writer_.shortCell(lead_ + column, text);
  else return static_cast<W &>(writer_).W::shortCell(lead_ + column, text);
}

// Calls read.template operator()<ViewSink, Plain>() with Plain the sink's
// quick way compiled for the writer's type (CSV, TSV), or through the
// virtual call for any other.
template <class Read>
vwhost::Status withWriter(const RowWriter &writer, Read &&read);

// The notes for the cells that held no value of their type, one a column,
// the first one's stored text read again from `rows`.  `typed`: the
// output gave them as null (else it showed their text).
std::vector<std::string> invalidNotes(const InvalidCells &invalid, vwhost::RowReader &rows, bool typed);

template <class Read>
vwhost::Status withWriter(const RowWriter &writer, Read &&read) {
  if (dynamic_cast<const CsvWriter *>(&writer) != nullptr)
    return read.template operator()<ViewSink, &ViewSink::plainAs<CsvWriter>>();
  if (dynamic_cast<const TsvWriter *>(&writer) != nullptr)
    return read.template operator()<ViewSink, &ViewSink::plainAs<TsvWriter>>();
  return read.template operator()<ViewSink, &ViewSink::plainCell>();
}

}  // namespace dbfview

#endif  // DBFVIEW_PRINT_H
