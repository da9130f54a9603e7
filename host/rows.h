// A table as rows of typed cells: what every host of this library needs to
// turn a table into data, in one place.  The reader owns the session with
// the filter, the renderer of what the filter leaves as placeholders or raw
// bytes, the choice of code page and the decoder, and the deletion flags.
// It decides for every cell whether the filter's text or the renderer's
// cell stands, decodes text to UTF-8 and types the cell (cell.h).
//
//   auto rows = RowReader::open(library, file, id, options);
//   (*rows)->stream(sink);                  // the live records, in file order
//   (*rows)->readRange(1, n + 1, true, sink);  // every record, deleted ones too
//
// A sink sees, for every record, beginRow() with the record's number,
// position and deleted flag, then cell() for each selected field in
// order, then endRow(), whose answer may stop the read.  Texts are valid
// during the call that hands them over.
//
// The quick way for text that needs nothing done: where a cell is the
// filter's own text, or ASCII the renderer wrote, in a code page whose bytes
// below 0x80 are ASCII, the reader first offers it to plainCell(), NUL-
// terminated.  A sink that writes it as it stands says true; false (the
// default) sends the same cell to cell(), decoded and typed.  A sink may
// say true only when every byte is below 0x80, and, for a field whose
// cells are numbers (Field::kind kInteger, kDecimal or kFloat), only when
// the text is a number in normal form (isCanonicalNumber()): the reader
// has not checked it.
//
// What the reader allocates is sized by the table's header when it is
// opened; while records are read it allocates nothing but the text of a
// cell that needs decoding and, when a selection reorders the fields, the
// copies of a record's cells (at most the record's length).
#ifndef VWHOST_ROWS_H
#define VWHOST_ROWS_H

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "block_file.h"
#include "cell.h"
#include "codepage.h"
#include "deletion_flags.h"
#include "expected.h"
#include "field_types.h"
#include "filter_library.h"
#include "identify.h"
#include "render.h"
#include "session.h"
#include "text.h"

namespace vwhost {

// One column the filter reports, as a host shows it.
struct Field {
  std::string name;       // UTF-8, trailing blanks dropped; "FIELDn" (from 1) for a blank name
  char type = 0;          // the descriptor's type letter
  uint16_t length = 0;    // up to 65535: a wide character field keeps its high byte in the decimals byte
  uint8_t decimals = 0;
  const dbf::FieldType *info = &dbf::kOtherType;  // its row of the field-type table
  CellKind kind = CellKind::kText;  // the kind of its cells that hold a value
  bool numeric = false;   // its values are numbers: right-aligned
  bool rendered = false;  // its cells are the host's, not the filter's
  bool hidden = false;    // no column of its own (_NullFlags)
  uint32_t width = 0;     // terminal columns its cells take in an aligned table (its name may be wider)
};

struct RowInfo {
  uint32_t number = 0;    // 1-based, file order, deleted records counted
  uint32_t position = 0;  // the file offset of its first field byte
  bool deleted = false;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void beginRow(const RowInfo &row) = 0;
  // The cell of the row's column-th selected field.
  virtual void cell(size_t column, const Cell &cell) = 0;
  // See above: true when the sink wrote `text` as it stands.
  virtual bool plainCell(size_t column, const char *text) {
    (void)column, (void)text;
    return false;
  }
  // A text the reader made itself for a logical or date field ("true",
  // "2024-01-31"): letters, digits and '-', at most 15 bytes before its NUL,
  // 16 bytes readable from text.  As plainCell() (the default), but a sink
  // may write it without looking for bytes to escape.
  virtual bool shortCell(size_t column, const char *text) { return plainCell(column, text); }
  // The filter's text of a text field that plainCell() did not take, in a
  // single-byte code page (Decoder::byteTable()): NUL-terminated, as
  // stored.  A sink that writes its UTF-8 (decodeInto() gives it) says
  // true; false (the default) sends the same cell to cell(), decoded.
  virtual bool byteTableCell(size_t column, const char *text, const ByteTable &table) {
    (void)column, (void)text, (void)table;
    return false;
  }
  // The same for the stored text of a cell the renderer made (a memo's),
  // of known length; it may hold NULs.
  virtual bool byteTableText(size_t column, std::string_view stored, const ByteTable &table) {
    (void)column, (void)stored, (void)table;
    return false;
  }
  // The row is done; true asks the reader to stop.
  virtual bool endRow() = 0;
};

namespace detail {
template <class S, auto Plain>
class Streamer;
}
class Condition;  // where.h

class RowReader {
 public:
  struct Options {
    // The table's code page, over anything the table or a .cpg file says
    // (checked by the caller: see Decoder::check()).
    std::optional<std::string> encoding;
    // The table's file name without its folder ("roads.dbf"): a .cpg file
    // of the same stem is looked for beside it.  "" for none.
    std::string baseName;
    bool render = true;  // false: the filter's cells as it gives them
    // Number fields' cells checked and typed (kDecimal, kFloat); false:
    // their stored text, as kText, unchecked (for outputs that only show).
    bool typed = true;
    // Binary cells hold their data (Cell::bytes), for outputs that store
    // it; false: only its size is read.
    bool binaryBytes = false;
    Notes notes;  // a missing memo file, a cut record, a doubtful code page, ...
    // The most bytes of one memo's text a cell holds; a longer memo's text
    // is cut there and ends in a mark, "… (cut at N bytes of M)".
    uint32_t memoLimit = FieldRenderer::kDefaultMemoLimit;
    // The memo file, opened by the caller (named by the user, or shared by
    // the readers of several threads), read through a share() of it; null:
    // the one beside the table.  It must outlive the reader's open().
    const MemoFile *memo = nullptr;
    bool findMemo = true;  // false: none looked for beside the table when `memo` is null
    // When set: each memo cell cut at the limit is also told here, by field
    // (an index into fields()) and record, as it is made (for a reader some
    // of whose rows may not be written).
    std::function<void(size_t field, uint32_t record)> cutSeen;
  };

  // The memo cells a column cut at the memo limit: how many, and the
  // record of the first, by field (an index into fields()).
  struct MemoCuts {
    uint64_t count = 0;
    uint32_t first = 0;
  };

  // The table in `file`, which `id` describes (identify()), opened in the
  // filter with its columns reported; the file must outlive the reader.
  // An error when the filter gives no instance or reader, or refuses the
  // table (the message says which).
  [[nodiscard]] static Expected<std::unique_ptr<RowReader>> open(std::shared_ptr<const FilterLibrary> library,
                                                                 BlockFile &file, const Identification &id,
                                                                 Options options);
  ~RowReader();
  RowReader(const RowReader &) = delete;
  RowReader &operator=(const RowReader &) = delete;

  const Identification &identification() const { return id_; }
  const std::string &typeName() const { return typeName_; }  // the filter's name for the table's type
  const CodePageChoice &codePage() const { return codePage_; }
  Decoder &decoder() { return *decoder_; }
  // The filter's columns, in its order (hidden ones included).
  const std::vector<Field> &fields() const { return fields_; }
  // The fields a row may hold: all but the hidden ones.
  std::vector<size_t> visibleFields() const;
  // The memo file's name, "" when the table has none or it was not found.
  std::string memoName() const { return renderer_ ? renderer_->memoName() : std::string(); }
  // The memo file read, null for none: for other readers to share.
  const MemoFile *memoFile() const { return renderer_ ? renderer_->memoFile() : nullptr; }
  // Memo cells cut at the limit in the rows handed over, by field; empty
  // while none was.
  const std::vector<MemoCuts> &memoCuts() const { return memoCuts_; }
  // The renderer's notes said once are said again at their next record
  // (FieldRenderer::sayNotesAgain).
  void sayNotesAgain() {
    if (renderer_) renderer_->sayNotesAgain();
  }

  // The fields rows hold, in this order (indexes into fields(), not hidden
  // ones); every visible field until it is called.
  void select(std::vector<size_t> fields);
  // Only the records `condition` (parsed against fields()) is true of are
  // handed over from now on, by every read; the condition reads the
  // record's bytes, typed as the cells are, before any cell is made.
  // `skip` in stream() then counts matching records.
  void filter(Condition condition);
  // A number of matching records that the reads after this one leave out
  // (readRange()'s first record counts all records; this counts matches).
  void skipMatches(uint64_t n) { matchSkip_ = n; }
  // Whether the filter's condition is true of record n (1..recordCount(),
  // deleted or not), from its bytes alone: no cell is made, so a viewer
  // can look for matches far faster than it reads rows.  True without a
  // condition.  An error when the record's bytes cannot be read.
  [[nodiscard]] Expected<bool> matchesRecord(uint32_t n);
  // Record n's bytes read as matchesRecord() reads them, no cell made, for
  // a viewer that tests them itself before it makes a row (a search):
  // then fieldBytes(i) gives field i's (an index into fields()), fewer or
  // none where the file cuts the record short, valid until the next read.
  // An error when they cannot be read.
  [[nodiscard]] Status loadBytes(uint32_t n);
  std::string_view fieldBytes(size_t field) const {
    return renderer_ != nullptr ? renderer_->fieldBytes(field) : std::string_view();
  }
  const std::vector<size_t> &selected() const { return selected_; }

  // The records the stream covers: the header's count, bounded by the
  // records the file holds.
  uint32_t recordCount() const { return count_; }
  uint32_t position(uint32_t n) const;       // of record n (from 1)
  uint32_t recordNumber(uint32_t position) const;
  DeletionFlags &flags() { return flags_; }

  // The live records in file order, leaving out the first `skip`, until
  // the sink stops the read or the table ends.  An error when the file
  // turns out to have changed while it was read (the record it cut short
  // is not handed over; the rows before it were); so too when the memo
  // file shrank: the record whose memo is no longer whole there is not
  // handed over (one whose memo the file loses while its cells are made
  // ends the read after it).
  template <class S, auto Plain = &S::plainCell>
  [[nodiscard]] Status stream(S &sink, uint64_t skip = 0);
  // Records first .. end - 1 (from 1), each read by its position, deleted
  // ones too when `withDeleted`, until the sink stops the read.  An error
  // when a deletion flag cannot be read or the file changed.
  template <class S, auto Plain = &S::plainCell>
  [[nodiscard]] Status readRange(uint32_t first, uint64_t end, bool withDeleted, S &sink);
  // The one record at `position`, which the caller has checked.
  template <class S, auto Plain = &S::plainCell>
  [[nodiscard]] Status readAt(uint32_t position, bool deleted, S &sink);

 private:
  template <class S, auto Plain>
  friend class detail::Streamer;

  // How a field's cell is made in the record read now.
  enum class How : uint8_t { kPlain, kRendered, kDrop };

  RowReader(BlockFile &file, const Identification &id);
  Status setUp(std::shared_ptr<const FilterLibrary> library, Options options);
  void arrange();  // how_, out_, keepSlot_ for the selection
  bool matches(bool loaded);  // the condition, on the record begin() loaded
  Cell conditionCell(size_t field, bool loaded);  // field's cell as the condition sees it
  Status finish();  // what a read that ended says: the file changed, or nothing
  // The record the stream gives next, after the one expected now: most
  // often the one right after it, whose number needs no division.
  void predictNext() {
    const uint32_t next = session_->nextLive(count_);
    const uint32_t number = next == expected_.position + id_.recordLength && expected_.number != 0
                                ? expected_.number + 1 : recordNumber(next);
    expected_ = {number, next, false};
  }

  // The record's first cell (or its break, when it has none): the row
  // begins.  Out of line: it runs once a record.
  void begin(RowSink &sink);
  // The cells that leave the quick way, to the row's `column`: the
  // filter's text of field i, or its rendered cell.
  void filterCell(RowSink &sink, size_t column, size_t i, const char *text);
  // filterCell() for a cell the sink's quick way refused (or a null one):
  // a text field whose cells it refuses in a run of rows goes straight to
  // the code page's table from then on.
  void plainRefused(RowSink &sink, size_t column, size_t i, const char *text);
  void missedPlain(size_t i);
  // Whether a cell of a field that goes to the table tries the quick way
  // first, as one cell in kProbeEvery does: text that turned ASCII again
  // takes the quick way back.
  bool probePlain(size_t i) { return (++probe_[i] & (kProbeEvery - 1)) == 0; }
  void plainAgain(size_t i);
  void renderedCell(RowSink &sink, size_t column, size_t i, const char *filterText, const FieldRenderer::Shown &shown);
  void markCut(size_t i, std::string_view text);  // utf8_: text and the cut's mark
  void keep(size_t i, const char *text);
  const char *kept(size_t i) const;
  void clearKept();

  BlockFile &file_;
  const Identification id_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<FieldRenderer> renderer_;
  std::unique_ptr<Decoder> decoder_;
  CodePageChoice codePage_;
  std::string typeName_;
  std::vector<Field> fields_;
  std::vector<size_t> selected_;
  DeletionFlags flags_;
  uint32_t count_ = 0;
  bool plainText_ = false;  // ASCII cells are their own UTF-8
  const ByteTable *byteTable_ = nullptr;  // the decoder's, for byteTableCell()
  bool renders_ = false;    // some record needs the renderer

  // For each field: how its cell is made in a whole rendered record, and
  // where it goes (its column in the row).
  std::vector<How> how_, filterOnly_, allRendered_, dropAll_;
  std::vector<uint32_t> out_;
  std::vector<uint8_t> numberText_;  // per field: the filter's text is a number to check
  bool keeping_ = false;  // the selection reorders: cells are kept to the record's end
  std::vector<int32_t> keepSlot_;  // per field: its slot, -1 when not kept
  static constexpr uint32_t kNoText = UINT32_MAX;
  std::vector<uint32_t> keptAt_;   // per slot: the offset of its text in keptText_, or kNoText
  std::vector<char> keptText_;
  size_t keptUsed_ = 0;

  // The record read now.
  RowInfo expected_;           // the record the filter gives next, as it will be handed over
  bool predicting_ = false;    // a stream: the next record comes from the filter's save record
  const How *now_ = nullptr;   // how_, filterOnly_ or allRendered_, for this record
  // Per field, for this record: how its cell goes straight to the sink's
  // quick way, if it can; fields past quickCount_ (all of them before the
  // record's first cell) go the other way.
  enum class Quick : uint8_t {
    kNo,
    kFilterText,  // the filter's text
    kLogical,     // a one-byte logical's word, from the renderer's bytes
    kDate,        // an eight-byte date, rendered
    kSkip,        // nothing: the record is handed over as no row (no match)
    kByteTable,   // the filter's text, decoded through the code page's table (byteTableCell())
  };
  // A text field whose cells the quick way refused in this many rows in a
  // row (text outside ASCII, mostly) goes to the table without trying it;
  // the route is the column's, so the cost of a refusal is not paid a cell.
  static constexpr uint8_t kMissesToTable = 8;
  static constexpr uint8_t kProbeEvery = 16;
  uint64_t rows_ = 0;             // rows the streamer has ended, for the runs of misses
  std::vector<uint64_t> lastMiss_;  // per field: the row of its last refused cell, +1
  std::vector<uint8_t> misses_, probe_;
  const Quick *quick_ = nullptr;
  size_t quickCount_ = 0;
  std::vector<Quick> quickHow_, quickFilterOnly_, quickSkip_;
  size_t index_ = 0;           // the field whose cell comes next
  bool begun_ = false, dropped_ = false, stopped_ = false;
  bool passed_ = false;  // the record is no match: nothing of it is handed over
  std::unique_ptr<Condition> condition_;
  uint64_t matchSkip_ = 0;
  Notes notes_;
  FieldRenderer::Options renderOptions_;
  std::vector<MemoCuts> memoCuts_;
  std::function<void(size_t, uint32_t)> cutSeen_;
  std::string conditionText_;
  std::vector<uint8_t> conditionRendered_;  // per field: its value is the renderer's
  std::string utf8_, number_;
};

namespace detail {

// The session's sink for one read: the filter's cells to the row sink S,
// with Plain the sink's quick way, both called without a virtual call.
template <class S, auto Plain>
class Streamer final : public Sink {
 public:
  Streamer(RowReader &reader, S &sink) : r_(reader), sink_(sink) {}

  void cell(const char *text) override { take(text); }
  // The session calls this one itself: no virtual call between.  Small,
  // so that the quick way saves no registers; the rest is out of line.
  [[gnu::always_inline]] void take(const char *text) {
    RowReader &r = r_;
    const size_t i = r.index_++;
    if (i < r.quickCount_) [[likely]] {
      const RowReader::Quick q = r.quick_[i];
      if (q == RowReader::Quick::kFilterText) [[likely]] {
        if (text != nullptr && (sink_.*Plain)(r.out_[i], text)) [[likely]]
          return;
        r.plainRefused(sink_, r.out_[i], i, text);
        return;
      }
      if (q == RowReader::Quick::kLogical || q == RowReader::Quick::kDate) {
        const char *shown = nullptr;
        const int k = q == RowReader::Quick::kLogical ? r.renderer_->logicalCell(i, &shown)
                                                      : r.renderer_->dateCell(i, &shown);
        if (k > 0 && shortCell(r.out_[i], shown)) [[likely]]
          return;
        if (k == 0) {
          sink_.cell(r.out_[i], Cell::null());
          return;
        }
      } else if (q == RowReader::Quick::kByteTable) {
        if (text != nullptr && !r.probePlain(i) && sink_.S::byteTableCell(r.out_[i], text, *r.byteTable_)) [[likely]]
          return;
        tableCell(i, text);
        return;
      } else if (q == RowReader::Quick::kSkip) {
        return;
      }
    }
    other(i, text);
  }

  // A short text of the reader's own to the sink: its own quick way for
  // the writer Plain stands for when it has one, else Plain.
  [[gnu::always_inline]] bool shortCell(size_t column, const char *text) {
    if constexpr (requires { sink_.template shortWith<Plain>(column, text); })
      return sink_.template shortWith<Plain>(column, text);
    else
      return (sink_.*Plain)(column, text);
  }

  bool record(uint32_t position) override {
    RowReader &r = r_;
    if (!r.begun_) r.begin(sink_);
    r.index_ = 0;
    r.begun_ = false;
    r.quickCount_ = 0;
    if (r.passed_) {  // no match: nothing of it was handed over
      r.passed_ = false;
      r.clearKept();
      if (r.predicting_) r.predictNext();
      return false;
    }
    if (r.dropped_) {  // the file no longer holds it: nothing of it was handed over
      r.clearKept();
      r.stopped_ = true;
      return true;
    }
    if (r.renderer_ != nullptr && r.renderer_->memoChanged()) [[unlikely]] {
      // The memo file lost this record's memo while its cells were made.
      if (r.keeping_) deliverKept();
      (void)sink_.S::endRow();
      r.stopped_ = true;
      return true;
    }
    // The live records' rule is the filter's own, so the record is the
    // one expected; were it not, its rendered cells would be another's.
    assert(position == r.expected_.position);
    (void)position;
    if (r.keeping_) deliverKept();
    if (r.predicting_) r.predictNext();
    ++r.rows_;
    r.stopped_ = sink_.S::endRow();
    return r.stopped_;
  }

 private:
  // The record's first cell, a rendered one, one to keep, one to drop.
  [[gnu::noinline]] void other(size_t i, const char *text) {
    RowReader &r = r_;
    if (!r.begun_) [[unlikely]] {
      r.begin(sink_);
      if (i < r.quickCount_ && r.quick_[i] == RowReader::Quick::kFilterText) {
        if (text != nullptr && (sink_.*Plain)(r.out_[i], text)) return;
        r.plainRefused(sink_, r.out_[i], i, text);
        return;
      }
      if (i < r.quickCount_ && r.quick_[i] == RowReader::Quick::kByteTable) {
        (void)r.probePlain(i);
        tableCell(i, text);
        return;
      }
    }
    if (i >= r.how_.size()) [[unlikely]]
      return;
    switch (r.now_[i]) {
      case RowReader::How::kPlain:
        if (r.keeping_) {
          r.keep(i, text);
          return;
        }
        if (text != nullptr && r.plainText_ && (sink_.*Plain)(r.out_[i], text)) return;
        r.filterCell(sink_, r.out_[i], i, text);
        return;
      case RowReader::How::kRendered:
        if (r.keeping_) {
          r.keep(i, text);
          return;
        }
        rendered(r.out_[i], i, text);
        return;
      case RowReader::How::kDrop:
        return;
    }
  }

  // A cell of a field that goes to the table, when the probe's turn came
  // or the table's way did not take it.
  [[gnu::noinline]] void tableCell(size_t i, const char *text) {
    RowReader &r = r_;
    if (text != nullptr && (r.probe_[i] & (RowReader::kProbeEvery - 1)) == 0 && (sink_.*Plain)(r.out_[i], text)) {
      r.plainAgain(i);
      return;
    }
    r.filterCell(sink_, r.out_[i], i, text);
  }

  void rendered(size_t column, size_t i, const char *filterText) {
    RowReader &r = r_;
    const FieldRenderer::Shown shown = r.renderer_->cell(i);
    if (shown.formatted && shown.kind == r.fields_[i].kind && (sink_.*Plain)(column, shown.data))
      [[likely]]
      return;
    r.renderedCell(sink_, column, i, filterText, shown);
  }

  // A record whose fields the selection reorders (or repeats): its cells
  // in the selection's order.
  void deliverKept() {
    RowReader &r = r_;
    for (size_t column = 0; column < r.selected_.size(); ++column) {
      const size_t f = r.selected_[column];
      const char *text = r.kept(f);
      if (r.now_[f] == RowReader::How::kRendered) rendered(column, f, text);
      else if (text == nullptr || !r.plainText_ || !(sink_.*Plain)(column, text)) r.filterCell(sink_, column, f, text);
    }
    r.clearKept();
  }

  RowReader &r_;
  S &sink_;
};

}  // namespace detail

template <class S, auto Plain>
Status RowReader::stream(S &sink, uint64_t skip) {
  static_assert(std::is_base_of_v<RowSink, S>);
  stopped_ = false;
  bool ended = false;
  if (condition_ != nullptr) {
    matchSkip_ = skip;
    skip = 0;
  }
  if (skip > 0) {
    // Skipping is reading without handing anything over, up to a stop;
    // the point taken there is where the rows begin.
    struct Skipper final : Sink {
      uint64_t left;
      explicit Skipper(uint64_t n) : left(n) {}
      bool record(uint32_t) override { return --left == 0; }
    } skipper(skip);
    session_->setSink(&skipper);
    ended = session_->read() == ReadResult::kEnded;
    session_->setSink(nullptr);
    if (!ended) (void)session_->restorePoint(session_->takePoint());  // a failed seek shows in the next read
  }
  detail::Streamer<S, Plain> streamer(*this, sink);
  session_->setDirectSink<detail::Streamer<S, Plain>, &detail::Streamer<S, Plain>::take>(&streamer);
  predicting_ = true;
  const uint32_t next = session_->nextLive(count_);
  expected_ = {recordNumber(next), next, false};
  while (!ended && !stopped_) ended = session_->read() == ReadResult::kEnded;
  predicting_ = false;
  session_->setSink(nullptr);
  return finish();
}

template <class S, auto Plain>
Status RowReader::readRange(uint32_t first, uint64_t end, bool withDeleted, S &sink) {
  static_assert(std::is_base_of_v<RowSink, S>);
  stopped_ = false;
  detail::Streamer<S, Plain> streamer(*this, sink);
  session_->setDirectSink<detail::Streamer<S, Plain>, &detail::Streamer<S, Plain>::take>(&streamer);
  Status status;
  if (auto reader = session_->recordReader(); !reader) {
    status = Error{reader.error()};
  } else {
    const Session::RecordReader read = *reader;
    for (uint64_t k = std::max<uint32_t>(first, 1); k < end && k <= count_ && !stopped_; ++k) {
      const auto n = static_cast<uint32_t>(k);
      auto deleted = flags_.deleted(n);
      if (!deleted) {
        status = Error{deleted.error()};
        break;
      }
      if (*deleted && !withDeleted) continue;
      expected_ = {n, position(n), *deleted};
      read(expected_.position);
    }
  }
  session_->setSink(nullptr);
  // A table found shorter by a read ahead (the deleted flags come a block
  // at a time) fails the range that meets its end, not one whose records
  // are all still there.
  const uint64_t last = std::min<uint64_t>(end - 1, count_);
  const bool held = last < std::max<uint32_t>(first, 1) || uint64_t{position(static_cast<uint32_t>(last))} - 1 + id_.recordLength <= file_.endFound();
  if (held && status && !(renderer_ != nullptr && renderer_->memoChanged())) return status;
  if (Status changed = finish(); !changed) return changed;
  return status;
}

template <class S, auto Plain>
Status RowReader::readAt(uint32_t position, bool deleted, S &sink) {
  static_assert(std::is_base_of_v<RowSink, S>);
  stopped_ = false;
  detail::Streamer<S, Plain> streamer(*this, sink);
  session_->setDirectSink<detail::Streamer<S, Plain>, &detail::Streamer<S, Plain>::take>(&streamer);
  expected_ = {recordNumber(position), position, deleted};
  Status status = session_->readRecord(position);
  session_->setSink(nullptr);
  if (Status changed = finish(); !changed) return changed;
  return status;
}

}  // namespace vwhost

#endif  // VWHOST_ROWS_H
