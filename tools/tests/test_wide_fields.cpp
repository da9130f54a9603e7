// dbfview on C fields longer than 255 bytes, whose length's high byte is
// kept in the decimal count: identified, streamed, read by position and
// described as the record length says; a decimal count on a C field of a
// table that adds up with one-byte lengths changes nothing.  And the same
// table through an independent reader (python3-dbfread), when installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "files.h"
#include "run.h"

namespace dbfview::test {
namespace {

using vwtest::DbfBuilder;
using vwtest::TempFolder;

RunResult dbfview(const std::vector<std::string> &args) { return run(DBFVIEW, args); }

std::string padded(std::string text, size_t n) {
  text.resize(n, ' ');
  return text;
}

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// NOTES C(300) (44 in the length byte, 1 in the decimal count), QTY N(5),
// WHEN D(8); three records, the second deleted.
struct WideTable {
  std::string long1 = pattern(299), long3 = "ends in blanks";
  DbfBuilder table;
  static constexpr uint32_t kRecordLength = 1 + 300 + 5 + 8;
  uint32_t position(uint32_t i) const { return table.naturalHeaderLength() + i * kRecordLength + 1; }
};

WideTable wideTable() {
  WideTable w;
  w.table.field("NOTES", 'C', 300 - 256, 1).field("QTY", 'N', 5).field("WHEN", 'D', 8);
  w.table.raw(padded(w.long1, 300) + "   42" + "20240229");
  w.table.raw(padded("gone", 300) + "    1" + "20000101", true);
  w.table.raw(padded(w.long3, 300) + "  -13" + "        ");
  w.table.recordLength(WideTable::kRecordLength);
  return w;
}

// The line of --info's field list that names the field.
std::string infoLine(const std::string &info, const std::string &name) {
  for (const std::string &line : lines(info))
    if (line.find(" " + name + " ") != std::string::npos) return line;
  return {};
}

}  // namespace

TEST(WideFields, StreamedReadByPositionAndDescribed) {
  TempFolder scratch;
  const WideTable w = wideTable();
  const std::string path = scratch.write("wide.dbf", w.table.bytes());
  const std::string expectedCsv =
      "NOTES,QTY,WHEN\r\n" + w.long1 + ",42,2024-02-29\r\n" + w.long3 + ",-13,\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-f", "csv", path}, expectedCsv},
      {{"-f", "csv", "--jobs", "2", path}, expectedCsv},
      {{"-f", "csv", "--cells", "filter", path},
       "NOTES,QTY,WHEN\r\n" + w.long1 + ",42,02/29/24\r\n" + w.long3 + ",-13,  /  /  \r\n"},
      {{"-f", "jsonl", path},
       "{\"NOTES\":\"" + w.long1 + "\",\"QTY\":42,\"WHEN\":\"2024-02-29\"}\n"
       "{\"NOTES\":\"" + w.long3 + "\",\"QTY\":-13,\"WHEN\":null}\n"},
      {{"-f", "csv", "-p", "--deleted", "--select", "qty", path},
       "_position,_deleted,QTY\r\n" + std::to_string(w.position(0)) + ",no,42\r\n" +
           std::to_string(w.position(1)) + ",yes,1\r\n" + std::to_string(w.position(2)) + ",no,-13\r\n"},
      {{"-f", "csv", "--at", std::to_string(w.position(2)), path}, "NOTES,QTY,WHEN\r\n" + w.long3 + ",-13,\r\n"},
      {{"-f", "csv", "--where", "QTY < 0", path}, "NOTES,QTY,WHEN\r\n" + w.long3 + ",-13,\r\n"},
  };
  for (const Case &c : cases) {
    std::string all;
    for (const std::string &a : c.args) all += a + " ";
    SCOPED_TRACE(all);
    const RunResult r = dbfview(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  const RunResult info = dbfview({"--info", path});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("record length:    314 bytes"), std::string::npos) << info.out;
  // Its length is the two bytes', and it has no decimal count.
  const std::string notes = infoLine(info.out, "NOTES");
  EXPECT_NE(notes.find(" 300 "), std::string::npos) << notes;
  EXPECT_NE(notes.find(" 0 "), std::string::npos) << notes;
}

TEST(WideFields, ADecimalCountOnATableThatAddsUpChangesNothing) {
  TempFolder scratch;
  DbfBuilder t;
  t.field("NAME", 'C', 10, 1).field("QTY", 'N', 5);
  t.record({"Ann", "42"}).record({"Bob", "7"});
  const std::string path = scratch.write("plain.dbf", t.bytes());
  const RunResult r = dbfview({"-f", "csv", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME,QTY\r\nAnn,42\r\nBob,7\r\n");
  const std::string name = infoLine(dbfview({"--info", path}).out, "NAME");
  EXPECT_NE(name.find(" 10 "), std::string::npos) << name;
  EXPECT_NE(name.find(" 1 "), std::string::npos) << "its decimal count stands: " << name;
}

TEST(WideFields, AnIndependentReaderAgrees) {
  // dbfread reads a C field's length as length + 256 * decimal count, as
  // this table needs.  Debian installs it for the system interpreter.
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << python;
  if (run(python, {"-c", "import dbfread"}).status != 0) GTEST_SKIP() << "no python3-dbfread";
  TempFolder scratch;
  const WideTable w = wideTable();
  const std::string path = scratch.write("wide.dbf", w.table.bytes());
  const std::string script =
      "import dbfread, sys\n"
      "t = dbfread.DBF(sys.argv[1], encoding='latin-1')\n"
      "print(' '.join('%s:%d' % (f.name, f.length) for f in t.fields))\n"
      "for r in t:\n"
      "    print('%s|%s|%s' % (r['NOTES'], r['QTY'], r['WHEN'] or ''))\n";
  const RunResult theirs = run(python, {"-c", script, path});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  const RunResult ours = dbfview({"-f", "tsv", path});
  ASSERT_EQ(ours.status, 0) << ours.err;
  // The same cells, dbfread's date as an ISO date.
  std::string expected = "NOTES:300 QTY:5 WHEN:8\n";
  for (size_t i = 1; i < lines(ours.out).size(); ++i) {
    std::string line = lines(ours.out)[i];
    for (char &c : line)
      if (c == '\t') c = '|';
    expected += line + "\n";
  }
  EXPECT_EQ(theirs.out, expected);
}

}  // namespace dbfview::test

namespace dbfview::test {
namespace {

// A character field longer than the filter's cell: its text comes whole,
// from the record's bytes; --cells filter shows the filter's cut cell.
TEST(WideFields, TextLongerThanTheFiltersCellComesWhole) {
  DbfBuilder t;
  t.field("BODY", 'C', 2000 - 7 * 256, 7).field("N", 'N', 3);
  const std::string body = pattern(1500) + "END";
  t.raw(padded(body, 2000) + "  7");
  t.raw(padded(std::string("short\0after a NUL", 17), 2000) + "  8");
  t.recordLength(1 + 2000 + 3);
  TempFolder dir;
  const std::string file = dir.write("t.dbf", t.bytes());
  RunResult r = dbfview({"-f", "tsv", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "BODY\tN\n" + body + "\t7\nshort\t8\n");
  RunResult f = dbfview({"-f", "tsv", "--cells", "filter", file});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_LT(lines(f.out)[1].size(), body.size());
}

}  // namespace
}  // namespace dbfview::test
