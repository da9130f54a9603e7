// What dbfview writes: one large output buffer, and the four formats that
// fill it cell by cell.  Nothing holds more than the current row, so memory
// does not grow with the table.
#ifndef DBFVIEW_OUTPUT_H
#define DBFVIEW_OUTPUT_H

#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "rows.h"

namespace dbfview {

// Output to a file descriptor through one buffer: a write(2) only when it
// is full.  A reader that went away (EPIPE) closes it quietly; any other
// failure is kept as an error message.
class OutBuffer {
 public:
  // As the descriptor: nothing is written; the buffer grows and holds
  // every byte until clear().
  static constexpr int kHold = -1;
  explicit OutBuffer(int fd, size_t capacity = 256 * 1024);
  ~OutBuffer();
  OutBuffer(const OutBuffer &) = delete;
  OutBuffer &operator=(const OutBuffer &) = delete;

  void put(std::string_view s) {
    if (s.size() <= capacity_ - used_) {
      s.copy(buf_.get() + used_, s.size());
      used_ += s.size();
      return;
    }
    putSlow(s);
  }
  void put(char c) {
    if (used_ == capacity_) makeRoom(1);
    buf_[used_++] = c;
  }
  // Room for n bytes written straight into the buffer: they count once
  // commit() says how many were written.  Null when n does not fit even
  // after a flush; put() takes any size.
  [[gnu::always_inline]] char *reserve(size_t n) {
    if (n > capacity_ - used_ && !makeRoom(n)) return nullptr;
    return buf_.get() + used_;
  }
  // n: at most what the last reserve() asked for.
  [[gnu::always_inline]] void commit(size_t n) {
    assert(n <= capacity_ - used_);
    used_ += n;
  }
  void spaces(size_t n);
  void flush();
  // Bytes held (kHold), and forgetting them.
  std::string_view held() const { return {buf_.get(), used_}; }
  void clear();
  // A buffer and the bytes it holds, handed from one OutBuffer to another
  // owner whole, not copied.
  struct PageFree {
    void operator()(char *p) const noexcept;
  };
  struct Bytes {
    std::unique_ptr<char[], PageFree> data;
    size_t size = 0, capacity = 0;
    std::string_view view() const { return {data.get(), size}; }
  };
  // kHold: the bytes held, with the buffer that holds them; `next` (Bytes
  // taken before, or none) becomes the buffer, empty, or a new one when it
  // is smaller than this one.
  Bytes takeHeld(Bytes next);
  size_t capacity() const { return capacity_; }
  // Writes what is buffered, then `s` straight to the descriptor; a
  // failure is kept as above and what is left of `s` is dropped.
  void writeThrough(std::string_view s);

  // A row whose first cell comes last (a record's position arrives with
  // its end): markRow() where the row starts, then moveToRowStart(k) puts
  // what was written after the row's first k bytes in front of them.  A
  // flush never cuts the marked row, so the buffer grows for a row larger
  // than itself.
  void markRow() { mark_ = used_; }
  size_t rowSize() const { return used_ - mark_; }
  // k: at most rowSize(), with a row marked.
  void moveToRowStart(size_t k);

  // The reader closed the pipe: nothing more will be read.
  bool closed() const { return closed_; }
  const std::string &error() const { return error_; }

 private:
  void putSlow(std::string_view s);
  bool makeRoom(size_t n);
  void write(size_t n);
  int fd_;
  size_t capacity_;
  size_t used_ = 0;
  size_t mark_ = 0;  // start of the marked row; 0 when none is held
  // Page-aligned, as the block file's buffers are: the kernel's copy out
  // of an unaligned one is slower on some processors.
  static std::unique_ptr<char[], PageFree> pageBuffer(size_t n);
  std::unique_ptr<char[], PageFree> buf_;
  bool closed_ = false;
  std::string error_;
};

enum class Format { kTable, kCsv, kTsv, kJsonl, kSql, kSqlite, kXlsx };

// Formats whose cells are values, not display text: a cell that holds no
// value of its type is null in them.
inline bool typedFormat(Format f) { return f != Format::kTable && f != Format::kCsv && f != Format::kTsv; }
// Formats written by a library into a file of their own (--output), not
// through the output buffer.
inline bool fileFormat(Format f) { return f == Format::kSqlite || f == Format::kXlsx; }

struct OutColumn {
  std::string name;  // UTF-8
  size_t width = 0;  // table: terminal columns
  bool numeric = false;
  // The kind of the column's values (its cells may also be null), and the
  // table's field it shows: null for the columns dbfview adds (_position,
  // _deleted).
  vwhost::CellKind kind = vwhost::CellKind::kText;
  const vwhost::Field *field = nullptr;
};

using Cells = std::vector<std::optional<std::string>>;  // UTF-8; nullopt for an empty cell

// Rows are written as they arrive, cell by cell: cell() (or plainCell())
// for every column in order, then endRow().  The table format, CSV and
// TSV show each cell's text (for a null one that holds no value of its
// type, the text it stores); JSON Lines writes values: numbers as
// numbers, logical values as true and false, null for every null cell.
// Cells of numeric columns are written without the spaces around them.
// In CSV, the empty cell of a table of one column is written as "" so that
// its row is not a blank line.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void header(const std::vector<OutColumn> &columns) = 0;
  // The fast path, for most cells of most tables, as the row reader offers
  // it (rows.h): `text` NUL-terminated, in a code page whose bytes below
  // 0x80 are ASCII, and a value of the column's kind when it is checked
  // here.  When every byte is below 0x80, none needs escaping and (JSON
  // Lines) a number column's text is a number in normal form and a logical
  // column's true or false, writes them as they are in one pass and
  // returns true; otherwise writes nothing and returns false, and the cell
  // goes to cell() decoded and typed.
  virtual bool plainCell(size_t column, const char *text) = 0;
  // A short text the row reader made (rows.h: RowSink::shortCell): letters,
  // digits and '-', at most 15 bytes before its NUL, 16 readable.  As
  // plainCell(), which it defaults to; CSV and TSV copy it unchecked.
  virtual bool shortCell(size_t column, const char *text) { return plainCell(column, text); }
  // The next way, for a cell of text in a single-byte code page that
  // plainCell() did not take (rows.h): when its UTF-8, decodeInto()'s,
  // needs nothing escaped, writes it in the same pass and returns true;
  // otherwise writes nothing and returns false, and the cell goes to
  // cell().  The table format always says false: its cells are made
  // terminal-safe and measured.
  virtual bool byteTableCell(size_t column, const char *text, const vwhost::ByteTable &table) {
    (void)column, (void)text, (void)table;
    return false;
  }
  // The same for text of known length (a memo's), which may hold NULs.
  virtual bool byteTableText(size_t column, std::string_view stored, const vwhost::ByteTable &table) {
    (void)column, (void)stored, (void)table;
    return false;
  }
  // Any cell.
  virtual void cell(size_t column, const vwhost::Cell &cell) = 0;
  // A cell of text, UTF-8; nullopt for an empty one.
  void cell(size_t column, std::optional<std::string_view> utf8) {
    cell(column, utf8 ? vwhost::Cell::ofText(*utf8) : vwhost::Cell::null());
  }
  virtual void endRow() = 0;
  // After the last row: what ends the output (a transaction's commit, a
  // workbook's close).  "" on success, else what failed; the output is
  // then not to be trusted.
  virtual std::string finish() { return {}; }
  // A whole row (headings, the column list).
  void row(const Cells &cells);
  // The row of column names.
  void namesRow(const std::vector<OutColumn> &columns);

 protected:
  // True while namesRow() writes: a name is not a number, so a numeric
  // column's name keeps its spaces.
  bool writingNames_ = false;
};

// What the database and workbook writers need beyond the columns.
struct Target {
  std::string table;         // the table's (or sheet's) name, as given or made from the file name
  std::string output;        // --output: the file a library writes (sqlite, xlsx)
  bool drop = true;          // sql: DROP TABLE IF EXISTS first
  bool create = true;        // sql: CREATE TABLE
  bool textColumns = false;  // sql: character fields as text, not varchar(n)
  bool append = false;       // sqlite: into an existing file
  bool bom = false;          // csv: a UTF-8 byte-order mark first
  bool lf = false;           // csv: lines end in LF, not CRLF
  vwhost::Notes notes;       // xlsx: notes for standard error (a cut cell, more sheets)
  // sql in a --jobs worker: a note on a cell goes with its row, by a key
  // (its column and kind) the main thread says once; else it is said at once.
  std::function<void(const std::string &key, const std::string &message)> heldNotes;
};

// A writer of a text format into `out` (never null for those).
// lf: CSV lines end in LF, not CRLF.
std::unique_ptr<RowWriter> makeWriter(Format format, OutBuffer &out, bool lf = false);
// Any writer, the target's too; an error when its file cannot be made or
// the format was not built in.
vwhost::Expected<std::unique_ptr<RowWriter>> makeWriter(Format format, OutBuffer &out, const Target &target);

}  // namespace dbfview

#endif  // DBFVIEW_OUTPUT_H
