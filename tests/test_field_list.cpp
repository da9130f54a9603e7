// Where the field list ends: at the first descriptor slot that starts with
// the terminator, whatever the header length says lies after it; without a
// terminator, where the header length ends.  Columns, cells and the record
// layout all follow the same list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"

using namespace vwtest;

namespace {

std::vector<std::string> columnNames(const Harness &h) {
  std::vector<std::string> out;
  for (const auto &e : h.events)
    if (e.kind == Event::kColumn) out.push_back(e.column.name);
  return out;
}

// A Visual FoxPro table of a database keeps the database's path in the 263
// bytes after the terminator, NUL-padded.
std::string backLink(const std::string &path) {
  std::string area(263, '\0');
  area.replace(0, path.size(), path);
  return area;
}

DbfBuilder twoFields(uint8_t version, const std::string &after) {
  DbfBuilder t;
  t.version(version).field("NAME", 'C', 10).field("QTY", 'N', 5).afterTerminator(after);
  t.record({"Ann", "42"}).deleted({"Bob", "7"}).record({"Cy", "-3"});
  return t;
}

}  // namespace

TEST(FieldList, EndsAtTheTerminator) {
  // Read as descriptors, as the header length alone would have them, the
  // path gives a field whose length is one of its letters, the spaces
  // fields of 32 bytes.
  const std::string path = backLink("..\\data\\sales.dbc");
  const std::string spaces(40, ' ');
  const std::string zeros(263, '\0');
  struct Case {
    const char *what;
    DbfBuilder table;
  } cases[] = {
      {"Visual FoxPro with a database path", twoFields(0x30, path)},
      {"dBase III padded with spaces", twoFields(0x03, spaces)},
      {"zeros after the terminator: no phantom columns", twoFields(0x30, zeros)},
      {"one byte after the terminator", twoFields(0x03, std::string(1, '\0'))},
      {"nothing after the terminator", twoFields(0x03, "")},
  };
  for (const Case &c : cases) {
    for (uint32_t maxRead : {0u, 1u, 7u, 100u}) {
      SCOPED_TRACE(std::string(c.what) + ", read size " + std::to_string(maxRead));
      Harness h(c.table.bytes());
      h.file.maxRead = maxRead;
      const auto rows = h.readAll();
      EXPECT_EQ(columnNames(h), (std::vector<std::string>{"NAME", "QTY"}));
      // Nothing stepped over: the second record is read where the first ended.
      EXPECT_EQ(rows, (std::vector<Row>{{"Ann", "42"}, {"Cy", "-3"}}));
      EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{c.table.position(0), c.table.position(2)}));
      EXPECT_EQ(h.endBreaks(), 1u);
    }
  }
}

TEST(FieldList, WithoutATerminatorTheHeaderLengthDecides) {
  // The header length ends with the last descriptor, and the first record's
  // flag stands where a terminator would.
  DbfBuilder t;
  t.field("NAME", 'C', 10).field("QTY", 'N', 5).noTerminator();
  t.record({"Ann", "42"}).record({"Bob", "7"});
  Harness h(t.bytes());
  EXPECT_EQ(h.readAll(), (std::vector<Row>{{"Ann", "42"}, {"Bob", "7"}}));
  EXPECT_EQ(columnNames(h), (std::vector<std::string>{"NAME", "QTY"}));
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(1)}));
}

TEST(FieldList, TerminatorInTheFirstSlotLeavesNoField) {
  DbfBuilder t;
  t.afterTerminator(backLink("db.dbc")).raw("").raw("", true).raw("");
  Harness h(t.bytes());
  const auto rows = h.readAll();
  EXPECT_TRUE(columnNames(h).empty());
  EXPECT_EQ(rows, (std::vector<Row>{{}, {}}));
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(2)}));
}

// More than 400 fields, then the terminator, then slots that the header
// length counts and whose length bytes are not 0: 400 columns, the bytes of
// the fields from the 401st to the terminator stepped over, and nothing of
// what follows it.
TEST(FieldList, TerminatorPastThe400thField) {
  std::string path = backLink("C:\\SALES\\SALES.DBC");
  for (size_t i = 15; i < 263; i += 32) path[i] = 9;  // slot lengths, counted from the slot after the terminator
  DbfBuilder t;
  t.version(0x30).afterTerminator(path);
  std::vector<std::string> first, second;
  for (int i = 0; i < 410; ++i) {
    t.field("F" + std::to_string(i), 'C', i < 400 ? 1 : 2);
    first.push_back(std::string(i < 400 ? 1 : 2, static_cast<char>('a' + i % 26)));
    second.push_back(std::string(i < 400 ? 1 : 2, static_cast<char>('A' + i % 26)));
  }
  t.record(first).record(second);
  for (uint32_t maxRead : {0u, 13u}) {
    SCOPED_TRACE("read size " + std::to_string(maxRead));
    Harness h(t.bytes());
    h.file.maxRead = maxRead;
    const auto rows = h.readAll();
    EXPECT_EQ(columnNames(h).size(), 400u);
    // The ten fields past the 400th (20 bytes a record) are stepped over:
    // the second record, read where the first left the reader, has its own
    // cells.
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < 400; ++i) {
      ASSERT_EQ(rows[0][i], first[i]) << "cell " << i;
      ASSERT_EQ(rows[1][i], second[i]) << "cell " << i;
    }
    EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(1)}));
  }
}

// A record read by its position after a stop has the same cells: the list
// is fixed at the section start, not looked for again.
TEST(FieldList, RecordsReadByPositionUseTheSameList) {
  DbfBuilder t = twoFields(0x30, backLink("..\\x.dbc"));
  Harness h(t.bytes());
  h.onBreak = [](uint32_t) { return 1; };
  h.open();
  h.section();
  ASSERT_EQ(h.read(), 0);
  h.readRecord(t.position(2));
  h.readRecord(t.position(0));
  EXPECT_EQ(h.rows(), (std::vector<Row>{{"Ann", "42"}, {"Cy", "-3"}, {"Ann", "42"}}));
}
