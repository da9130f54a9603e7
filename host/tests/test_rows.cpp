// The row reader as a host drives it: small tables in memory files,
// streamed through the real filter, every cell recorded as the sink saw it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "rows.h"

namespace vwhost {
namespace {

using vwtest::DbfBuilder;
using Bytes = std::vector<uint8_t>;

std::shared_ptr<const FilterLibrary> library() {
  static auto lib = FilterLibrary::load(VS_DBS_LIBRARY);
  EXPECT_TRUE(lib) << lib.error();
  return *lib;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
std::string hex(const char *h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out += static_cast<char>(std::stoi(std::string(h + i, 2), nullptr, 16));
  return out;
}

// A FoxPro memo file of 64-byte blocks: block 8 text, block 9 an empty
// text, block 10 an object of 3 bytes, block 11 a picture of 5 bytes.
Bytes foxMemo() {
  Bytes m(512, 0);
  m[7] = 64;
  const std::pair<uint32_t, std::string> memos[] = {{1, "memo text"}, {1, ""}, {2, "OLE"}, {0, "PNG.."}};
  for (const auto &[type, text] : memos) {
    const std::string block = be32(type) + be32(static_cast<uint32_t>(text.size())) + text;
    m.insert(m.end(), block.begin(), block.end());
    m.resize((m.size() + 63) / 64 * 64, 0);
  }
  const std::string next = be32(static_cast<uint32_t>(m.size() / 64));
  std::copy(next.begin(), next.end(), m.begin());
  return m;
}

// A cell as the sink saw it, its text copied out of the reader's buffers.
struct Got {
  bool plain = false;  // offered and taken as plain text: only `text` is known
  CellKind kind = CellKind::kNull;
  std::string text;
  bool invalid = false, logical = false, sizeKnown = false;
  Date date;
  uint32_t second = 0;
  int64_t integer = 0;
  std::string bytes;
};

std::string describe(const Got &g) {
  if (g.plain) return "plain " + g.text;
  std::string s = std::to_string(static_cast<int>(g.kind)) + (g.invalid ? " invalid " : " ") + g.text;
  if (g.kind == CellKind::kLogical) s += g.logical ? " =true" : " =false";
  if (g.kind == CellKind::kDate || g.kind == CellKind::kDateTime)
    s += " =" + std::to_string(g.date.year) + "/" + std::to_string(g.date.month) + "/" + std::to_string(g.date.day) +
         "+" + std::to_string(g.second);
  if (g.kind == CellKind::kInteger || g.kind == CellKind::kBinary) s += " =" + std::to_string(g.integer);
  return s;
}

struct Row {
  RowInfo info;
  std::vector<Got> cells;
};

// Records every row.  With `takePlain` it takes plain cells as a writer
// that prints text as it stands would, within what the reader allows:
// ASCII, and for number columns only numbers in normal form.
class Recorder final : public RowSink {
 public:
  Recorder() = default;
  Recorder(const RowReader &reader, bool takePlain) : takePlain_(takePlain) {
    for (size_t f : reader.selected()) {
      const CellKind k = reader.fields()[f].kind;
      numbers_.push_back(k == CellKind::kInteger || k == CellKind::kDecimal || k == CellKind::kFloat);
    }
  }
  std::vector<Row> rows;
  size_t stopAfter = 0;  // rows, then ask to stop; 0: never

  void beginRow(const RowInfo &row) override {
    EXPECT_FALSE(open_) << "a row began inside record " << rows.back().info.number;
    open_ = true;
    rows.push_back({row, {}});
  }
  void cell(size_t column, const Cell &c) override {
    if (!inRow(column)) return;
    Got g;
    g.kind = c.kind;
    g.text = std::string(c.text);
    g.invalid = c.invalid;
    g.logical = c.logical;
    g.sizeKnown = c.sizeKnown;
    g.date = c.date;
    g.second = c.second;
    g.integer = c.integer;
    g.bytes = std::string(c.bytes);
    rows.back().cells.push_back(std::move(g));
  }
  bool plainCell(size_t column, const char *text) override {
    if (!takePlain_) return false;
    for (const char *p = text; *p != '\0'; ++p)
      if (static_cast<unsigned char>(*p) >= 0x80) return false;
    if (column < numbers_.size() && numbers_[column] && !isCanonicalNumber(text, std::strlen(text))) return false;
    if (!inRow(column)) return true;
    Got g;
    g.plain = true;
    g.text = text;
    rows.back().cells.push_back(std::move(g));
    return true;
  }
  bool endRow() override {
    EXPECT_TRUE(open_);
    open_ = false;
    return stopAfter != 0 && rows.size() >= stopAfter;
  }

  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> n;
    for (const Row &r : rows) n.push_back(r.info.number);
    return n;
  }

 private:
  // Cells come between beginRow and endRow, in column order.
  bool inRow(size_t column) {
    EXPECT_TRUE(open_) << "a cell outside a row";
    if (!open_) return false;
    EXPECT_EQ(column, rows.back().cells.size()) << "record " << rows.back().info.number;
    return true;
  }
  bool takePlain_ = false;
  std::vector<bool> numbers_;
  bool open_ = false;
};

// A table named t.dbf, with t.fpt beside it when given, opened for rows.
struct Table {
  std::shared_ptr<MemoryFolder> folder = MemoryFolder::create();
  std::unique_ptr<BlockFile> file;
  std::vector<std::string> notes;
  std::unique_ptr<RowReader> rows;
};

std::unique_ptr<Table> openTable(const Bytes &dbf, const Bytes *memo = nullptr, bool binaryBytes = false,
                                 uint32_t memoLimit = FieldRenderer::kDefaultMemoLimit) {
  auto t = std::make_unique<Table>();
  t->folder->add("t.dbf", dbf);
  if (memo != nullptr) t->folder->add("t.fpt", *memo);
  auto f = t->folder->open("t.dbf");
  EXPECT_TRUE(f) << f.error();
  if (!f) return nullptr;
  t->file = std::move(*f);
  auto id = identify(*t->file);
  EXPECT_TRUE(id && id->ok()) << (id ? id->problem : id.error());
  if (!id || !id->ok()) return nullptr;
  RowReader::Options options;
  options.binaryBytes = binaryBytes;
  options.memoLimit = memoLimit;
  options.notes = [p = t.get()](const std::string &n) { p->notes.push_back(n); };
  auto rows = RowReader::open(library(), *t->file, *id, std::move(options));
  EXPECT_TRUE(rows) << rows.error();
  if (!rows) return nullptr;
  t->rows = std::move(*rows);
  return t;
}

// ---- One field, one record: the cell of each field type ----------------

struct Want {
  CellKind kind = CellKind::kNull;
  std::string text;
  bool invalid = false;
  bool logical = false;
  Date date{};
  uint32_t second = 0;
  int64_t integer = 0;  // kInteger; kBinary: the data's size
};
Want text(std::string t) { return {.kind = CellKind::kText, .text = std::move(t)}; }
Want decimal(std::string t) { return {.kind = CellKind::kDecimal, .text = std::move(t)}; }
Want floating(std::string t) { return {.kind = CellKind::kFloat, .text = std::move(t)}; }
Want integer(std::string t, int64_t n) { return {.kind = CellKind::kInteger, .text = std::move(t), .integer = n}; }
Want logical(bool v) { return {.kind = CellKind::kLogical, .text = v ? "true" : "false", .logical = v}; }
Want date(std::string t, int32_t y, uint8_t m, uint8_t d) {
  return {.kind = CellKind::kDate, .text = std::move(t), .date = {y, m, d}};
}
Want dateTime(std::string t, int32_t y, uint8_t m, uint8_t d, uint32_t second) {
  return {.kind = CellKind::kDateTime, .text = std::move(t), .date = {y, m, d}, .second = second};
}
Want binary(std::string t, int64_t size) { return {.kind = CellKind::kBinary, .text = std::move(t), .integer = size}; }
Want null() { return {}; }
Want invalid(std::string stored) { return {.kind = CellKind::kNull, .text = std::move(stored), .invalid = true}; }

struct CellCase {
  char type;
  uint8_t length, decimals;
  std::string stored;  // the field's bytes
  bool memo;           // t.fpt (foxMemo()) lies beside the table
  Want want;
};

TEST(Rows, CellOfEachFieldType) {
  const std::string nuls8(8, '\0');
  const CellCase cases[] = {
      {'C', 6, 0, "ab    ", false, text("ab")},
      {'C', 6, 0, "  ab  ", false, text("  ab")},  // only the end is padding
      {'C', 4, 0, "    ", false, null()},  // the filter gives no text
      {'C', 4, 0, "caf\xe9", false, text("caf\xc3\xa9")},  // the table's code page (1252) to UTF-8
      {'N', 5, 0, "   42", false, decimal("42")},
      {'N', 7, 2, "  12.50", false, decimal("12.50")},  // decimals kept as stored
      {'N', 19, 15, "-67.353300000000004", false, decimal("-67.353300000000004")},  // never through a double
      {'N', 4, 1, " -.5", false, decimal("-0.5")},
      {'N', 5, 0, " +007", false, decimal("7")},
      {'N', 5, 0, "   5.", false, decimal("5")},
      {'N', 5, 0, "12   ", false, decimal("12")},  // left-aligned
      {'N', 5, 0, "*****", false, invalid("*****")},  // overflow
      {'N', 5, 0, "     ", false, null()},
      {'N', 5, 0, std::string(5, '\0'), false, null()},
      {'N', 8, 2, "1,200.00", false, invalid("1,200.00")},
      {'N', 5, 0, "  abc", false, invalid("abc")},
      {'F', 10, 3, "    1.5E-3", false, floating("1.5e-3")},
      {'F', 6, 2, "  3.25", false, floating("3.25")},
      {'F', 6, 2, "******", false, invalid("******")},
      {'D', 8, 0, "20240229", false, date("2024-02-29", 2024, 2, 29)},
      {'D', 8, 0, "20230230", false, invalid("20230230")},  // a day the calendar lacks
      {'D', 8, 0, "        ", false, null()},
      {'D', 8, 0, "00000000", false, null()},
      {'D', 8, 0, nuls8, false, null()},
      {'D', 6, 0, "199510", false, invalid("199510")},  // a short field holds no whole date
      {'D', 4, 0, "    ", false, null()},
      {'L', 1, 0, "T", false, logical(true)},
      {'L', 1, 0, "t", false, logical(true)},
      {'L', 1, 0, "Y", false, logical(true)},
      {'L', 1, 0, "y", false, logical(true)},
      {'L', 1, 0, "F", false, logical(false)},
      {'L', 1, 0, "f", false, logical(false)},
      {'L', 1, 0, "N", false, logical(false)},
      {'L', 1, 0, "n", false, logical(false)},
      {'L', 1, 0, " ", false, null()},
      {'L', 1, 0, "?", false, null()},
      {'L', 1, 0, std::string(1, '\0'), false, null()},
      {'L', 1, 0, "X", false, invalid("X")},
      {'M', 10, 0, "         8", true, text("memo text")},
      {'M', 10, 0, "         9", true, null()},  // a memo of no bytes
      {'M', 10, 0, "          ", true, null()},
      {'M', 10, 0, "        11", true, binary("(Binary Data, 5 bytes)", 5)},  // a picture in a text memo
      {'M', 10, 0, "         8", false, text("(Memo File)")},  // no memo file: the filter's placeholder
      {'G', 10, 0, "        10", true, binary("(OLE Field, 3 bytes)", 3)},
      {'G', 10, 0, "        10", false, text("(OLE Field)")},
      {'P', 10, 0, "        11", true, binary("(Picture, 5 bytes)", 5)},
      {'W', 10, 0, "        10", true, binary("(Binary Data, 3 bytes)", 3)},
      {'B', 10, 0, "        10", true, binary("(Binary Data, 3 bytes)", 3)},
      {'B', 8, 0, hex("9a9999999999b93f"), false, floating("0.1")},
      {'B', 8, 0, hex("000000000000f0bf"), false, floating("-1")},
      {'B', 8, 0, hex("000000000000f07f"), false, invalid("inf")},  // no number a typed output holds
      {'I', 4, 0, le32(42), false, integer("42", 42)},
      {'I', 4, 0, le32(0xFFFFFFFFu), false, integer("-1", -1)},
      {'I', 3, 0, "abc", false, text("abc")},  // not 4 bytes: the filter's bytes
      {'+', 4, 0, be32(0x80000001u), false, integer("1", 1)},
      {'+', 4, 0, be32(0x7FFFFFFFu), false, integer("-1", -1)},
      {'Y', 8, 4, le32(12345678) + le32(0), false, decimal("1234.5678")},
      {'Y', 8, 4, le32(0xFFFFFFFFu) + le32(0xFFFFFFFFu), false, decimal("-0.0001")},
      {'O', 8, 0, hex("c045d33333333333"), false, floating("43.65")},
      {'O', 8, 0, hex("3f970051eb851eb7"), false, floating("-199.99")},
      {'T', 8, 0, le32(2459375) + le32(49530000), false, dateTime("2021-06-09T13:45:30", 2021, 6, 9, 49530)},
      {'T', 8, 0, nuls8, false, null()},
      {'T', 8, 0, le32(2459375) + le32(86400000), false, invalid("")},  // a day has fewer milliseconds
      {'@', 8, 0, hex("42cc418ba99a0000"), false, dateTime("1970-01-01T00:00:00", 1970, 1, 1, 0)},
  };
  const Bytes memo = foxMemo();
  for (const CellCase &c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + std::to_string(c.length) + "." + std::to_string(c.decimals) + " \"" +
                 c.stored + "\"" + (c.memo ? " with memo" : ""));
    ASSERT_EQ(c.stored.size(), c.length);
    DbfBuilder b;
    b.version(0x30).languageDriver(0x03).field("F", c.type, c.length, c.decimals).raw(c.stored);
    auto t = openTable(b.bytes(), c.memo ? &memo : nullptr);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows->fields().size(), 1u);
    const Field &field = t->rows->fields()[0];
    const Want &w = c.want;
    // A value is of its field's kind, but for memos: without its memo file
    // a binary memo shows the filter's placeholder as text, and a text memo
    // may hold a picture.
    const bool memoOfOtherKind = (!c.memo && field.info->render == dbf::Render::kMemoBinary) ||
                                 (c.type == 'M' && w.kind == CellKind::kBinary);
    if (w.kind != CellKind::kNull && !memoOfOtherKind) {
      EXPECT_EQ(field.kind, w.kind);
    }

    Recorder typed;
    ASSERT_TRUE(t->rows->stream(typed));
    ASSERT_EQ(typed.rows.size(), 1u);
    EXPECT_EQ(typed.rows[0].info.number, 1u);
    EXPECT_EQ(typed.rows[0].info.position, b.position(0));
    EXPECT_FALSE(typed.rows[0].info.deleted);
    ASSERT_EQ(typed.rows[0].cells.size(), 1u);
    const Got &g = typed.rows[0].cells[0];
    EXPECT_EQ(g.kind, w.kind);
    EXPECT_EQ(g.text, w.text);
    EXPECT_EQ(g.invalid, w.invalid);
    if (w.kind == CellKind::kLogical) {
      EXPECT_EQ(g.logical, w.logical);
    }
    if (w.kind == CellKind::kDate || w.kind == CellKind::kDateTime) {
      EXPECT_EQ(g.date.year, w.date.year);
      EXPECT_EQ(g.date.month, w.date.month);
      EXPECT_EQ(g.date.day, w.date.day);
      EXPECT_EQ(g.second, w.second);
    }
    if (w.kind == CellKind::kInteger) {
      EXPECT_EQ(g.integer, w.integer);
    }
    if (w.kind == CellKind::kBinary) {
      EXPECT_TRUE(g.sizeKnown);
      EXPECT_EQ(g.integer, w.integer);
    }

    // The quick way gives a sink that takes plain text the same text, and
    // never a null or a value that is none.
    auto again = openTable(b.bytes(), c.memo ? &memo : nullptr);
    ASSERT_TRUE(again);
    Recorder plain(*again->rows, true);
    ASSERT_TRUE(again->rows->stream(plain));
    ASSERT_EQ(plain.rows.size(), 1u);
    ASSERT_EQ(plain.rows[0].cells.size(), 1u);
    const Got &p = plain.rows[0].cells[0];
    if (p.plain) {
      EXPECT_EQ(p.text, w.text);
      EXPECT_NE(w.kind, CellKind::kNull);
    } else {
      EXPECT_EQ(describe(p), describe(g));
    }
  }
}

// ---- Binary data ---------------------------------------------------------

// Asked for, binary cells hold their data: a memo block's bytes (an
// object, a picture, also one in a text memo), at most as many as memo
// text (one note for a longer one), and a varbinary field's bytes; the
// placeholder text is the same either way.  Not asked for, none.
TEST(Rows, BinaryCellsHoldTheirBytesWhenAsked) {
  Bytes memo = foxMemo();
  const uint32_t longBlock = static_cast<uint32_t>(memo.size() / 64);
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string head = be32(2) + be32(static_cast<uint32_t>(big.size()));
  memo.insert(memo.end(), head.begin(), head.end());
  memo.insert(memo.end(), big.begin(), big.end());
  memo.resize((memo.size() + 63) / 64 * 64, 0);
  const std::string next = be32(static_cast<uint32_t>(memo.size() / 64));
  std::copy(next.begin(), next.end(), memo.begin());
  auto pointer = [](uint32_t block) {
    std::string p = std::to_string(block);
    return std::string(10 - p.size(), ' ') + p;
  };

  DbfBuilder b;
  b.version(0x30).languageDriver(0x03).field("G", 'G', 10).field("P", 'P', 10).field("M", 'M', 10).field("Q", 'Q', 4);
  b.raw(pointer(10) + pointer(11) + pointer(11) + std::string("ab\0\xff", 4));
  b.raw(pointer(longBlock) + pointer(0) + pointer(8) + "wxyz");
  const uint32_t limit = 65536;
  const std::string cap = big.substr(0, limit);
  struct Expect {
    std::string text, bytes;
  };
  const std::vector<std::vector<Expect>> want = {
      {{"(OLE Field, 3 bytes)", "OLE"}, {"(Picture, 5 bytes)", "PNG.."}, {"(Binary Data, 5 bytes)", "PNG.."},
       {"(Binary Data, 4 bytes)", std::string("ab\0\xff", 4)}},
      {{"(OLE Field, 70000 bytes)", cap}, {"", ""}, {"memo text", ""}, {"(Binary Data, 4 bytes)", "wxyz"}},
  };
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    auto t = openTable(b.bytes(), &memo, asked, limit);
    ASSERT_TRUE(t);
    Recorder sink(*t->rows, true);
    ASSERT_TRUE(t->rows->stream(sink));
    ASSERT_EQ(sink.rows.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r)
      for (size_t f = 0; f < want[r].size(); ++f) {
        SCOPED_TRACE("record " + std::to_string(r + 1) + ", field " + std::to_string(f));
        const Got &g = sink.rows[r].cells[f];
        EXPECT_EQ(g.text, want[r][f].text);
        EXPECT_TRUE(g.bytes == (asked ? want[r][f].bytes : "")) << g.bytes.size() << " bytes";
      }
    ASSERT_EQ(t->notes.size(), asked ? 1u : 0u);
    if (asked) {
      EXPECT_NE(t->notes[0].find("record 2, field G: binary data longer than 65536 bytes"), std::string::npos)
          << t->notes[0];
    }
  }
}

// ---- Records: which, in what order, and the fields a row holds -----------

// NAME C6, AGE N5.1, BORN D8, OK L1, NUM I4, NOTE M10 (with t.fpt); the
// second of five records is deleted.
struct Mixed {
  DbfBuilder b;
  Bytes memo = foxMemo();
  Mixed() {
    b.version(0x30).languageDriver(0x03);
    b.field("NAME", 'C', 6).field("AGE", 'N', 5, 1).field("BORN", 'D', 8).field("OK", 'L', 1);
    b.field("NUM", 'I', 4).field("NOTE", 'M', 10);
    // Each record: its fields' bytes, piece by piece.
    b.raw("Ann   " + std::string(" 42.5") + "19800131" + "T" + le32(7) + "         8");
    b.raw("Bob   " + std::string("*****") + "20230230" + "?" + le32(0xFFFFFFFDu) + "         9", true);
    b.raw("Cy    " + std::string("     ") + "        " + "X" + le32(0) + "          ");
    b.raw("Dee   " + std::string("  1.0") + "        " + "n" + le32(1) + "        10");
    b.raw("Eve   " + std::string("  -.5") + "        " + "y" + le32(2) + "         8");
  }
  std::unique_ptr<Table> open() { return openTable(b.bytes(), &memo); }
};

std::vector<std::vector<std::string>> texts(const std::vector<Row> &rows) {
  std::vector<std::vector<std::string>> out;
  for (const Row &r : rows) {
    std::vector<std::string> row;
    for (const Got &g : r.cells) row.push_back(describe(g));
    out.push_back(std::move(row));
  }
  return out;
}

TEST(Rows, StreamLeavesOutDeletedRecordsAndReadRangeGivesThemFlagged) {
  Mixed m;
  auto t = m.open();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows->recordCount(), 5u);
  Recorder live;
  ASSERT_TRUE(t->rows->stream(live));
  EXPECT_EQ(live.numbers(), (std::vector<uint32_t>{1, 3, 4, 5}));
  for (const Row &r : live.rows) {
    EXPECT_EQ(r.info.position, m.b.position(r.info.number - 1));
    EXPECT_FALSE(r.info.deleted);
  }
  ASSERT_EQ(live.rows[0].cells.size(), 6u);
  EXPECT_EQ(live.rows[0].cells[0].text, "Ann");
  EXPECT_EQ(live.rows[0].cells[5].text, "memo text");

  // By position, on the same reader after the stream, as a viewer does.
  Recorder all;
  ASSERT_TRUE(t->rows->readRange(1, 6, true, all));
  EXPECT_EQ(all.numbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(all.rows.size(), 5u);
  for (const Row &r : all.rows) EXPECT_EQ(r.info.deleted, r.info.number == 2) << r.info.number;
  // The deleted record's cells are typed like any other's.
  const std::vector<std::string> bob = {"1 Bob", "0 invalid *****", "0 invalid 20230230", "0 ", "2 -3 =-3", "0 "};
  EXPECT_EQ(texts(all.rows)[1], bob);
  // The live ones are the rows the stream gave.
  std::vector<Row> liveOfAll = all.rows;
  liveOfAll.erase(liveOfAll.begin() + 1);
  EXPECT_EQ(texts(liveOfAll), texts(live.rows));

  Recorder without;
  ASSERT_TRUE(t->rows->readRange(1, 6, false, without));
  EXPECT_EQ(without.numbers(), (std::vector<uint32_t>{1, 3, 4, 5}));
  Recorder tail;
  ASSERT_TRUE(t->rows->readRange(2, 4, true, tail));  // end is past the last one read
  EXPECT_EQ(tail.numbers(), (std::vector<uint32_t>{2, 3}));
}

TEST(Rows, SelectionGivesTheSameCellsInItsOrder) {
  const std::vector<std::vector<size_t>> selections = {
      {5, 0, 5, 2, 3},     // reordered, NOTE twice, AGE and NUM left out: cells are kept to the record's end
      {4, 3, 2, 1, 0, 5},  // every field, reversed but the last
      {1, 4},              // in order, a part
  };
  for (const bool takePlain : {false, true}) {
    Mixed m;
    auto whole = m.open();
    ASSERT_TRUE(whole);
    Recorder full(*whole->rows, takePlain);
    ASSERT_TRUE(whole->rows->stream(full));
    ASSERT_EQ(full.rows.size(), 4u);
    const auto fullTexts = texts(full.rows);
    for (const auto &selection : selections) {
      SCOPED_TRACE(::testing::PrintToString(selection) + (takePlain ? " plain" : " typed"));
      auto t = m.open();
      ASSERT_TRUE(t);
      t->rows->select(selection);
      Recorder picked(*t->rows, takePlain);
      ASSERT_TRUE(t->rows->stream(picked));
      ASSERT_EQ(picked.numbers(), full.numbers());
      const auto got = texts(picked.rows);
      for (size_t r = 0; r < got.size(); ++r) {
        std::vector<std::string> want;
        for (size_t f : selection) want.push_back(fullTexts[r][f]);
        EXPECT_EQ(got[r], want) << "record " << picked.rows[r].info.number;
      }
    }
  }
}

TEST(Rows, StreamSkipsLiveRecordsAndStopsWhenAsked) {
  Mixed m;
  struct Case {
    uint64_t skip;
    size_t stopAfter;
    std::vector<uint32_t> numbers;
  };
  const Case cases[] = {
      {1, 0, {3, 4, 5}},  // the deleted record is not counted
      {2, 0, {4, 5}},
      {2, 1, {4}},
      {0, 2, {1, 3}},
      {4, 0, {}},
      {9, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skip) + ", stop after " + std::to_string(c.stopAfter));
    auto t = m.open();
    ASSERT_TRUE(t);
    Recorder sink;
    sink.stopAfter = c.stopAfter;
    ASSERT_TRUE(t->rows->stream(sink, c.skip));
    EXPECT_EQ(sink.numbers(), c.numbers);
    for (const Row &r : sink.rows) EXPECT_EQ(r.info.position, m.b.position(r.info.number - 1));
    if (!sink.rows.empty()) {
      EXPECT_EQ(sink.rows[0].cells.size(), 6u);
    }
  }
}

TEST(Rows, ReadAtGivesTheRecordAtAPosition) {
  Mixed m;
  auto t = m.open();
  ASSERT_TRUE(t);
  Recorder all;
  ASSERT_TRUE(t->rows->readRange(1, 6, true, all));
  ASSERT_EQ(all.rows.size(), 5u);
  // Out of file order, a deleted one among them, and one twice.
  for (const uint32_t n : {4u, 2u, 1u, 5u, 4u}) {
    SCOPED_TRACE("record " + std::to_string(n));
    const uint32_t position = t->rows->position(n);
    EXPECT_EQ(position, m.b.position(n - 1));
    EXPECT_EQ(t->rows->recordNumber(position), n);
    Recorder one;
    ASSERT_TRUE(t->rows->readAt(position, n == 2, one));
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].info.number, n);
    EXPECT_EQ(one.rows[0].info.position, position);
    EXPECT_EQ(one.rows[0].info.deleted, n == 2);
    EXPECT_EQ(texts(one.rows)[0], texts(all.rows)[n - 1]);
  }
}

}  // namespace
}  // namespace vwhost
