// Text that could drive or deceive a terminal, run through dbfview as a
// user runs it: the table format shows C1 controls, bidirectional and tag
// characters as escapes and keeps its columns aligned; CSV and JSON Lines
// keep those characters; and every format gives valid UTF-8 whatever
// ill-formed bytes a UTF-8 table holds.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "files.h"
#include "run.h"

namespace dbfview::test {
namespace {

using vwtest::DbfBuilder;
using vwtest::TempFolder;

RunResult dbfview(const std::vector<std::string> &args) { return run(DBFVIEW, args, {}); }

bool validUtf8(std::string_view s) {
  const auto *p = reinterpret_cast<const uint8_t *>(s.data());
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// A UTF-8 table whose names and cells hold C1 controls, bidirectional and
// tag characters, wide characters and ill-formed sequences.
std::vector<uint8_t> hostileTable() {
  DbfBuilder t;
  t.field("N\xC2\x9B", 'C', 16).field("B\xE2\x80\xAE", 'C', 18);
  t.record({"x\xF4\x90\x80\x80y", "ab"});                          // past U+10FFFF
  t.record({"\xE2\x80\xAE" "evil", "\xF0\x9F\x9A\x80!"});          // RLO; a rocket, wide
  t.record({"\xC2\x9B" "31m", "\xE4\xB8\xAD\xEF\xB8\x8F"});        // CSI; 中 and VS16
  t.record({"\xF3\xA0\x81\x81", "\xC0\x80"});                      // a tag; overlong NUL
  t.record({"\xED\xA0\x80", "\xE2\x81\xA6x\xE2\x81\xA9"});          // a surrogate; an isolate
  t.record({"\xF8\x88\x80\x80\x80", "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F"});  // 5 bytes; ALM, LRM, RLM
  return t.bytes();
}

TEST(TerminalText, TableShowsControlsAsEscapesAndStaysAligned) {
  TempFolder s("dbfview-text");
  const std::vector<uint8_t> bytes = hostileTable();
  const std::string withCpg = s.write("t.dbf", bytes);
  s.write("t.cpg", std::string("UTF-8"));
  const std::string named = s.write("u.dbf", bytes);
  const std::string expected =
      "N\\u009B          | B\\u202E\n"
      "-----------------+-------------------\n"
      "x" + kBad + kBad + kBad + kBad + "y           | ab\n"
      "\\u202Eevil       | \xF0\x9F\x9A\x80!\n"
      "\\u009B31m        | \xE4\xB8\xAD\xEF\xB8\x8F\n"
      "\\U000E0041       | " + kBad + kBad + "\n" +
      kBad + kBad + kBad + "              | \\u2066x\\u2069\n" +
      kBad + kBad + kBad + kBad + kBad + "            | \\u061C\\u200E\\u200F\n";
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-f", "table", withCpg},
                                               {"-f", "table", "--encoding", "UTF-8", named},
                                               {"-f", "table", "--jobs", "2", withCpg}}) {
    const RunResult r = dbfview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << args.back();
    EXPECT_TRUE(validUtf8(r.out));
  }
  // --columns in the table format shows the names the same way.
  const RunResult columns = dbfview({"--columns", "-f", "table", withCpg});
  EXPECT_EQ(columns.status, 0) << columns.err;
  EXPECT_NE(columns.out.find("N\\u009B "), std::string::npos) << columns.out;
  EXPECT_NE(columns.out.find("B\\u202E "), std::string::npos) << columns.out;
  EXPECT_EQ(columns.out.find("\xC2\x9B"), std::string::npos) << columns.out;
  EXPECT_EQ(columns.out.find("\xE2\x80\xAE"), std::string::npos) << columns.out;
}

TEST(TerminalText, DataFormatsKeepTheCharactersAndGiveValidUtf8) {
  TempFolder s("dbfview-text");
  const std::string path = s.write("t.dbf", hostileTable());
  s.write("t.cpg", std::string("UTF-8"));
  const std::string csv = std::string("N\xC2\x9B,B\xE2\x80\xAE\r\n") +
                          "x" + kBad + kBad + kBad + kBad + "y,ab\r\n"
                          "\xE2\x80\xAE" "evil,\xF0\x9F\x9A\x80!\r\n"
                          "\xC2\x9B" "31m,\xE4\xB8\xAD\xEF\xB8\x8F\r\n"
                          "\xF3\xA0\x81\x81," + kBad + kBad + "\r\n" +
                          kBad + kBad + kBad + ",\xE2\x81\xA6x\xE2\x81\xA9\r\n" +
                          kBad + kBad + kBad + kBad + kBad + ",\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\r\n";
  const std::string jsonl = std::string("{\"N\xC2\x9B\":\"x") + kBad + kBad + kBad + kBad +
                            "y\",\"B\xE2\x80\xAE\":\"ab\"}\n";
  for (const char *jobs : {"1", "3"}) {
    const RunResult c = dbfview({"-f", "csv", "--jobs", jobs, path});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, csv);
    EXPECT_TRUE(validUtf8(c.out));
    const RunResult j = dbfview({"-f", "jsonl", "--jobs", jobs, path});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_TRUE(validUtf8(j.out));
    EXPECT_EQ(j.out.substr(0, j.out.find('\n') + 1), jsonl);
    EXPECT_EQ(j.out.find('\\'), std::string::npos) << "nothing here needs a JSON escape: " << j.out;
    const RunResult t = dbfview({"-f", "tsv", "--jobs", jobs, path});
    EXPECT_TRUE(validUtf8(t.out));
  }
}

// A code page that gives bytes 0x80 to 0x9F as the C1 controls.
TEST(TerminalText, C1FromASingleByteCodePage) {
  TempFolder s("dbfview-text");
  DbfBuilder t;
  t.field("L\x9B", 'C', 24).record({"a\x9B\x9D\x9C" "b"}).record({"\xB1"});
  const std::string path = s.write("t.dbf", t.bytes());
  s.write("t.cpg", std::string("8859_2"));
  const RunResult table = dbfview({"-f", "table", path});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "L\\u009B\n"
            "------------------------\n"
            "a\\u009B\\u009D\\u009Cb\n"
            "\xC4\x85\n");
  const RunResult csv = dbfview({"-f", "csv", "--lf", path});
  EXPECT_EQ(csv.out, "L\xC2\x9B\na\xC2\x9B\xC2\x9D\xC2\x9C" "b\n\xC4\x85\n");
}

}  // namespace
}  // namespace dbfview::test
