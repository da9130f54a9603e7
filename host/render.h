// Renders, for the record at a position the filter's record break gives,
// the fields that the filter shows as a placeholder, as raw bytes or as
// words, and dates: typed cells (cell.h) made from the record's own bytes.
// It reads them itself, through the host's block file of the table, and
// the memo file beside the table; the host never links the filter's code.
// Which fields it renders, and how, the field-type table (field_types.h)
// says.
//
//   auto r = FieldRenderer::create(file, id, note);
//   ... for each record break (kind 5) at `position`:
//   r->load(position);
//   for col < r->columnCount(): if (!r->hidden(col)) take r->cell(col), or the filter's cell when it says so;
//
// What a cell is (Shown):
//   filter     the filter's cell stands (the renderer adds nothing);
//   otherwise  `cell`, whose text is valid until the next load().  Its text
//              is ASCII for numbers, dates, logical values and placeholders
//              (`formatted` when the renderer wrote it), and the table's own
//              code-page bytes (`encoded`) for memo text, varchar, the
//              stored text of a value that is none and the bytes of a cut
//              record: the caller decodes those with the same decoder as the
//              filter's cells.  Memo text is the memo's bytes as stored, line
//              breaks and other control bytes included; the caller escapes
//              them as it escapes any cell.
//
// Per field type:
//   L        T t Y y true, F f N n false, by the first byte that is not a
//            space; ?, blanks and NULs null; any other byte is no value and
//            keeps its text.
//   D        YYYYMMDD (spaces or NULs after it in a longer field) as
//            YYYY-MM-DD; spaces, zeros or NULs only: null; any other bytes,
//            a day the calendar lacks included, are no value and keep their
//            text.
//   I        32-bit little-endian integer.
//   Y        currency: 64-bit little-endian integer in units of 1/10,000,
//            shown with 4 decimals.
//   T        Julian day number and milliseconds since midnight, two 32-bit
//            little-endian numbers, as YYYY-MM-DDTHH:MM:SS (milliseconds
//            dropped); null when both are zero or the day is zero; a day no
//            calendar shows is no value.
//   B        8 bytes in a Visual FoxPro table (or any 8-byte B): a
//            little-endian double (infinities and NaN are no value).
//            Otherwise a memo pointer to binary data.
//   O, +, @  the dBase 7 encodings: a big-endian double with its sign bit
//            set when positive and all bits inverted when negative; a
//            big-endian 32-bit integer with its sign bit inverted; a
//            big-endian double of milliseconds whose day 1 is 0001-01-01
//            (what level 7 tables hold; the published description's two
//            longs from 4713 BC match none), its sign bit cleared when set
//            (the ordered form O uses).  In a level 7 table I is the
//            integer of +; elsewhere it is little-endian.
//   M        memo text from the memo file, whole up to the memo limit
//            (Options::memoLimit) a cell; a longer memo is cut there, and
//            its cell says so (Shown::cut, memoCut()) for the host to mark.
//   G, P, W  and B memo pointers: binary memo data, shown as the
//            placeholder with its size, "(OLE Field, 1234 bytes)".  An M
//            memo whose block is marked as a picture or object shows
//            "(Binary Data, N bytes)".  With keepBinaryBytes(), the cell
//            also holds the data (Cell::bytes), at most as much as memo
//            text (a longer one is cut there with one note).
//   V        varchar: the field's bytes, or as many as its last byte says
//            when its var-length bit is set; trailing spaces dropped.
//   Q        varbinary: "(Binary Data, N bytes)".
//   0        _NullFlags: hidden.  Its bits make nullable fields (descriptor
//            flag 0x02) null.  Bits are given out in field order: a V or Q
//            field takes one for its var-length flag, then a nullable field
//            one for its null flag.
// A fixed-size type whose length is not its size (an I that is not 4
// bytes) is left to the filter.
//
// Memo pointers are 10 digits of text (dBase, FoxPro 2) or a 4-byte little-
// endian block number (a 4-byte field); blank or zero means no memo: null,
// and so does a memo field of no bytes.  A pointer that is not a number,
// or that leads outside the memo file, shows "(bad memo)" and gives one
// note (the first one; later ones are marked without a note).  A missing
// memo file leaves the filter's placeholders and gives one note; P and W
// fields, whose filter cell is the pointer's bytes, show "(Picture)" and
// "(Binary Data)" instead, as null.
//
// A record cut short by the end of the file: a cell whose bytes are all
// there shows as usual; one whose bytes are partly there shows those bytes
// (trimmed as the filter trims C and N fields): as text for text types,
// as null with that text for others, since part of a number or a date is
// not the value stored; binary ones show nothing.  One with no bytes there
// is null.  One note names the record; records wholly past the end get one
// note for all of them.
//
// Memory: a window of the table's records (64 KiB, or one record when
// longer) and the text slots are allocated when the renderer is made;
// load() and cell() allocate nothing, whatever the table or memo claims,
// but for memo text: one buffer for every memo cell, grown to the longest
// memo read and never past the memo limit.  A memo cell's text is valid
// until the next cell() of a memo column.
#ifndef VWHOST_RENDER_H
#define VWHOST_RENDER_H

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "block_file.h"
#include "cell.h"
#include "dbfformat.h"
#include "field_types.h"
#include "expected.h"
#include "identify.h"
#include "memo.h"

namespace vwhost {

// What a note is about.  A renderer says a note of a topic other than
// kEach once, for the first record it meets (the record's number is in the
// text); a reader that runs several renderers over parts of a table says
// each such topic once, the first in record order, whatever record it names.
enum class NoteTopic : uint8_t { kEach, kMemoRead, kBadMemo, kLongBinary, kPastEnd };

// Receives one-line notes for standard error: a missing memo file, a bad
// memo pointer, a cut record.  Made from a function of the text, or of the
// topic and the text.
class Notes {
 public:
  Notes() = default;
  Notes(std::nullptr_t) {}
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Notes> && std::invocable<F &, const std::string &>)
  Notes(F f) : f_([f = std::move(f)](NoteTopic, const std::string &m) mutable { f(m); }) {}
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Notes> && std::invocable<F &, NoteTopic, const std::string &>)
  Notes(F f) : f_(std::move(f)) {}

  void operator()(const std::string &message, NoteTopic topic = NoteTopic::kEach) const { f_(topic, message); }
  explicit operator bool() const { return static_cast<bool>(f_); }

 private:
  std::function<void(NoteTopic, const std::string &)> f_;
};

// What a renderer is made with besides the table.
struct RenderOptions {
  // The most bytes of one memo's text (or binary data) a cell holds.
  uint32_t memoLimit = 16u << 20;
  // The memo file to read, opened by the host (named by the user, or
  // opened once for several readers): read through a share() of it.
  // Null: the one beside the table, found by its name.
  const MemoFile *memo = nullptr;
  // False: no memo file is looked for beside the table (when `memo` is
  // null, memo fields show their placeholders, with no note).
  bool findMemo = true;
};

class FieldRenderer {
 public:
  static constexpr uint32_t kDefaultMemoLimit = 16u << 20;
  static constexpr uint32_t kWindowSize = 64 * 1024;

  using Options = RenderOptions;

  // file: the host's block file of the table (the renderer restores its
  // position after every read, so the filter's reader is not disturbed);
  // id: what identify() found in the header.  Never null: a table whose
  // header cannot be read again gives a renderer that renders nothing, and
  // a note.
  static std::unique_ptr<FieldRenderer> create(BlockFile &file, const Identification &id, Notes notes,
                                               const Options &options = RenderOptions());
  ~FieldRenderer();
  FieldRenderer(const FieldRenderer &) = delete;
  FieldRenderer &operator=(const FieldRenderer &) = delete;

  // The columns the filter reports: the fields before the terminator, up
  // to the field limit.  A column past them shows the filter's cell.
  size_t columnCount() const { return columns_.size(); }
  bool hidden(size_t col) const;    // _NullFlags: not shown
  bool renders(size_t col) const;   // the renderer's cell, not the filter's, in a whole record
  // Binary data's bytes kept in the cells (Cell::bytes), for outputs that
  // store them (a database's blobs); off, only their size is read.
  void keepBinaryBytes(bool on) { keepBytes_ = on; }
  // Forgets which notes said once were said, so that the next of each topic
  // is said again: for a reader that renders parts of a table out of order
  // and keeps the first of each topic in record order itself.
  void sayNotesAgain();

  // The row of the field-type table for the column (the last row, any
  // other letter, for a column past columnCount()).
  const dbf::FieldType &type(size_t col) const {
    return col < columns_.size() ? *columns_[col].type : dbf::kOtherType;
  }
  bool anyRendered() const { return anyRendered_; }  // false: every whole record is the filter's cells
  // The memo file's name, "" when the table has none or it was not found.
  std::string memoName() const { return memo_ ? memo_->name() : std::string(); }
  // The memo file read, null when there is none (for another reader to share).
  const MemoFile *memoFile() const { return memo_.get(); }
  uint32_t memoLimit() const { return memoLimit_; }
  // The memo file turned out to be shorter than when it was opened: the
  // record whose memo it could not give and those after are not whole.
  bool memoChanged() const { return memo_ != nullptr && memo_->changed(); }
  std::string memoChangeMessage() const { return memo_ ? memo_->changeMessage() : std::string(); }
  // Whether the memos of the record loaded last are all still in the memo
  // file (MemoFile::present()); true when there is no memo file.  False
  // once the memo file is found shorter than when opened.
  bool memosPresent() const;

  // Takes the record at `position` (one past its deletion flag).  Reads
  // nothing when no column is rendered and the record lies wholly inside
  // the file.  An error when the host's read fails; the cells are then
  // the filter's.
  Status load(uint32_t position);
  // load()'s quick case, for a record whose bytes the last read already
  // holds whole: takes it as load() would and says true; otherwise false,
  // with nothing changed.  No host call, no note.
  bool take(uint32_t position) {
    if (generation_ != nullptr && *generation_ != seen_) return false;  // the file's bytes there were read over
    if (position < windowStart_ || uint64_t{position} - windowStart_ + span_ > windowCount_) return false;
    loaded_ = true;
    record_ = base_ + (position - windowStart_);
    present_ = span_;
    cut_ = false;
    position_ = position;
    return true;
  }
  // Every load() reads the record's bytes, also when no column is
  // rendered: for a host that tests them (a condition on the fields).
  void readEveryRecord() { readAlways_ = true; }
  // Column col's bytes in the record loaded last: fewer, or none, where
  // the record is cut short; none when no record is loaded.
  std::string_view fieldBytes(size_t col) const {
    if (!loaded_ || record_ == nullptr || col >= columns_.size()) return {};
    const Column &c = columns_[col];
    if (c.offset >= present_) return {};
    return {reinterpret_cast<const char *>(record_ + c.offset), std::min(c.length, present_ - c.offset)};
  }
  // The record loaded last is cut short by the end of the file: then
  // every column needs cell(), also when anyRendered() is false.
  bool recordCut() const { return cut_; }
  // The file ends inside its last record: some record will be cut short.
  bool mayCut() const {
    const uint32_t n = dbf::recordsPresent(fileSize_, headerLength_, recordLength_);
    return n != 0 && uint64_t{headerLength_} + uint64_t{n} * recordLength_ > fileSize_;
  }

  // What cell() gives: small enough to come back in two registers, since
  // it is asked for every rendered cell; the rest of a typed cell (its
  // number, date, logical value, size) comes from value().
  struct Shown {
    const char *data = nullptr;  // the text, `size` bytes
    uint32_t size = 0;
    CellKind kind = CellKind::kNull;
    bool filter : 1 = false;   // the filter's cell stands
    bool encoded : 1 = false;  // the text is the table's own bytes, for the caller to decode
    // The text is ASCII that the renderer wrote (a number, a date, a
    // logical word), no NUL in it and one behind it, with kReadSlack
    // readable bytes after; only for a value (not null).
    bool formatted : 1 = false;
    bool invalid : 1 = false;  // null: the field holds no value of its type (Cell::invalid)
    bool cut : 1 = false;      // memo text cut at the memo limit: memoCut() says where
    std::string_view text() const { return {data, size}; }
  };
  static_assert(sizeof(Shown) == 16, "returned in two registers");
  static constexpr size_t kReadSlack = 64;
  // Column col of the record loaded last.  The filter's cell also for a
  // column past columnCount() and when the last load() failed.
  Shown cell(size_t col) const;
  // The typed cell of a Shown that is not the filter's, which cell(col)
  // gave last, with `text` its text (decoded, where it was encoded).
  Cell value(size_t col, const Shown &shown, std::string_view text) const;
  // For a Shown with `cut`, which cell(col) gave last: the bytes shown and
  // the memo's length (a lower bound when !lengthKnown).
  struct MemoCut {
    uint32_t shown = 0;
    uint64_t length = 0;
    bool lengthKnown = false;
  };
  MemoCut memoCut(size_t col) const {
    const Value &v = values_[col];
    return {v.cutShown, v.cutLength, v.cutKnown};
  }

  // The hot path's way to a logical's or a date's cell, after a load()
  // that took the record whole and not cut short, for a column that
  // quickLogical() or quickDate() says may take it.  Like cell(): 1 with
  // *text its formatted text ("true", "false", "2024-01-31"); 0 for null
  // (a blank, ?, a blank date); -1 for anything else: then ask cell().
  bool quickLogical(size_t col) const {
    return col < columns_.size() && columns_[col].render == dbf::Render::kLogical && columns_[col].length == 1 &&
           !columns_[col].nullable;
  }
  int logicalCell(size_t col, const char **text) const {
    const int v = dbf::logicalByte(record_[columns_[col].offset]);
    if (v >= 0) *text = kLogicalWords[v];
    return v >= 0 ? 1 : v + 1;
  }
  bool quickDate(size_t col) const {
    return col < columns_.size() && columns_[col].render == dbf::Render::kDate && columns_[col].length == 8 &&
           !columns_[col].nullable;
  }
  int dateCell(size_t col, const char **text) const;

 private:
  struct Column {
    const dbf::FieldType *type = &dbf::kOtherType;
    dbf::Render render = dbf::Render::kFilter;  // type->render, or kFilter where the field has no bytes to render
    char letter = 0;
    uint8_t flags = 0;    // descriptor byte 18
    uint32_t offset = 0;  // from the record position
    uint32_t length = 0;
    int nullBit = -1, varBit = -1;  // in _NullFlags, -1 for none
    bool nullable = false;
    bool wide = false;  // a character field longer than 255 bytes, rendered from its bytes
    uint32_t slot = 0, slotSize = 0;  // text slot in the arena
  };
  // The words with their NUL and the slack a formatted text has.
  alignas(16) static constexpr char kLogicalWords[2][kReadSlack + 8] = {"false", "true"};

  // The parts of the last cell of a column that its text does not hold.
  struct Value {
    bool logical = false, sizeKnown = false;
    Date date;
    uint32_t second = 0;
    int64_t integer = 0;
    std::string_view bytes;  // binary data, when kept
    uint32_t cutShown = 0;   // memo text cut: bytes shown, of cutLength
    uint64_t cutLength = 0;
    bool cutKnown = false;
  };

  FieldRenderer(BlockFile &file, const Identification &id, Notes notes);
  void setUp(const std::vector<uint8_t> &header, const Options &options);
  // The block a memo column's pointer names: 0 for none, -1 for a pointer that is no number.
  int64_t memoBlock(const Column &c, const uint8_t *bytes) const;
  Status fill(uint32_t position);
  bool nullFlagsBit(int index) const;  // bit `index` of the loaded record's _NullFlags
  Shown memoCell(const Column &c, const uint8_t *bytes) const;
  Shown cutCell(const Column &c) const;
  Shown arenaText(const Column &c, CellKind kind, size_t n) const;  // the first n bytes of the column's text slot
  Shown formattedText(const Column &c, CellKind kind, size_t n) const;  // the same, written here, with its NUL put behind
  Value &valueOf(const Column &c) const { return values_[static_cast<size_t>(&c - columns_.data())]; }
  void noteOnce(bool &said, const std::string &line) const;
  uint32_t recordNumber(uint32_t position) const;

  BlockFile &file_;
  Notes notes_;
  uint8_t version_ = 0;
  dbf::Descriptors layout_ = dbf::Descriptors::kShort;
  uint32_t fileSize_ = 0, headerLength_ = 0, recordLength_ = 0;
  std::vector<Column> columns_;
  std::vector<std::string> names_;  // for notes
  uint32_t span_ = 0;  // bytes of the shown fields, from the record position
  int nullFlags_ = -1;  // column of _NullFlags, -1 for none
  bool anyRendered_ = false;
  bool readAlways_ = false;  // readEveryRecord()
  bool wantsMemo_ = false;
  bool keepBytes_ = false;
  std::unique_ptr<MemoFile> memo_;
  uint32_t memoLimit_ = kDefaultMemoLimit;
  mutable MemoText memoText_;  // every memo cell's text, in turn

  // The bytes records are taken from: the file's own (BlockFile::held), read
  // in place while their generation stands, or window_, a copy.
  std::vector<uint8_t> window_;
  const uint8_t *base_ = nullptr;
  uint32_t windowStart_ = 0, windowCount_ = 0;
  const uint64_t *generation_ = nullptr;  // null for window_
  uint64_t seen_ = 0;
  const uint8_t *record_ = nullptr;  // the loaded record's bytes, `present_` of them
  uint32_t present_ = 0;
  uint32_t position_ = 0;
  bool cut_ = false;
  bool loaded_ = false;

  mutable std::vector<char> arena_;
  mutable std::vector<Value> values_;  // by column
  mutable bool saidBadMemo_ = false, saidLongBinary_ = false, saidMemoRead_ = false;
  mutable bool saidPast_ = false;
  uint32_t lastCutNoted_ = 0;
};

static_assert(RenderOptions{}.memoLimit == FieldRenderer::kDefaultMemoLimit);

}  // namespace vwhost

#endif  // VWHOST_RENDER_H
