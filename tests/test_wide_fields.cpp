// C fields longer than 255 bytes, whose writers keep the length's high byte
// in the decimal count: read so where the record length adds up only that
// way (dbfformat.h), in the columns, the cells and the record layout; left
// as they were where the one-byte lengths add up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"

using namespace vwtest;

namespace {

// The longest cell the filter gives (the cell text of the 8-byte-pointer
// layout, less its NUL); a C field's text is cut there.
constexpr size_t kLongestCell = 905;

std::vector<VwColumnInfo> columns(const Harness &h) {
  std::vector<VwColumnInfo> out;
  for (const auto &e : h.events)
    if (e.kind == Event::kColumn) out.push_back(e.column);
  return out;
}

// `text` padded with spaces to n bytes.
std::string padded(std::string text, size_t n) {
  text.resize(n, ' ');
  return text;
}

// Text of n bytes that is not all one letter, so that a cell taken from
// the wrong place shows.
std::string pattern(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

// A C field of `length` bytes (low byte in the length byte, high byte in
// the decimal count), then QTY N(5) and FLAG L(1); the record length says
// 1 + length + 6.  Three records, the second deleted.
struct WideTable {
  uint32_t length;
  std::vector<std::string> texts;
  DbfBuilder table;
  uint32_t recordLength() const { return 1 + length + 6; }
  uint32_t position(uint32_t i) const { return table.naturalHeaderLength() + i * recordLength() + 1; }
};

WideTable wideTable(uint32_t length) {
  WideTable w{length, {pattern(length - 1), "short one", pattern(length, 'A')}, {}};
  w.table.field("NOTES", 'C', static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8))
      .field("QTY", 'N', 5)
      .field("FLAG", 'L', 1);
  w.table.raw(padded(w.texts[0], length) + "   42" + "T");
  w.table.raw(padded(w.texts[1], length) + "    7" + "F", true);
  w.table.raw(padded(w.texts[2], length) + "  -13" + "?");
  w.table.recordLength(static_cast<uint16_t>(w.recordLength()));
  return w;
}

std::string cut(const std::string &s) { return s.substr(0, kLongestCell); }

}  // namespace

TEST(WideFields, TwoByteLengthsWhereTheyAloneAddUp) {
  // 300 fits a gathered record, 1000 a window but not a cell, 3000 neither;
  // 65534 is the longest a 16-bit record length leaves room for, less the
  // other fields.  Read sizes: whole windows, and reads so short that every
  // field crosses a refill.
  for (uint32_t length : {300u, 511u, 1000u, 3000u, 65534u - 6}) {
    const WideTable w = wideTable(length);
    for (uint32_t maxRead : {0u, 7u, 100u}) {
      SCOPED_TRACE("length " + std::to_string(length) + ", read size " + std::to_string(maxRead));
      Harness h(w.table.bytes());
      h.file.maxRead = maxRead;
      const auto rows = h.readAll();
      const auto cols = columns(h);
      ASSERT_EQ(cols.size(), 3u);
      EXPECT_EQ(cols[0].width, length);
      EXPECT_EQ(cols[0].displayWidth, length < kLongestCell ? length : kLongestCell) << "as wide as its cells";
      EXPECT_EQ(cols[1].width, 5u);
      EXPECT_EQ(cols[2].displayWidth, 7u);
      EXPECT_EQ(rows, (std::vector<Row>{{cut(w.texts[0]), "42", "TRUE"}, {cut(w.texts[2]), "-13", "UNKNOWN"}}));
      EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{w.position(0), w.position(2)}));
      EXPECT_EQ(h.endBreaks(), 1u);

      // By position, the deleted one too, and back to the first.
      h.events.clear();
      for (uint32_t i : {2u, 1u, 0u}) h.readRecord(w.position(i));
      EXPECT_EQ(h.rows(), (std::vector<Row>{{cut(w.texts[2]), "-13", "UNKNOWN"},
                                            {cut(w.texts[1]), "7", "FALSE"},
                                            {cut(w.texts[0]), "42", "TRUE"}}));
    }
  }
}

TEST(WideFields, OneByteLengthsStandWhereTheyAddUp) {
  // Decimal counts on C fields that mean nothing, in tables whose one-byte
  // lengths give the record length: read as always.  And a table that adds
  // up neither way is read with one-byte lengths, as before.
  struct Case {
    const char *what;
    uint8_t decimals;
    std::optional<uint16_t> recordLength;
  } cases[] = {
      {"decimal count 1, one-byte lengths add up", 1, std::nullopt},
      {"decimal count 200, one-byte lengths add up", 200, std::nullopt},
      {"adds up neither way", 1, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DbfBuilder t;
    t.field("NAME", 'C', 10, c.decimals).field("QTY", 'N', 5);
    if (c.recordLength) t.recordLength(*c.recordLength);
    t.record({"Ann", "42"}).record({"Bob", "7"});
    Harness h(t.bytes());
    const auto rows = h.readAll();
    const auto cols = columns(h);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].width, 10u);
    EXPECT_EQ(cols[0].displayWidth, 10u);
    // The first record where the one-byte lengths put it (the file holds
    // only that one of the neither-way table's longer records).
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (Row{"Ann", "42"}));
    EXPECT_EQ(h.breakPositions().front(), t.naturalHeaderLength() + 1u);
    if (!c.recordLength) {
      EXPECT_EQ(rows, (std::vector<Row>{{"Ann", "42"}, {"Bob", "7"}}));
    }
  }
}

TEST(WideFields, OtherTablesAreReadWithTheSameHostCalls) {
  // The descriptors are looked at again only where a C field has a decimal
  // count.  100 fields put them past the reader's first window: a table of
  // C fields without one asks the host what the same table of N fields
  // (whose decimal counts widen nothing) asks, and one C field with a
  // decimal count near the end makes the filter look ahead from there.
  auto calls = [](char type, int widened) {
    DbfBuilder t;
    std::string record;
    for (int i = 0; i < 100; ++i) {
      t.field("F" + std::to_string(i), i == widened ? 'C' : type, 3, i == widened ? 1 : 0);
      record += "abc";
    }
    t.raw(record).raw(record);
    Harness h(t.bytes());
    h.file.maxRead = 512;
    const auto rows = h.readAll();
    EXPECT_EQ(rows.size(), 2u);
    return h.file.calls.size();
  };
  EXPECT_EQ(calls('C', -1), calls('N', -1));
  EXPECT_GT(calls('C', 90), calls('C', -1));
}

TEST(WideFields, SteppedOverFieldsPastTheShownOnes) {
  // A 300-byte C field past the 400 shown: its bytes are stepped over in
  // full, so the second record is read where it starts.
  DbfBuilder t;
  std::string record, second;
  for (int i = 0; i < VW_FIELD_LIMIT; ++i) {
    t.field("F" + std::to_string(i), 'C', 1);
    record += static_cast<char>('a' + i % 26);
    second += static_cast<char>('A' + i % 26);
  }
  t.field("WIDE", 'C', 300 - 256, 1).field("LAST", 'C', 2);
  t.raw(record + std::string(300, 'x') + "zz").raw(second + std::string(300, 'y') + "ZZ");
  const uint32_t recordLength = 1 + VW_FIELD_LIMIT + 300 + 2;
  t.recordLength(static_cast<uint16_t>(recordLength));
  Harness h(t.bytes());
  const auto rows = h.readAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(h.proc->skipBytes, 302);
  EXPECT_EQ(rows[1].front(), "A");
  EXPECT_EQ(rows[1].back(), std::string(1, 'A' + (VW_FIELD_LIMIT - 1) % 26));
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.naturalHeaderLength() + 1u,
                                                        t.naturalHeaderLength() + 1u + recordLength}));
}
