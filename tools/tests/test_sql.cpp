// --format sql in this process: the column type each field gets, the
// script's head and end, and the cells as COPY's text format reads them,
// the plain way and the typed way alike (a real server reads the script in
// the sql_into_postgresql test).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "field_types.h"
#include "output.h"
#include "rows.h"

namespace dbfview {
namespace {

using vwhost::Cell;
using vwhost::CellKind;

// A field as the row reader describes it, typed by the field-type table.
vwhost::Field field(const std::string &name, char type, uint8_t length, uint8_t decimals = 0) {
  vwhost::Field f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  f.info = &dbf::fieldType(type, length);
  f.kind = vwhost::cellKindOf(f.info->kind);
  f.numeric = f.info->numeric;
  return f;
}

OutColumn column(const vwhost::Field &f) { return {f.name, f.width, f.numeric, f.kind, &f}; }

// A writer into memory, its head already written.
struct Script {
  OutBuffer out{OutBuffer::kHold};
  std::unique_ptr<RowWriter> writer;
  size_t headEnd = 0;

  explicit Script(const std::vector<OutColumn> &columns, Target target = defaultTarget()) {
    auto made = makeWriter(Format::kSql, out, target);
    EXPECT_TRUE(made) << made.error();
    writer = std::move(*made);
    writer->header(columns);
    headEnd = out.held().size();
  }
  static Target defaultTarget() {
    Target t;
    t.table = "t";
    return t;
  }
  std::string head() const { return std::string(out.held().substr(0, headEnd)); }
  std::string rows() const { return std::string(out.held().substr(headEnd)); }
};

// ---- Types --------------------------------------------------------------------

TEST(Sql, ColumnTypeOfEachField) {
  struct Case {
    vwhost::Field f;
    const char *type;
    const char *asText;  // with --text-columns
  };
  const Case cases[] = {
      {field("C1", 'C', 10), "varchar(10)", "text"},
      {field("V1", 'V', 12), "varchar(12)", "text"},
      {field("M1", 'M', 10), "text", "text"},
      {field("N1", 'N', 9), "integer", nullptr},     // every 9-character number fits 32 bits
      {field("N2", 'N', 10), "bigint", nullptr},
      {field("N3", 'N', 18), "bigint", nullptr},
      {field("N4", 'N', 19), "numeric(19)", nullptr},  // beyond 64 bits
      {field("N5", 'N', 20), "numeric(20)", nullptr},
      {field("N6", 'N', 10, 2), "numeric(10,2)", nullptr},
      {field("N7", 'N', 2, 3), "numeric", nullptr},  // more decimals than digits: no bound
      {field("F1", 'F', 20, 5), "double precision", nullptr},
      {field("B1", 'B', 8), "double precision", nullptr},
      {field("O1", 'O', 8), "double precision", nullptr},
      {field("D1", 'D', 8), "date", nullptr},
      {field("L1", 'L', 1), "boolean", nullptr},
      {field("I1", 'I', 4), "integer", nullptr},
      {field("P1", '+', 4), "integer", nullptr},
      {field("Y1", 'Y', 8, 4), "numeric(19,4)", nullptr},
      {field("T1", 'T', 8), "timestamp", nullptr},
      {field("A1", '@', 8), "timestamp", nullptr},
      {field("G1", 'G', 10), "bytea", nullptr},
      {field("G2", 'P', 10), "bytea", nullptr},
      {field("G3", 'W', 10), "bytea", nullptr},
      {field("G4", 'B', 10), "bytea", nullptr},  // a memo pointer, not a double
      {field("Q1", 'Q', 6), "bytea", nullptr},
      {field("X1", 'I', 3), "varchar(3)", "text"},  // not 4 bytes: the filter's text
  };
  for (const bool textColumns : {false, true}) {
    std::vector<OutColumn> columns = {{"_position", 10, true, CellKind::kInteger},
                                      {"_deleted", 3, false, CellKind::kLogical}};
    for (const Case &c : cases) columns.push_back(column(c.f));
    Target target = Script::defaultTarget();
    target.textColumns = textColumns;
    Script s(columns, target);
    std::string want = "CREATE TABLE \"t\" (\n  \"_position\" bigint,\n  \"_deleted\" boolean";
    for (const Case &c : cases)
      want += std::string(",\n  \"") + c.f.name + "\" " + (textColumns && c.asText ? c.asText : c.type);
    want += "\n);\n";
    EXPECT_NE(s.head().find(want), std::string::npos) << s.head();
  }
}

// The filter's cells as they are (--cells filter) are text whatever the
// field: a date's MM/DD/YY is no date.
TEST(Sql, TextCellsOfOtherFieldsAreText) {
  vwhost::Field d = field("D", 'D', 8), g = field("G", 'G', 10);
  d.kind = g.kind = CellKind::kText;
  Script s({column(d), column(g)});
  EXPECT_NE(s.head().find("\"D\" text,\n  \"G\" text\n"), std::string::npos) << s.head();
}

// ---- The script's head and end --------------------------------------------------

TEST(Sql, HeadAndEnd) {
  const vwhost::Field a = field("order", 'C', 3), b = field("Gr\xC3\xB6\xC3\x9F" "e \"x\"", 'N', 3);
  const std::string created = "CREATE TABLE \"my \"\"t\"\"\" (\n  \"order\" varchar(3),\n"
                              "  \"Gr\xC3\xB6\xC3\x9F" "e \"\"x\"\"\" integer\n);\n";
  const std::string copy = "COPY \"my \"\"t\"\"\" (\"order\", \"Gr\xC3\xB6\xC3\x9F" "e \"\"x\"\"\") FROM stdin;\n";
  const std::string top = "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
                          "SET client_min_messages = warning;\nBEGIN;\n";
  struct Case {
    bool drop, create;
    std::string head;
  };
  const Case cases[] = {
      {true, true, top + "DROP TABLE IF EXISTS \"my \"\"t\"\"\";\n" + created + copy},
      {false, true, top + created + copy},
      {true, false, top + copy},  // appending: the table is kept
      {false, false, top + copy},
  };
  for (const Case &c : cases) {
    Target target;
    target.table = "my \"t\"";
    target.drop = c.drop;
    target.create = c.create;
    Script s({column(a), column(b)}, target);
    EXPECT_EQ(s.head(), c.head);
    s.writer->cell(0, Cell::ofText("x"));
    s.writer->cell(1, Cell::null());
    s.writer->endRow();
    EXPECT_EQ(s.writer->finish(), "");
    EXPECT_EQ(s.rows(), "x\t\\N\n\\.\nCOMMIT;\n");
  }
}

TEST(Sql, NamesAreMadeUniqueAndFitTheServersLength) {
  const std::string longName(70, 'n');
  const std::string cut63(63, 'n');
  const vwhost::Field a = field("A", 'C', 1), b = field("A", 'C', 1), c = field("A", 'C', 1);
  const vwhost::Field d = field(longName, 'C', 1), e = field(longName, 'C', 1);
  // A two-byte character across the 63rd byte is not cut in half.
  const vwhost::Field f = field(std::string(62, 'm') + "\xC3\xA9", 'C', 1);
  Target target = Script::defaultTarget();
  target.table = "bad \xFF byte \xED\xA0\x80";  // a byte and a surrogate that are not UTF-8
  Script s({column(a), column(b), column(c), column(d), column(e), column(f)}, target);
  const std::string want = "COPY \"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\" (\"A\", \"A_2\", \"A_3\", \"" + cut63 + "\", \"" +
                           std::string(61, 'n') + "_2\", \"" + std::string(62, 'm') + "\") FROM stdin;\n";
  EXPECT_NE(s.head().find(want), std::string::npos) << s.head();
}

// ---- Cells --------------------------------------------------------------------

Cell typed(CellKind kind, std::string_view text) {
  Cell c;
  c.kind = kind;
  c.text = text;
  return c;
}

// Each cell both ways: offered plain (as the row reader offers ASCII) and,
// when refused, typed; then typed alone.  Both must write the same.
TEST(Sql, CellsAsCopyReadsThem) {
  const vwhost::Field text = field("T", 'C', 20), memo = field("M", 'M', 10), small = field("S", 'C', 3);
  const vwhost::Field n9 = field("N9", 'N', 9), n20 = field("N20", 'N', 20), n52 = field("N52", 'N', 5, 2);
  const vwhost::Field f = field("F", 'F', 20, 3), d = field("D", 'D', 8), t = field("T", 'T', 8);
  const vwhost::Field l = field("L", 'L', 1), i = field("I", 'I', 4);
  const std::vector<OutColumn> columns = {column(text), column(memo), column(small), column(n9),
                                          column(n20),  column(n52),  column(f),     column(d),
                                          column(t),    column(l),    column(i)};
  struct Case {
    size_t column;
    CellKind kind;
    std::string text;
    std::string written;  // "\\N" for null
    int year = 2000;      // dates
    bool plain = true;    // the plain way takes it
  };
  const Case cases[] = {
      {0, CellKind::kText, "plain text", "plain text"},
      {0, CellKind::kText, "", ""},  // empty text is not null
      {0, CellKind::kText, "a\\b", "a\\\\b", 0, false},
      {0, CellKind::kText, "\\.", "\\\\.", 0, false},  // not COPY's end marker
      {0, CellKind::kText, "\\N", "\\\\N", 0, false},  // not null
      {0, CellKind::kText, "tab\there", "tab\\there", 0, false},
      {1, CellKind::kText, "CR\rLF\nboth\r\n", "CR\\rLF\\nboth\\r\\n", 0, false},
      {1, CellKind::kText, std::string("nul\0byte", 8), "nulbyte", 0, false},  // memo text may hold NUL
      {1, CellKind::kText, "it's \"q\" \x01\x7F", "it's \"q\" \x01\x7F", 0, false},
      {1, CellKind::kText, "caf\xC3\xA9", "caf\xC3\xA9", 0, false},
      {1, CellKind::kBinary, "(Binary Data, 5 bytes)", "(Binary Data, 5 bytes)"},  // a picture in a text memo
      {2, CellKind::kText, "abc", "abc"},
      {2, CellKind::kText, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9", 0, false},  // 3 characters
      {2, CellKind::kText, "abcd", "\\N", 0, false},  // more characters than varchar(3) holds
      {3, CellKind::kDecimal, "999999999", "999999999"},
      {3, CellKind::kDecimal, "-12", "-12"},
      {3, CellKind::kDecimal, "5.00", "5", 0, false},  // whole: its digits
      {3, CellKind::kDecimal, "1.5", "\\N", 0, false},
      {3, CellKind::kDecimal, "1e3", "1000", 0, false},
      {3, CellKind::kDecimal, "1e10", "\\N", 0, false},  // beyond 32 bits
      {3, CellKind::kDecimal, "1e-2", "\\N", 0, false},
      {4, CellKind::kDecimal, "99999999999999999999", "99999999999999999999"},
      {4, CellKind::kDecimal, "-0.5", "\\N", 0, false},
      {5, CellKind::kDecimal, "12.50", "12.50"},
      {5, CellKind::kDecimal, "-0.5", "-0.5"},
      {5, CellKind::kDecimal, "999", "999"},
      {5, CellKind::kDecimal, "1000", "\\N", 0, false},  // four whole digits in numeric(5,2)
      {5, CellKind::kDecimal, "1.234", "\\N", 0, false},  // would be rounded
      {5, CellKind::kDecimal, "1.230", "1.230", 0, false},  // rounding drops only a zero
      {5, CellKind::kDecimal, "1.5e2", "1.5e2", 0, false},
      {6, CellKind::kFloat, "1.5", "1.5"},
      {6, CellKind::kFloat, "1e+308", "1e+308", 0, false},
      {6, CellKind::kFloat, "5e-324", "5e-324", 0, false},  // subnormal: read
      {6, CellKind::kFloat, "1e400", "\\N", 0, false},
      {6, CellKind::kFloat, "-1e-400", "\\N", 0, false},
      {7, CellKind::kDate, "2024-02-29", "2024-02-29", 2024},
      {7, CellKind::kDate, "0000-01-01", "\\N", 0, false},  // no year 0 in PostgreSQL
      {8, CellKind::kDateTime, "2021-06-09T13:45:30", "2021-06-09T13:45:30", 2021},
      {8, CellKind::kDateTime, "10000-01-01T00:00:00", "\\N", 10000, false},
      {8, CellKind::kDateTime, "-0001-01-01T00:00:00", "\\N", -1, false},
      {9, CellKind::kLogical, "true", "t"},
      {9, CellKind::kLogical, "false", "f"},
      {10, CellKind::kInteger, "-2147483648", "-2147483648", 0, false},  // ten digits: checked the typed way
      {10, CellKind::kInteger, "7", "7"},
      {10, CellKind::kNull, "", "\\N", 0, false},
      {3, CellKind::kNull, "*****", "\\N", 0, false},  // stored text that is no value
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(columns[c.column].name + " \"" + c.text + "\"");
    Cell cell = typed(c.kind, c.text);
    cell.date.year = c.year;
    cell.logical = c.text == "true";
    cell.invalid = c.kind == CellKind::kNull && !c.text.empty();
    Script quick(columns), slow(columns);
    if (c.column > 0) {
      quick.writer->cell(0, Cell::null());
      slow.writer->cell(0, Cell::null());
    }
    // Plain text ends at its NUL: one with a NUL in it is not offered.
    const bool taken = c.text.find('\0') == std::string::npos && quick.writer->plainCell(c.column, c.text.c_str());
    if (!taken) quick.writer->cell(c.column, cell);
    slow.writer->cell(c.column, cell);
    const std::string lead = c.column > 0 ? "\\N\t" : "";
    EXPECT_EQ(slow.rows(), lead + c.written);
    EXPECT_EQ(quick.rows(), slow.rows());
    EXPECT_EQ(taken, c.plain);
  }
}

// Binary data as bytea's hex form, its backslash doubled for COPY; none
// held (no memo file) is null.
TEST(Sql, BinaryDataInHex) {
  const vwhost::Field g = field("G", 'G', 10);
  Script s({column(g)});
  Cell blob = typed(CellKind::kBinary, "(OLE Field, 4 bytes)");
  const std::string bytes("\x00\\\xff\n", 4);
  blob.bytes = bytes;
  blob.sizeKnown = true;
  blob.integer = 4;
  EXPECT_FALSE(s.writer->plainCell(0, "(OLE Field, 4 bytes)"));
  s.writer->cell(0, blob);
  s.writer->endRow();
  Cell empty = typed(CellKind::kBinary, "(OLE Field, 0 bytes)");
  empty.sizeKnown = true;
  s.writer->cell(0, empty);
  s.writer->endRow();
  Cell notHeld = typed(CellKind::kBinary, "(OLE Field, 9 bytes)");
  notHeld.sizeKnown = true;
  notHeld.integer = 9;
  s.writer->cell(0, notHeld);
  s.writer->endRow();
  s.writer->cell(0, Cell::ofText("(OLE Field)"));
  s.writer->endRow();
  const std::string big(5000, '\x5a');
  Cell large = typed(CellKind::kBinary, "(OLE Field, 5000 bytes)");
  large.bytes = big;
  s.writer->cell(0, large);
  s.writer->endRow();
  std::string hexBig;
  for (size_t k = 0; k < big.size(); ++k) hexBig += "5a";
  EXPECT_EQ(s.rows(), "\\\\x005cff0a\n\\\\x\n\\N\n\\N\n\\\\x" + hexBig + "\n");
}

// A --jobs worker's writer (made without a target) writes the same rows;
// its head is dropped.
TEST(Sql, WorkersWriteTheSameRows) {
  const vwhost::Field n = field("N", 'N', 5, 1), c = field("C", 'C', 4);
  const std::vector<OutColumn> columns = {column(n), column(c)};
  Script main(columns);
  OutBuffer out(OutBuffer::kHold);
  std::unique_ptr<RowWriter> worker = makeWriter(Format::kSql, out);
  ASSERT_NE(worker, nullptr);
  worker->header(columns);
  out.clear();
  for (RowWriter *w : {main.writer.get(), worker.get()}) {
    EXPECT_TRUE(w->plainCell(0, "12.5"));
    w->cell(1, Cell::ofText("a\tb"));
    w->endRow();
  }
  EXPECT_EQ(std::string(out.held()), main.rows());
  EXPECT_EQ(main.rows(), "12.5\ta\\tb\n");
}

}  // namespace
}  // namespace dbfview
