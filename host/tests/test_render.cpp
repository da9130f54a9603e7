// The field renderer over tables and memo files held in memory, and over
// the committed tables that python3-dbf wrote, streamed by the real filter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "dbfbuilder.h"
#include "files.h"
#include "render.h"
#include "session.h"

namespace vwhost {
namespace {

using vwtest::DbfBuilder;
using Bytes = std::vector<uint8_t>;

void putLe32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putBe32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
std::string le32(uint32_t v) {
  Bytes b(4);
  putLe32(b, 0, v);
  return {b.begin(), b.end()};
}
std::string hex(const char *h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out += static_cast<char>(std::stoi(std::string(h + i, 2), nullptr, 16));
  return out;
}

// A table, its folder and what the renderer made of it.
struct Opened {
  std::shared_ptr<MemoryFolder> folder = MemoryFolder::create();
  std::unique_ptr<BlockFile> file;
  Identification id;
  std::vector<std::string> notes;
  std::unique_ptr<FieldRenderer> r;

  // "null", "filter", or the text (a value's, or what a field that holds
  // no value of its type stores).
  std::string show(size_t col) const {
    const auto s = r->cell(col);
    if (s.filter) return "filter";
    if (s.kind == CellKind::kNull && s.size == 0) return "null";
    return std::string(s.text());
  }
};

std::unique_ptr<Opened> open(const Bytes &table, const std::vector<std::pair<std::string, Bytes>> &beside = {},
                             const std::string &name = "t.dbf") {
  auto o = std::make_unique<Opened>();
  o->folder->add(name, table);
  for (const auto &[n, bytes] : beside) o->folder->add(n, bytes);
  auto f = o->folder->open(name);
  EXPECT_TRUE(f) << f.error();
  o->file = std::move(*f);
  auto id = identify(*o->file);
  EXPECT_TRUE(id) << id.error();
  o->id = *id;
  o->r = FieldRenderer::create(*o->file, o->id, [p = o.get()](const std::string &n) { p->notes.push_back(n); });
  return o;
}

// ---- Binary field types and dates -----------------------------------------

struct TypeCase {
  char type;
  uint8_t length;
  std::string bytes;
  std::string shows;  // "null", "filter" or the text
  bool numeric;
};

TEST(Render, FieldTypes) {
  const TypeCase cases[] = {
      {'I', 4, le32(42), "42", true},
      {'I', 4, le32(0xFFFFFFFFu), "-1", true},
      {'I', 4, le32(0x80000000u), "-2147483648", true},
      {'I', 3, "abc", "filter", false},  // not 4 bytes: the filter's cell
      {'Y', 8, le32(12345678) + le32(0), "1234.5678", true},
      {'Y', 8, le32(0xFFFFFFFFu) + le32(0xFFFFFFFFu), "-0.0001", true},
      {'Y', 8, le32(0) + le32(0x80000000u), "-922337203685477.5808", true},
      {'Y', 8, std::string(8, '\0'), "0.0000", true},
      {'T', 8, le32(2459375) + le32(49530000), "2021-06-09T13:45:30", false},
      {'T', 8, le32(2440588) + le32(999), "1970-01-01T00:00:00", false},   // milliseconds dropped
      {'T', 8, le32(2440588) + le32(86399999), "1970-01-01T23:59:59", false},  // the last millisecond of a day
      {'T', 8, le32(2440588) + le32(86400000), "null", false},  // more than a day holds: no time, not the next day
      {'T', 8, std::string(8, '\0'), "null", false},
      {'B', 8, hex("9a9999999999b93f"), "0.1", true},
      {'B', 8, hex("000000000000f0bf"), "-1", true},
      {'O', 8, hex("c045d33333333333"), "43.65", true},   // dBase 7: positive, sign bit set
      {'O', 8, hex("3f970051eb851eb7"), "-199.99", true},  // negative: every bit inverted
      {'O', 8, std::string(8, '\0'), "0", true},
      {'+', 4, hex("80000001"), "1", true},
      {'+', 4, hex("7fffffff"), "-1", true},
      {'@', 8, hex("42cc418ba99a0000"), "1970-01-01T00:00:00", false},
      {'@', 8, hex("c2cc418ba99a0000"), "1970-01-01T00:00:00", false},  // its sign bit set, as O stores it
      {'@', 8, hex("42ccafc111700000"), "2000-01-01T00:00:00", false},
      {'@', 8, std::string(8, '\0'), "null", false},
      {'D', 8, "20240229", "2024-02-29", false},
      {'D', 8, "19000101", "1900-01-01", false},
      {'D', 8, "20230229", "20230229", false},  // not a date: as stored
      {'D', 8, "19000229", "19000229", false},  // a century is no leap year...
      {'D', 8, "20000229", "2000-02-29", false},  // ...unless it divides by 400
      {'D', 8, "20241301", "20241301", false},
      {'D', 8, "20240431", "20240431", false},
      {'D', 8, "2024:101", "2024:101", false},  // the bytes just past '9' and before '0'
      {'D', 8, "2024/101", "2024/101", false},
      {'D', 8, "2024\xb1" "101", "2024\xb1" "101", false},  // a high byte
      {'D', 8, "1995101x", "1995101x", false},
      {'D', 8, "        ", "null", false},
      {'D', 8, "00000000", "null", false},
      {'D', 8, std::string(8, '\0'), "null", false},
      {'D', 10, "20180103  ", "2018-01-03", false},
      {'D', 6, "199510", "199510", false},
      {'C', 5, "ab   ", "filter", false},
      {'N', 5, "  1.5", "filter", true},
  };
  for (const TypeCase &c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length) + " shows " + c.shows);
    DbfBuilder t;
    t.version(0x30).field("F", c.type, c.length).raw(c.bytes);
    auto o = open(t.bytes());
    ASSERT_EQ(o->r->columnCount(), 1u);
    ASSERT_TRUE(o->r->load(t.position(0)));
    EXPECT_EQ(o->show(0), c.shows);
    EXPECT_EQ(o->r->type(0).numeric, c.numeric);
    EXPECT_EQ(o->r->renders(0), c.shows != "filter");
    EXPECT_TRUE(o->notes.empty());
  }
}

TEST(Render, PlainTablesTakeTheFastPath) {
  DbfBuilder t;
  t.field("NAME", 'C', 4).field("N", 'N', 3).record({"ab", "7"});
  auto o = open(t.bytes());
  EXPECT_FALSE(o->r->anyRendered());
  ASSERT_TRUE(o->r->load(t.position(0)));
  EXPECT_FALSE(o->r->recordCut());
  EXPECT_EQ(o->show(0), "filter");
}

// ---- Null flags ------------------------------------------------------------

TEST(Render, NullFlagsGiveBitsInFieldOrderVarLengthFirst) {
  // A (nullable C), V (varchar, nullable), N (not nullable), D (nullable):
  // bits A=0, V var-length=1, V null=2, D=3.
  DbfBuilder t;
  t.version(0x32).field("A", 'C', 3).field("V", 'V', 6).field("N", 'N', 2).field("D", 'D', 8).field("_NullFlags", '0', 1);
  auto row = [](const char *a, const char *v, const char *n, const char *d, uint8_t flags) {
    return std::string(a, 3) + std::string(v, 6) + std::string(n, 2) + std::string(d, 8) + std::string(1, static_cast<char>(flags));
  };
  t.raw(row("abc", "hello ", " 1", "20200101", 0x00));
  t.raw(row("abc", "hel\0\0\3", " 1", "20200101", 0x02));  // V holds 3 bytes
  t.raw(row("abc", "hello ", " 1", "20200101", 0x01 | 0x04 | 0x08));  // A, V, D null
  // A length byte that claims the whole field or more: the text holds no
  // more than the bytes before it.
  t.raw(row("abc", "hello\6", " 1", "20200101", 0x02));
  t.raw(row("abc", "hello\xFF", " 1", "20200101", 0x02));
  Bytes b = t.bytes();
  for (size_t i : {0, 1, 3}) b[32 + 32 * i + 18] = 0x02;  // nullable
  b[32 + 32 * 4 + 18] = 0x05;
  auto o = open(b);
  EXPECT_TRUE(o->r->hidden(4));
  EXPECT_TRUE(o->r->renders(0));
  const std::vector<std::vector<std::string>> want = {
      {"filter", "hello", "filter", "2020-01-01"},
      {"filter", "hel", "filter", "2020-01-01"},
      {"null", "null", "filter", "null"},
      {"filter", "hello", "filter", "2020-01-01"},
      {"filter", "hello", "filter", "2020-01-01"},
  };
  for (uint32_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(o->r->load(t.position(i)));
    for (size_t col = 0; col < 4; ++col) EXPECT_EQ(o->show(col), want[i][col]) << "record " << i << " column " << col;
    EXPECT_EQ(o->show(4), "null");
  }
}

// ---- Memo files ------------------------------------------------------------

Bytes dbase3Memo(const std::vector<std::string> &texts) {
  Bytes m(512, 0);
  for (const std::string &s : texts) {
    Bytes block(s.begin(), s.end());
    block.push_back(0x1A);
    block.push_back(0x1A);
    block.resize((block.size() + 511) / 512 * 512, 0);
    m.insert(m.end(), block.begin(), block.end());
  }
  putLe32(m, 0, static_cast<uint32_t>(m.size() / 512));
  return m;
}

Bytes dbase4Memo(const std::vector<std::string> &texts, uint32_t blockSize) {
  Bytes m(512, 0);
  m[20] = static_cast<uint8_t>(blockSize);
  m[21] = static_cast<uint8_t>(blockSize >> 8);
  m.resize((512 + blockSize - 1) / blockSize * blockSize, 0);
  for (const std::string &s : texts) {
    Bytes block = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
    putLe32(block, 4, static_cast<uint32_t>(s.size() + 8));
    block.insert(block.end(), s.begin(), s.end());
    block.resize((block.size() + blockSize - 1) / blockSize * blockSize, 0x1F);
    m.insert(m.end(), block.begin(), block.end());
  }
  return m;
}

Bytes foxMemo(const std::vector<std::pair<uint32_t, std::string>> &memos, uint32_t blockSize) {
  Bytes m(512, 0);
  m[6] = static_cast<uint8_t>(blockSize >> 8);
  m[7] = static_cast<uint8_t>(blockSize);
  for (const auto &[type, s] : memos) {
    Bytes block(8, 0);
    putBe32(block, 0, type);
    putBe32(block, 4, static_cast<uint32_t>(s.size()));
    block.insert(block.end(), s.begin(), s.end());
    block.resize((block.size() + blockSize - 1) / blockSize * blockSize, 0);
    m.insert(m.end(), block.begin(), block.end());
  }
  putBe32(m, 0, static_cast<uint32_t>(m.size() / blockSize));
  return m;
}

struct MemoCase {
  const char *what;
  uint8_t version;
  std::string memoName;
  Bytes memo;
  std::vector<std::string> pointers;  // one M field, then one G field, per record
  std::vector<std::pair<std::string, std::string>> shows;
  int notes;
};

TEST(Render, MemoLayouts) {
  const std::string longText(70000, 'x');
  const MemoCase cases[] = {
      {"dBase III", 0x83, "t.dbt", dbase3Memo({"First memo", "Two\r\nlines", std::string(600, 'y')}),
       {"         1", "         0", "         2", "         3"},
       {{"First memo", "null"}, {"Two\r\nlines", "(OLE Field, 600 bytes)"}}, 0},
      {"dBase IV", 0x8B, "t.dbt", dbase4Memo({"First memo\r\n", "abc"}, 512),
       {"         1", "         2"}, {{"First memo\r\n", "(OLE Field, 3 bytes)"}}, 0},
      {"dBase IV, 64-byte blocks", 0x8B, "t.dbt", dbase4Memo({"a", "b"}, 64),
       {"         8", "         9"}, {{"a", "(OLE Field, 1 bytes)"}}, 0},
      {"FoxPro text and picture", 0xF5, "t.fpt", foxMemo({{1, "memo"}, {0, "PNG.."}, {2, "OLE"}}, 64),
       {"         8", "         9", "         9", "        10"},
       {{"memo", "(OLE Field, 5 bytes)"}, {"(Binary Data, 5 bytes)", "(OLE Field, 3 bytes)"}}, 0},
      {"kind from the header, not the name", 0x83, "T.DBT", foxMemo({{1, "fox in a .dbt"}}, 32),
       {"        16", "          "}, {{"fox in a .dbt", "null"}}, 0},
      {"bad pointers: one note", 0x83, "t.dbt", dbase3Memo({"ok"}),
       {"        99", "  12x     ", "         1", "      9999"},
       {{"(bad memo)", "(bad memo)"}, {"ok", "(bad memo)"}}, 1},
      {"FoxPro pointer into the header", 0xF5, "t.fpt", foxMemo({{1, "x"}}, 64),
       {"         7", "         8"}, {{"(bad memo)", "(OLE Field, 1 bytes)"}}, 1},
      {"longer than 64 KiB: whole", 0xF5, "t.fpt", foxMemo({{1, longText}}, 512),
       {"         1", "          "}, {{longText, "null"}}, 0},
      {"no memo file: placeholders, one note", 0x83, "other.dbt", dbase3Memo({"x"}),
       {"         1", "         1", "         1", "         1"}, {{"filter", "filter"}, {"filter", "filter"}}, 1},
  };
  for (const MemoCase &c : cases) {
    SCOPED_TRACE(c.what);
    DbfBuilder t;
    t.version(c.version).field("NOTE", 'M', 10).field("PIC", 'G', 10);
    for (size_t i = 0; i + 1 < c.pointers.size(); i += 2) t.raw(c.pointers[i] + c.pointers[i + 1]);
    auto o = open(t.bytes(), {{c.memoName, c.memo}});
    for (uint32_t i = 0; i < c.shows.size(); ++i) {
      ASSERT_TRUE(o->r->load(t.position(i)));
      EXPECT_EQ(o->show(0), c.shows[i].first) << "record " << i;
      EXPECT_EQ(o->show(1), c.shows[i].second) << "record " << i;
    }
    EXPECT_EQ(o->notes.size(), static_cast<size_t>(c.notes)) << (o->notes.empty() ? "" : o->notes[0]);
  }
}

// Picture and general binary fields, whose filter cell is the pointer's
// bytes, show a placeholder where the memo file is missing or cannot be
// read, never the pointer as if it were their value.
TEST(Render, BinaryMemoFieldsWithoutAMemoFileShowPlaceholders) {
  DbfBuilder t;
  t.version(0x30).field("PIC", 'P', 4).field("BLOB", 'W', 4).field("NOTE", 'M', 4).raw(le32(8) + le32(9) + le32(8));
  for (const bool fptThere : {false, true}) {
    SCOPED_TRACE(fptThere ? "a .fpt of block size 0" : "no memo file");
    Bytes zeroBlocks = foxMemo({{1, "x"}}, 64);
    zeroBlocks[6] = zeroBlocks[7] = 0;
    auto o = fptThere ? open(t.bytes(), {{"t.fpt", zeroBlocks}}) : open(t.bytes());
    ASSERT_TRUE(o->r->load(t.position(0)));
    EXPECT_EQ(o->show(0), "(Picture)");
    EXPECT_EQ(o->show(1), "(Binary Data)");
    EXPECT_EQ(o->show(2), "filter");
    EXPECT_EQ(o->notes.size(), 1u);
  }
}

TEST(Render, VisualFoxProMemoPointersAreFourByteNumbers) {
  DbfBuilder t;
  t.version(0x30).field("NOTE", 'M', 4).raw(le32(8)).raw(le32(0)).raw(le32(0x7FFFFFFF));
  auto o = open(t.bytes(), {{"T.FPT", foxMemo({{1, "vfp memo"}}, 64)}}, "T.DBF");
  const char *want[] = {"vfp memo", "null", "(bad memo)"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(o->r->load(t.position(i)));
    EXPECT_EQ(o->show(0), want[i]);
  }
  EXPECT_EQ(o->r->memoName(), "T.FPT");
}

TEST(Render, MemoBlockLengthBeyondTheFileIsABadPointer) {
  Bytes memo = foxMemo({{1, "short"}}, 64);
  putBe32(memo, 512 + 4, 1u << 30);  // claims a gigabyte
  Bytes d4 = dbase4Memo({"abc"}, 512);
  putLe32(d4, 512 + 4, 0xFFFFFFF0u);
  // The block's text would end inside the file, but its 8-byte head comes
  // first: head and text run 4 bytes past the end.
  Bytes overrun = foxMemo({{1, "short"}}, 64);
  putBe32(overrun, 512 + 4, 64 - 8 + 4);
  for (const auto &[what, name, bytes, version] :
       {std::tuple{"FoxPro, a gigabyte", "t.fpt", memo, uint8_t{0xF5}},
        std::tuple{"dBase IV, 4 GB", "t.dbt", d4, uint8_t{0x8B}},
        std::tuple{"FoxPro, its head makes it overrun", "t.fpt", overrun, uint8_t{0xF5}}}) {
    SCOPED_TRACE(what);
    DbfBuilder t;
    t.version(version).field("NOTE", 'M', 10).raw(version == 0xF5 ? "         8" : "         1");
    auto o = open(t.bytes(), {{name, bytes}});
    ASSERT_TRUE(o->r->load(t.position(0)));
    EXPECT_EQ(o->show(0), "(bad memo)");
    ASSERT_EQ(o->notes.size(), 1u);
    EXPECT_NE(o->notes[0].find("record 1, field NOTE"), std::string::npos) << o->notes[0];
  }
}

// Memo headers no writer makes are not followed into invented text: a
// dBase IV block size of 1 puts block 1 in the header, and a .fpt with a
// block size of 0 has no block at all.
TEST(Render, OddMemoHeadersInventNoText) {
  Bytes d4 = dbase4Memo({"abc"}, 512);
  d4[20] = 1;  // the block size, little-endian at 20
  d4[21] = 0;
  {
    DbfBuilder t;
    t.version(0x8B).field("NOTE", 'M', 10).raw("         1");
    auto o = open(t.bytes(), {{"t.dbt", d4}});
    ASSERT_TRUE(o->r->load(t.position(0)));
    EXPECT_EQ(o->show(0), "(bad memo)");
    ASSERT_EQ(o->notes.size(), 1u);
    EXPECT_NE(o->notes[0].find("header"), std::string::npos) << o->notes[0];
  }
  Bytes fox = foxMemo({{1, "short"}}, 64);
  fox[6] = fox[7] = 0;  // the block size, big-endian at 6
  {
    DbfBuilder t;
    t.version(0xF5).field("NOTE", 'M', 10).raw("         8");
    auto o = open(t.bytes(), {{"t.fpt", fox}});
    ASSERT_TRUE(o->r->load(t.position(0)));
    EXPECT_EQ(o->show(0), "filter");  // the filter's placeholder stands
    ASSERT_EQ(o->notes.size(), 1u);
    EXPECT_NE(o->notes[0].find("block size of 0"), std::string::npos) << o->notes[0];
  }
}

// ---- Cut records -----------------------------------------------------------

TEST(Render, CutRecordShowsOnlyTheBytesThere) {
  DbfBuilder t;
  t.field("NAME", 'C', 6).field("AMOUNT", 'N', 6).field("COUNT", 'I', 4).field("DAY", 'D', 8).eofMarker(false);
  t.raw("Ann   " "  12.5" + le32(3) + "20200101");
  t.raw("Bob   " "  99.5" + le32(4) + "20200102");
  const Bytes whole = t.bytes();
  struct Cut {
    size_t keep;  // bytes of the last record kept after its flag
    std::vector<std::string> shows;
  };
  const Cut cuts[] = {
      {0, {"null", "null", "null", "null"}},
      {2, {"Bo", "null", "null", "null"}},
      {6, {"filter", "null", "null", "null"}},
      {9, {"filter", "9", "null", "null"}},
      {14, {"filter", "filter", "null", "null"}},
      {20, {"filter", "filter", "4", "2020"}},
  };
  for (const Cut &c : cuts) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    Bytes b(whole.begin(), whole.begin() + t.position(1) + c.keep);
    auto o = open(b);
    ASSERT_TRUE(o->r->load(t.position(0)));
    EXPECT_FALSE(o->r->recordCut());
    ASSERT_TRUE(o->r->load(t.position(1)));
    EXPECT_TRUE(o->r->recordCut());
    for (size_t col = 0; col < 4; ++col) EXPECT_EQ(o->show(col), c.shows[col]) << "column " << col;
    ASSERT_TRUE(o->r->load(t.position(1)));  // the same record again: no second note
    ASSERT_EQ(o->notes.size(), 1u);
    EXPECT_NE(o->notes[0].find("record 2"), std::string::npos) << o->notes[0];
  }
}

TEST(Render, RecordsPastTheEndGetOneNote) {
  DbfBuilder t;
  t.field("NAME", 'C', 4).recordCount(5).record({"a"});
  auto o = open(t.bytes());
  for (uint32_t i = 1; i < 5; ++i) {
    ASSERT_TRUE(o->r->load(t.position(i)));
    EXPECT_EQ(o->show(0), "null");
  }
  ASSERT_EQ(o->notes.size(), 1u);
  EXPECT_NE(o->notes[0].find("record 2"), std::string::npos) << o->notes[0];
}

// ---- The window and the shared file ----------------------------------------

TEST(Render, RecordsReadInAnyOrderAndTheFilePositionIsKept) {
  DbfBuilder t;
  t.field("N", 'I', 4).field("PAD", 'C', 200);
  const uint32_t n = 1000;  // about 200 KiB: several windows
  for (uint32_t i = 0; i < n; ++i) t.raw(le32(i) + std::string(200, ' '));
  auto o = open(t.bytes());
  ASSERT_EQ(o->file->seek(VW_SEEK_SET, 1234), 0);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = (k * 7919) % n;  // every record once, out of order
    ASSERT_TRUE(o->r->load(t.position(i)));
    ASSERT_EQ(o->show(0), std::to_string(i));
  }
  uint32_t here = 0;
  ASSERT_EQ(o->file->tell(&here), 0);
  EXPECT_EQ(here, 1234u);
}

// ---- Tables python3-dbf wrote, streamed by the filter ----------------------

std::shared_ptr<const FilterLibrary> library() {
  static auto lib = FilterLibrary::load(VS_DBS_LIBRARY);
  EXPECT_TRUE(lib) << lib.error();
  return *lib;
}

// What a host shows: the renderer's cells over the filter's, hidden ones left out.
class Shower : public Sink {
 public:
  explicit Shower(FieldRenderer &r) : r_(r) {}
  std::vector<std::vector<std::string>> rows;
  void cell(const char *text) override { cells_.emplace_back(text ? std::optional<std::string>(text) : std::nullopt); }
  bool record(uint32_t position) override {
    EXPECT_TRUE(r_.load(position));
    std::vector<std::string> row;
    for (size_t i = 0; i < r_.columnCount() && i < cells_.size(); ++i) {
      if (r_.hidden(i)) continue;
      const auto s = r_.cell(i);
      if (s.filter ? !cells_[i] : s.kind == CellKind::kNull && s.size == 0)
        row.push_back("null");
      else
        row.push_back(s.filter ? *cells_[i] : std::string(s.text()));
    }
    rows.push_back(std::move(row));
    cells_.clear();
    return false;
  }

 private:
  FieldRenderer &r_;
  std::vector<std::optional<std::string>> cells_;
};

std::vector<std::vector<std::string>> stream(const std::string &path, std::vector<std::string> *notes) {
  auto file = FileBlock::open(path);
  EXPECT_TRUE(file) << file.error();
  if (!file) return {};
  auto id = identify(**file);
  EXPECT_TRUE(id) << id.error();
  auto r = FieldRenderer::create(**file, *id, [notes](const std::string &n) { notes->push_back(n); });
  auto s = Session::create(library(), **file);
  EXPECT_TRUE(s) << s.error();
  Shower shower(*r);
  (*s)->setSink(&shower);
  EXPECT_TRUE((*s)->open(id->typeId));
  EXPECT_TRUE((*s)->section());
  while ((*s)->read() == ReadResult::kStopped) {
  }
  return shower.rows;
}

TEST(Render, TablesWrittenByPythonDbf) {
  const std::string x700(700, 'x');
  const std::vector<std::vector<std::string>> memoRows = {
      {"row0", "First memo", "1900-01-01"},
      {"row1", "Two\r\nlines", "2000-01-01"},
      {"row2", "null", "null"},
      {"row3", "Caf\xe9 na\xefve", "2024-02-29"},
      {"row4", x700, "null"},
  };
  for (const char *name : {"db3_memo.dbf", "fp_memo.dbf", "vfp_memo.dbf"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> notes;
    EXPECT_EQ(stream(std::string(RENDER_FIXTURES) + "/" + name, &notes), memoRows);
    EXPECT_TRUE(notes.empty());
  }
  std::vector<std::string> notes;
  const std::vector<std::vector<std::string>> types = {
      {"one", "42", "1234.5678", "2021-06-09T13:45:30", "0.1", "memo one", "(OLE Field, 8 bytes)", "2021-06-09"},
      {"neg", "-7", "-0.0001", "1970-01-01T00:00:00", "-2.5e-300", "null", "(OLE Field, 0 bytes)", "1999-12-31"},
      {"null", "null", "null", "null", "null", "null", "null", "null"},
      {"max", "2147483646", "92233720368547.5807", "null", "1e+308", "z", "null", "null"},
  };
  EXPECT_EQ(stream(std::string(RENDER_FIXTURES) + "/vfp_types.dbf", &notes), types);
  EXPECT_TRUE(notes.empty());
}

// Level 7 tables written byte by byte (fixtures/make_level7.py): every
// type rendered, names whole, the deleted record left out, memo text from
// the .dbt.
TEST(Render, Level7TablesWrittenByHand) {
  const std::string x700(700, 'x');
  struct Case {
    const char *name;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"l7_types.dbf",
       {"ID", "A_NAME_LONGER_THAN_ELEVEN", "COUNT", "PRICE", "STAMP", "OK", "BORN", "QTY", "NOTE"},
       {{"1", "first", "0", "43.65", "2000-01-01T00:00:00", "true", "2024-02-29", "12.50", "First memo"},
        {"2", "Caf\xe9", "-1", "-199.99", "2021-06-09T13:45:30", "false", "1900-01-01", "-0.01", "Two\r\nlines"},
        {"4", "null", "2147483647", "0", "null", "null", "null", "null", "null"},
        {"5", "last", "-2147483648", "-0.5", "1970-01-01T00:00:00", "null", "1999-12-31", "1000.00", x700}}},
      {"l7_plain.dbf", {"CITY", "POP"}, {{"Oslo", "709000"}, {"Troms\xf8", "-77"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(RENDER_FIXTURES) + "/" + c.name;
    auto file = FileBlock::open(path);
    ASSERT_TRUE(file) << file.error();
    auto id = identify(**file);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(id->ok()) << id->problem;
    EXPECT_EQ(id->layout, dbf::Descriptors::kLevel7);
    std::vector<std::string> names;
    for (const FieldDescriptor &f : id->fields) names.push_back(f.name);
    EXPECT_EQ(names, c.names);
    std::vector<std::string> notes;
    EXPECT_EQ(stream(path, &notes), c.rows);
    EXPECT_TRUE(notes.empty()) << notes.front();
  }
}

// ---- The memo file as a reader holds it --------------------------------------

// A share reads the file that was opened, also once another file has taken
// its name; a file that shrinks is a change, found before a memo's text is
// shown (present()) and by a read; a memo longer than the limit fills its
// buffer only to the limit, and a dBase III memo's length is found past it.
TEST(MemoFile, SharesTheOpenFileAndTellsAShrink) {
  vwtest::TempFolder dir;
  const Bytes fox = foxMemo({{1, "first text"}, {1, std::string(300, 's')}}, 64);
  const std::string path = dir.write("t.fpt", fox);
  auto memo = MemoFile::openPath(path, 0xF5);
  ASSERT_TRUE(memo) << memo.error();
  dir.write("new.fpt", foxMemo({{1, "other text"}, {1, "x"}}, 64));
  ASSERT_EQ(std::rename(dir.path("new.fpt").c_str(), path.c_str()), 0);
  auto shared = (*memo)->share();
  ASSERT_TRUE(shared) << shared.error();
  MemoText text;
  MemoRead r = (*shared)->read(8, text, 100);
  ASSERT_EQ(r.result, MemoRead::Result::kText);
  EXPECT_EQ(std::string(text.data(), r.placed), "first text");
  r = (*shared)->read(9, text, 100);
  EXPECT_TRUE(r.cut && r.placed == 100 && r.length == 300 && r.lengthKnown);
  EXPECT_LE(text.capacity(), 100u) << "never past the limit";

  // Cut inside the second memo's text: the first is whole, the second not.
  // The first is longer than what the file reads ahead, so the second's
  // bytes are not held from before the cut.
  const Bytes big = foxMemo({{1, std::string(FileBlock::kBufferSize + 1000, 'b')}, {1, std::string(300, 's')}}, 64);
  const uint32_t second = static_cast<uint32_t>((big.size() - 320) / 64);
  dir.write("big.fpt", big);
  auto again = MemoFile::openPath(dir.path("big.fpt"), 0xF5);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(truncate(dir.path("big.fpt").c_str(), second * 64 + 8 + 50), 0);
  EXPECT_TRUE((*again)->present(8, 100));
  EXPECT_TRUE((*again)->present(second, 40)) << "what a limit of 40 shows is there";
  EXPECT_FALSE((*again)->changed());
  EXPECT_FALSE((*again)->present(second, 100));
  EXPECT_TRUE((*again)->changed());
  r = (*again)->read(second, text, 1000);
  EXPECT_EQ(r.result, MemoRead::Result::kChanged);
  EXPECT_NE(r.why.find("big.fpt: the file changed while it was read"), std::string::npos) << r.why;

  const std::string d3 = dir.write("t.dbt", dbase3Memo({std::string(3000, 'd')}));
  auto dbase3 = MemoFile::openPath(d3, 0x83);
  ASSERT_TRUE(dbase3) << dbase3.error();
  r = (*dbase3)->read(1, text, 16);
  EXPECT_TRUE(r.cut && r.placed == 16 && r.length == 3000 && r.lengthKnown);
}

}  // namespace
}  // namespace vwhost
