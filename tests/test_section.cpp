// Section start: the callbacks a host receives, the column records byte for
// byte, the field table limits and the leading skip of deleted records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

// Short-read sizes that move the window's edges through the descriptors.
const uint32_t kReadSizes[] = {0, 1, 5, 13, 100};

std::vector<Event> columnsOf(const Harness &h) {
  std::vector<Event> out;
  for (const auto &e : h.events)
    if (e.kind == Event::kColumn) out.push_back(e);
  return out;
}

uint16_t u16At(const uint8_t *b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}
uint32_t u32At(const uint8_t *b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b + at, sizeof v);
  return v;
}

}  // namespace

TEST(Section, CallbacksComeInOrderWithTheUserWordsAndTheReaderIsPutBack) {
  DbfBuilder t;
  t.field("NAME", 'C', 10).field("AGE", 'N', 3).field("OK", 'L', 1);
  t.record({"Ann", "42", "T"});
  for (uint32_t maxRead : kReadSizes) {
    SCOPED_TRACE("maxRead " + std::to_string(maxRead));
    Harness h(t.bytes());
    h.file.maxRead = maxRead;
    ASSERT_EQ(h.open(), 0);
    const uint32_t before = VwCharTell(h.reader);
    ASSERT_EQ(before, t.naturalHeaderLength());
    EXPECT_EQ(h.section(), 0);

    std::vector<std::string> got;
    for (const auto &e : h.events) {
      got.push_back(describe(e));
      EXPECT_EQ(e.user1, h.user1) << describe(e);
      EXPECT_EQ(e.user2, h.user2) << describe(e);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"section(2)", "begin", "column(NAME)", "column(AGE)", "column(OK)", "end"}));
    ASSERT_EQ(h.events.back().kind, Event::kEndColumns);
    EXPECT_EQ(h.events.back().readerPos, before);
  }
}

TEST(Section, ColumnRecordByteForByte) {
  // The name's 11 bytes go to the host as the descriptor holds them, bytes
  // after a NUL included, followed by a NUL of the record's own.
  const std::string name("AB\0XYZ", 6);
  DbfBuilder t;
  t.field(name, 'N', 7, 2).field("PRICE", 'F', 9, 3).field("FULLELEVEN!", 'C', 4);
  for (uint32_t maxRead : kReadSizes) {
    SCOPED_TRACE("maxRead " + std::to_string(maxRead));
    Harness h(t.bytes());
    h.file.maxRead = maxRead;
    h.open();
    h.section();
    const auto cols = columnsOf(h);
    ASSERT_EQ(cols.size(), 3u);

    struct Expect {
      const char *name11;  // the 11 name bytes
      uint32_t width;
      uint16_t display, numeric;
    } expect[] = {
        {"AB\0XYZ\0\0\0\0\0", 7, 7, 1},
        {"PRICE\0\0\0\0\0\0", 9, 9, 0},  // "F" is not flagged numeric
        {"FULLELEVEN!", 11, 4, 0},
    };
    for (size_t i = 0; i < cols.size(); ++i) {
      SCOPED_TRACE("column " + std::to_string(i));
      uint8_t b[60];
      static_assert(sizeof(VwColumnInfo) == sizeof b);
      std::memcpy(b, &cols[i].column, sizeof b);
      EXPECT_EQ(u16At(b, 0), 60);
      EXPECT_EQ(u32At(b, 4), expect[i].width);
      EXPECT_EQ(std::memcmp(b + 8, expect[i].name11, 11), 0);
      EXPECT_EQ(b[19], 0);
      EXPECT_EQ(u16At(b, 48), 11);
      EXPECT_EQ(u16At(b, 56), expect[i].display);
      EXPECT_EQ(u16At(b, 58), expect[i].numeric);
    }
  }
}

TEST(Section, WidthsByType) {
  struct Case {
    char type;
    uint8_t length;
    const char *name;
    uint32_t width;
    uint16_t display, numeric;
  } cases[] = {
      {'C', 25, "TITLE", 25, 25, 0},
      {'L', 1, "OK", 2, 7, 0},  // "UNKNOWN"
      {'L', 1, "MARRIED", 7, 7, 0},
      {'B', 10, "BLOB", 10, 13, 0},  // "(Binary Data)"
      {'G', 10, "PIC", 10, 11, 0},   // "(OLE Field)"
      {'M', 10, "NOTES", 10, 11, 0},  // "(Memo File)"
      {'M', 4, "NOTES", 5, 11, 0},
      {'D', 8, "BORN", 8, 8, 0},
      {'N', 5, "AGE", 5, 5, 1},
      {'F', 5, "RATE", 5, 5, 0},
      {'n', 5, "LOWER", 5, 5, 0},  // letters compare exactly
      {'I', 4, "ID", 4, 4, 0},
      {'C', 0, "EMPTY", 5, 0, 0},
      {'C', 255, "WIDE", 255, 255, 0},
  };
  DbfBuilder t;
  for (const auto &c : cases) t.field(c.name, c.type, c.length);
  Harness h(t.bytes());
  h.open();
  h.section();
  const auto cols = columnsOf(h);
  ASSERT_EQ(cols.size(), std::size(cases));
  for (size_t i = 0; i < cols.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string("type ") + c.type + " length " + std::to_string(c.length) + " name " + c.name);
    EXPECT_STREQ(cols[i].column.name, c.name);
    EXPECT_EQ(cols[i].column.width, c.width);
    EXPECT_EQ(cols[i].column.displayWidth, c.display);
    EXPECT_EQ(cols[i].column.numeric, c.numeric);
  }
}

TEST(Section, NameLengthCountsUpToTheFirstNul) {
  struct Case {
    std::string name;
    uint8_t length;
    uint32_t width;
  } cases[] = {
      {"", 0, 0},
      {"", 3, 3},
      {"A", 0, 1},
      {"AB", 1, 2},
      {std::string("AB\0XYZW", 7), 1, 2},
      {std::string("\0XYZ", 4), 2, 2},
      {"ABCDEFGHIJK", 3, 11},
      {"ABCDEFGHIJKLMN", 3, 11},  // cut to 11 by the descriptor
      {"ABCDEFGHIJK", 12, 12},
  };
  DbfBuilder t;
  for (const auto &c : cases) t.field(c.name, 'C', c.length);
  Harness h(t.bytes());
  h.open();
  h.section();
  const auto cols = columnsOf(h);
  ASSERT_EQ(cols.size(), std::size(cases));
  for (size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + " name of " + std::to_string(cases[i].name.size()) + " bytes");
    EXPECT_EQ(cols[i].column.width, cases[i].width);
  }
}

TEST(Section, AtMost400ColumnsAndTheRestIsSkipped) {
  struct Case {
    int fields;
    int columns;
    int32_t skipBytes;
  } cases[] = {{399, 399, 0}, {400, 400, 0}, {401, 400, 3}, {402, 400, 3 + 250}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + " fields");
    DbfBuilder t;
    std::vector<std::string> records[2];
    for (int i = 0; i < c.fields; ++i) {
      const uint8_t length = i == 400 ? 3 : i == 401 ? 250 : 1;
      t.field("F" + std::to_string(i), 'C', length);
      for (int k = 0; k < 2; ++k) records[k].push_back(std::string(length, static_cast<char>('A' + (i + k) % 26)));
    }
    t.record(records[0]).record(records[1]);
    Harness h(t.bytes());
    h.open();
    h.section();
    const auto cols = columnsOf(h);
    ASSERT_EQ(static_cast<int>(cols.size()), c.columns);
    EXPECT_STREQ(cols.back().column.name, ("F" + std::to_string(c.columns - 1)).c_str());
    EXPECT_EQ(h.events.back().kind, Event::kEndColumns);
    EXPECT_EQ(h.events.back().readerPos, t.naturalHeaderLength());
    // The bytes of the fields past the 400th are stepped over: the second
    // record, read where the first left the reader, has its own cells.
    while (h.read() == 0) {
    }
    const auto rows = h.rows();
    ASSERT_EQ(rows.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(static_cast<int>(rows[k].size()), c.columns);
      for (int i = 0; i < c.columns; ++i) ASSERT_EQ(rows[k][i], records[k][i]) << "record " << k << ", cell " << i;
    }
    EXPECT_EQ(t.naturalRecordLength() - 1 - c.columns, c.skipBytes) << "the table the case describes";
  }
}

TEST(Section, NoFields) {
  for (bool withRecord : {false, true}) {
    SCOPED_TRACE(withRecord ? "one record" : "no record");
    DbfBuilder t;
    if (withRecord) t.raw("");
    Harness h(t.bytes());
    h.open();
    h.section();
    std::vector<std::string> got;
    for (const auto &e : h.events) got.push_back(describe(e));
    EXPECT_EQ(got, (std::vector<std::string>{"section(2)", "begin", "end"}));
    EXPECT_EQ(h.saved().nextRecordPos, 34u);
  }
}

TEST(Section, HeaderTooShortForAnyField) {
  // A header length below 64 holds no descriptor; below 32 the field count
  // is negative.  Neither shows a column.
  for (uint16_t headerLength : {0, 31, 32, 63}) {
    SCOPED_TRACE("header length " + std::to_string(headerLength));
    DbfBuilder t;
    t.field("NAME", 'C', 4).record({"abcd"}).headerLength(headerLength);
    Harness h(t.bytes());
    h.open();
    EXPECT_EQ(h.section(), 0);
    EXPECT_TRUE(columnsOf(h).empty());
  }
}

// The leading skip: which record the stream starts at, how many deleted ones
// were counted, and where the reader stands.  Flags: 'L' live, 'D' deleted.
TEST(Section, LeadingSkipOfDeletedRecords) {
  struct Case {
    const char *flags;
    bool eofMarker;
    uint32_t firstLive;  // record index of nextRecordPos
  } cases[] = {
      {"L", true, 0},      {"LD", true, 0},    {"DL", true, 1},     {"DDDL", true, 3}, {"DDDLD", true, 3},
      {"DDD", true, 3},    {"DDD", false, 3},  {"", true, 0},       {"", false, 0},
  };
  for (uint32_t maxRead : kReadSizes) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string("flags \"") + c.flags + "\" eof marker " + (c.eofMarker ? "yes" : "no") +
                   " maxRead " + std::to_string(maxRead));
      DbfBuilder t;
      // Records of 751 bytes cross the window's edges.
      t.field("A", 'C', 250).field("B", 'C', 250).field("C", 'C', 250).eofMarker(c.eofMarker);
      for (const char *f = c.flags; *f; ++f) {
        if (*f == 'D') {
          t.deleted({"gone"});
        } else {
          t.record({"here"});
        }
      }
      Harness h(t.bytes());
      h.file.maxRead = maxRead;
      h.open();
      h.section();
      EXPECT_EQ(h.saved().recordsDone, c.firstLive);
      EXPECT_EQ(h.saved().nextRecordPos, t.position(c.firstLive));
      EXPECT_EQ(VwCharTell(h.reader), t.position(c.firstLive));
    }
  }
}

TEST(Section, LeadingSkipStartsAtTheHeaderLengthWhenTheReaderStandsBefore) {
  // A host may move the reader before the section start, by restoring a
  // point; a position before the records is taken as the first record.
  struct Case {
    uint32_t readerAt;
    const char *flags;
    uint32_t firstLive;
  } cases[] = {{0, "L", 0}, {0, "DL", 1}, {40, "DDL", 2}, {60, "L", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE("reader at " + std::to_string(c.readerAt) + " flags " + c.flags);
    DbfBuilder t;
    t.field("NAME", 'C', 4);
    for (const char *f = c.flags; *f; ++f) {
      if (*f == 'D') {
        t.deleted({"gone"});
      } else {
        t.record({"here"});
      }
    }
    ASSERT_LT(c.readerAt, t.naturalHeaderLength());
    Harness h(t.bytes());
    h.open();
    VwDbsSave s = h.takePoint();
    s.streamPos = c.readerAt;
    h.restorePoint(s);
    ASSERT_EQ(VwCharTell(h.reader), c.readerAt);
    h.section();
    EXPECT_EQ(h.events.back().readerPos, c.readerAt);  // the column definitions put it back
    EXPECT_EQ(h.saved().recordsDone, c.firstLive);
    EXPECT_EQ(h.saved().nextRecordPos, t.position(c.firstLive));
    EXPECT_EQ(VwCharTell(h.reader), t.position(c.firstLive));
  }
}

TEST(Section, LeadingSkipEndsWhateverTheRecordLength) {
  // A record length of 0 would stand on the same "*" for ever; one far past
  // the end of the file runs into the end.  Both must end, and so must the
  // stream that follows.
  struct Case {
    uint16_t recordLength;
    uint32_t recordsSkipped;
  } cases[] = {{0, 0}, {1, 3}, {60000, 1}, {65535, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE("record length " + std::to_string(c.recordLength));
    DbfBuilder t;
    t.raw("", true).raw("", true).raw("", true).eofMarker(false).recordLength(c.recordLength);
    Harness h(t.bytes());
    h.open();
    h.section();
    EXPECT_EQ(h.saved().recordsDone, c.recordsSkipped);
    EXPECT_EQ(h.saved().nextRecordPos, 33u + c.recordLength * c.recordsSkipped + 1);
    int calls = 0;
    while (h.read() == 0 && ++calls < 10) {
    }
    EXPECT_LT(calls, 10);
    EXPECT_TRUE(h.breakPositions().empty());
    EXPECT_EQ(h.endBreaks(), 1u);
  }
}
