// Level 7 tables through the routine table: 48-byte descriptors from
// offset 68, names cut to the column record's 11 bytes, every type's cell,
// positions, reads by position and resumption on another instance; the
// rule that tells them from the 32-byte layout, and what it costs other
// tables in host calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"

using namespace vwtest;

namespace {

std::vector<VwColumnInfo> columns(const Harness &h) {
  std::vector<VwColumnInfo> out;
  for (const auto &e : h.events)
    if (e.kind == Event::kColumn) out.push_back(e.column);
  return out;
}

std::string flippedInt(uint32_t v) {
  v ^= 0x80000000u;
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be64(uint64_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// A cell of bytes passed as they are, as a host receives it: up to its
// first NUL.
std::optional<std::string> asReceived(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }
// A text cell: an empty one comes as none.
std::optional<std::string> textCell(const std::string &text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// One field of each level 7 type, a name of 25 bytes among them; three
// records, the second deleted.
struct Level7Table {
  DbfBuilder table;
  std::vector<Row> rows;  // the cells of each record, deleted or not
  uint32_t recordLength = 0;
  uint32_t position(uint32_t i) const { return table.naturalHeaderLength() + i * recordLength + 1; }
};

Level7Table level7Table(uint8_t version) {
  Level7Table t;
  t.table.level7().version(version);
  t.table.field("ID", '+', 4)
      .field("A_NAME_LONGER_THAN_ELEVEN", 'C', 12)
      .field("COUNT", 'I', 4)
      .field("PRICE", 'O', 8)
      .field("STAMP", '@', 8)
      .field("OK", 'L', 1)
      .field("BORN", 'D', 8)
      .field("QTY", 'N', 8, 2)
      .field("NOTE", 'M', 10);
  struct Values {
    uint32_t id;
    std::string text;
    int32_t count;
    uint64_t price, stamp;  // the stored bits
    std::string ok, born, qty, note;
    bool deleted;
  } values[] = {
      {1, "first", 0, 0xC045D33333333333ull, 0x42CCAFC111700000ull, "T", "20240229", "   12.50", "         1", false},
      {2, "gone", -1, 0x3F970051EB851EB7ull, 0, "F", "19000101", "   -0.01", "          ", true},
      {3, "last", 2147483647, 0x8000000000000000ull, 0x42CC418BA99A0000ull, "?", "        ", "        ", "         9",
       false},
  };
  for (const Values &v : values) {
    const std::string text = v.text + std::string(12 - v.text.size(), ' ');
    const std::string price = be64(v.price), stamp = be64(v.stamp);
    t.table.raw(flippedInt(v.id) + text + flippedInt(static_cast<uint32_t>(v.count)) + price + stamp + v.ok + v.born +
                    v.qty + v.note,
                v.deleted);
    const char *word = v.ok == "T" ? "TRUE" : v.ok == "F" ? "FALSE" : "UNKNOWN";
    const std::string date = v.born == "        " ? "  /  /  " : v.born.substr(4, 2) + "/" + v.born.substr(6, 2) + "/" + v.born.substr(2, 2);
    const std::string qty = v.qty.substr(v.qty.find_first_not_of(' ') == std::string::npos ? v.qty.size() : v.qty.find_first_not_of(' '));
    t.rows.push_back({asReceived(flippedInt(v.id)), textCell(v.text), asReceived(flippedInt(static_cast<uint32_t>(v.count))),
                      asReceived(price), asReceived(stamp), std::string(word), date, textCell(qty), std::string("(Memo File)")});
  }
  t.recordLength = 1 + 4 + 12 + 4 + 8 + 8 + 1 + 8 + 8 + 10;
  return t;
}

}  // namespace

TEST(Level7, ColumnsCellsPositionsAndReadsByPosition) {
  for (uint8_t version : {uint8_t{0x8C}, uint8_t{0x04}}) {
    const Level7Table t = level7Table(version);
    for (uint32_t maxRead : {0u, 7u}) {  // whole windows; reads so short that fields cross refills
      SCOPED_TRACE("version " + std::to_string(version) + ", read size " + std::to_string(maxRead));
      Harness h(t.table.bytes());
      h.file.maxRead = maxRead;
      const auto rows = h.readAll();
      const auto cols = columns(h);
      ASSERT_EQ(cols.size(), 9u);
      const char *names[] = {"ID", "A_NAME_LONG", "COUNT", "PRICE", "STAMP", "OK", "BORN", "QTY", "NOTE"};
      const uint32_t widths[] = {4, 12, 5, 8, 8, 2, 8, 8, 10};
      const uint32_t displayWidths[] = {4, 12, 4, 8, 8, 7, 8, 8, 11};
      for (size_t i = 0; i < cols.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(cols[i].name, names[i]) << "the first 11 bytes of the name and a NUL";
        EXPECT_EQ(cols[i].nameBytes, 11u);
        EXPECT_EQ(cols[i].width, widths[i]);
        EXPECT_EQ(cols[i].displayWidth, displayWidths[i]);
        EXPECT_EQ(cols[i].numeric, i == 7 ? 1u : 0u);
      }
      EXPECT_EQ(rows, (std::vector<Row>{t.rows[0], t.rows[2]}));
      EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(2)}));
      EXPECT_EQ(h.endBreaks(), 1u);

      h.events.clear();
      for (uint32_t i : {2u, 1u, 0u}) h.readRecord(t.position(i));
      EXPECT_EQ(h.rows(), (std::vector<Row>{t.rows[2], t.rows[1], t.rows[0]}));
    }
  }
}

TEST(Level7, ResumesOnAnotherInstance) {
  // A point taken after each record goes on, on a second instance with the
  // table opened afresh, with the records that followed.
  const Level7Table t = level7Table(0x8C);
  for (size_t stopAfter = 1; stopAfter <= 2; ++stopAfter) {
    SCOPED_TRACE("stop after " + std::to_string(stopAfter));
    Harness first(t.table.bytes());
    first.open(VW_TYPE_DBASE4);
    first.section();
    size_t breaks = 0;
    first.onBreak = [&](uint32_t) { return ++breaks == stopAfter ? 1 : 0; };
    ASSERT_EQ(first.read(), 0);
    const VwDbsSave point = first.takePoint();

    Harness second(t.table.bytes());
    second.open(VW_TYPE_DBASE4);
    second.section();
    second.events.clear();
    ASSERT_EQ(second.restorePoint(point), 0);
    ASSERT_EQ(second.read(), 1);
    const std::vector<Row> whole{t.rows[0], t.rows[2]};
    EXPECT_EQ(second.rows(), std::vector<Row>(whole.begin() + static_cast<long>(stopAfter), whole.end()));
  }
}

TEST(Level7, TheRuleDecidesTheLayout) {
  // Each part of the rule, broken alone, leaves the 32-byte reading, whose
  // first "descriptor" is the driver name.
  struct Case {
    const char *what;
    uint8_t version;
    int recordLengthBy;       // added to the record length
    const char *driverName;
    const char *firstColumn;
  } cases[] = {
      {"with memo", 0x8C, 0, "DBWINUS0", "ID"},
      {"without memo", 0x04, 0, "DBWINUS0", "ID"},
      {"a version byte of another family", 0x03, 0, "DBWINUS0", "DBWINUS0"},
      {"descriptors that do not add up", 0x8C, 1, "DBWINUS0", "DBWINUS0"},
      {"a byte where the 32-byte reading has its type", 0x8C, 0, "DBWINUS0_LONG", "DBWINUS0_LO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DbfBuilder t;
    t.level7(c.driverName).version(c.version).field("ID", 'C', 3).field("N", 'N', 2);
    t.record({"abc", "12"});
    t.recordLength(static_cast<uint16_t>(1 + 3 + 2 + c.recordLengthBy));
    Harness h(t.bytes());
    h.readAll();
    const auto cols = columns(h);
    ASSERT_FALSE(cols.empty());
    EXPECT_STREQ(cols[0].name, c.firstColumn);
  }
}

// A 32-byte table whose first field has a NUL for its type letter asks the
// rule, which says no: its descriptors and cells read as they always did,
// from where the rule's reads left off.
TEST(Level7, ANulTypeLetterThatIsNoLevel7HeaderReadsAsBefore) {
  DbfBuilder t;
  t.version(0x8B).field("ID", '\0', 5).field("TEXT", 'C', 6);
  t.record({"    7", "row 7"});
  t.record({"   12", "row 12"});
  Harness h(t.bytes());
  h.readAll();
  const auto cols = columns(h);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_STREQ(cols[0].name, "ID");
  EXPECT_STREQ(cols[1].name, "TEXT");
  ASSERT_EQ(h.rows().size(), 2u);
  EXPECT_EQ(h.rows()[0][1], "row 7");
  EXPECT_EQ(h.rows()[1][1], "row 12");
}

TEST(Level7, OnlyALevel7HeaderIsReadTwice) {
  // The rule is asked only when the first 32-byte descriptor has a NUL for
  // its type: a table of another layout reads its descriptors once, front
  // to back, and never its version byte; a level 7 one goes back for it.
  // 100 fields and short reads put the descriptors across many refills.
  for (bool level7 : {false, true}) {
    SCOPED_TRACE(level7 ? "level 7" : "32-byte descriptors");
    DbfBuilder t;
    if (level7) t.level7();
    std::string record;
    for (int i = 0; i < 100; ++i) {
      t.field("F" + std::to_string(i), 'C', 3);
      record += "abc";
    }
    t.raw(record);
    Harness h(t.bytes());
    h.file.maxRead = 512;
    h.open();
    h.file.clearCalls();
    h.section();
    std::vector<uint32_t> reads;
    for (const HostCall &c : h.file.calls)
      if (c.slot == kRead) reads.push_back(c.offset);
    ASSERT_FALSE(reads.empty());
    const bool versionRead = std::find(reads.begin(), reads.end(), 0u) != reads.end();
    EXPECT_EQ(versionRead, level7);
    if (!level7) {
      EXPECT_TRUE(std::is_sorted(reads.begin(), reads.end()));
    }
    h.events.clear();
    ASSERT_EQ(h.read(), 1);
    ASSERT_EQ(h.rows().size(), 1u);
    EXPECT_EQ(h.rows()[0].size(), 100u);
  }
}

TEST(Level7, FieldsPastTheShownOnes) {
  // 402 fields: 400 shown, the two after them stepped over by their 48-byte
  // descriptors' lengths.
  DbfBuilder t;
  t.level7();
  std::string record, second;
  for (int i = 0; i < VW_FIELD_LIMIT; ++i) {
    t.field("FIELD_NUMBER_" + std::to_string(i), 'C', 1);
    record += static_cast<char>('a' + i % 26);
    second += static_cast<char>('A' + i % 26);
  }
  t.field("PAST", 'C', 5).field("LAST", 'C', 2);
  t.raw(record + "xxxxxzz").raw(second + "yyyyyZZ");
  Harness h(t.bytes());
  const auto rows = h.readAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), static_cast<size_t>(VW_FIELD_LIMIT));
  EXPECT_EQ(h.proc->skipBytes, 7);
  EXPECT_EQ(rows[1].front(), "A");
  EXPECT_STREQ(columns(h).back().name, "FIELD_NUMBE");
}
