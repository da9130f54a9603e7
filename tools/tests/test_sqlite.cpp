// dbfview --format sqlite run as a user runs it, the database read back
// through SQLite: each column's declared type, each value's storage class
// (typeof()) and the values against dbfview's own JSON Lines of the same
// table, which jsonl_vs_dbfread checks against an independent reader; on
// the sample, the fixtures and the corpus, a hostile table and one of
// long numbers; then the refusal of an existing file, --append, the
// options that choose rows and columns, and standard input.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "block_file.h"
#include "dbfbuilder.h"
#include "files.h"
#include "identify.h"
#include "run.h"

namespace dbfview::test {
namespace {

namespace fs = std::filesystem;
using vwtest::DbfBuilder;
using vwtest::TempFolder;

const std::string kSample = std::string(SAMPLES_DIR) + "/staff.dbf";

RunResult dbfview(const std::vector<std::string> &args, const RunOptions &options = {}) {
  return run(DBFVIEW, args, options);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---- The database, read back ---------------------------------------------------

struct SqlValue {
  int type = SQLITE_NULL;  // the storage class, as typeof() names it
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob
};

struct SqlTable {
  bool found = false;
  std::vector<std::string> names, types;
  std::vector<std::vector<SqlValue>> rows;
};

SqlTable readTable(const std::string &path, const std::string &table) {
  SqlTable t;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return t;
  }
  auto text = [](sqlite3_stmt *s, int k) {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, k));
    return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, k))) : std::string();
  };
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1)", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) {
    t.names.push_back(text(s, 0));
    t.types.push_back(text(s, 1));
  }
  sqlite3_finalize(s);
  t.found = !t.names.empty();
  std::string quoted = "\"";
  for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  const std::string select = "SELECT * FROM " + quoted + "\" ORDER BY rowid";
  if (t.found && sqlite3_prepare_v2(db, select.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<SqlValue> row;
      for (int k = 0; k < sqlite3_column_count(s); ++k) {
        SqlValue v;
        v.type = sqlite3_column_type(s, k);
        if (v.type == SQLITE_INTEGER) v.integer = sqlite3_column_int64(s, k);
        if (v.type == SQLITE_FLOAT) v.real = sqlite3_column_double(s, k);
        if (v.type == SQLITE_TEXT) v.bytes = text(s, k);
        if (v.type == SQLITE_BLOB)
          v.bytes.assign(static_cast<const char *>(sqlite3_column_blob(s, k)), static_cast<size_t>(sqlite3_column_bytes(s, k)));
        row.push_back(std::move(v));
      }
      t.rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return t;
}

// ---- JSON Lines, as dbfview writes them --------------------------------------

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString } kind = kNull;
  bool truth = false;
  std::string text;  // a number's digits, a string's characters
};
using JsonRow = std::vector<std::pair<std::string, JsonValue>>;

void putUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One object of scalars: enough for what dbfview writes.
bool parseJsonRow(const std::string &line, JsonRow &row) {
  size_t at = 0;
  auto string = [&](std::string &out) {
    if (line[at++] != '"') return false;
    while (at < line.size() && line[at] != '"') {
      if (line[at] != '\\') {
        out += line[at++];
        continue;
      }
      const char e = line[at + 1];
      at += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': putUtf8(out, static_cast<unsigned>(std::stoul(line.substr(at, 4), nullptr, 16))); at += 4; break;
        default: out += e;
      }
    }
    return at++ < line.size();
  };
  if (line.empty() || line[at++] != '{') return false;
  while (at < line.size() && line[at] != '}') {
    if (line[at] == ',') ++at;
    std::pair<std::string, JsonValue> cell;
    if (!string(cell.first) || line[at++] != ':') return false;
    JsonValue &v = cell.second;
    if (line[at] == '"') {
      v.kind = JsonValue::kString;
      if (!string(v.text)) return false;
    } else {
      const size_t end = line.find_first_of(",}", at);
      v.text = line.substr(at, end - at);
      at = end;
      if (v.text == "true" || v.text == "false") v.kind = JsonValue::kBool, v.truth = v.text == "true";
      else if (v.text != "null") v.kind = JsonValue::kNumber;
    }
    row.push_back(std::move(cell));
  }
  return at + 1 == line.size();
}

// ---- The two compared ---------------------------------------------------------

// A JSON number and what SQLite holds for it: a whole number as the same
// integer, any other as the nearest double to its digits.
bool sameNumber(const std::string &digits, const SqlValue &v) {
  if (v.type == SQLITE_INTEGER) {
    std::string whole = digits.substr(0, digits.find('.'));
    if (whole.size() < digits.size() && digits.find_first_not_of('0', whole.size() + 1) != std::string::npos)
      return false;
    if (whole == "-0") whole = "0";
    return whole == std::to_string(v.integer);
  }
  if (v.type != SQLITE_FLOAT) return false;
  double d = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), d);
  return d == v.real;
}

// The storage classes a column of each declared type holds besides NULL.
bool classFits(const std::string &type, int storage) {
  if (type == "INTEGER") return storage == SQLITE_INTEGER;
  if (type == "NUMERIC") return storage == SQLITE_INTEGER || storage == SQLITE_FLOAT;
  if (type == "REAL") return storage == SQLITE_FLOAT;
  if (type == "TEXT") return storage == SQLITE_TEXT;
  if (type == "BLOB") return storage == SQLITE_BLOB;
  return false;
}

// The table loaded from a run with `args` holds what `-f jsonl` with the
// same args prints, cell for cell; binary cells, shown there by their
// placeholder "(OLE Field, 1234 bytes)", hold that many bytes.
void expectSameAsJsonl(const SqlTable &t, const std::string &jsonl, const std::string &what) {
  ASSERT_TRUE(t.found) << what;
  const std::vector<std::string> lines = test::lines(jsonl);
  ASSERT_EQ(t.rows.size(), lines.size()) << what;
  for (size_t r = 0; r < lines.size(); ++r) {
    JsonRow row;
    ASSERT_TRUE(parseJsonRow(lines[r], row)) << what << ": " << lines[r];
    ASSERT_EQ(row.size(), t.names.size()) << what << ": " << lines[r];
    for (size_t k = 0; k < row.size(); ++k) {
      const JsonValue &j = row[k].second;
      const SqlValue &v = t.rows[r][k];
      const std::string where = what + ": row " + std::to_string(r + 1) + ", " + t.names[k] + " " + t.types[k];
      if (r == 0) {
        EXPECT_EQ(t.names[k], row[k].first) << where;
      }
      // The filter's placeholder of binary data no memo file holds: no value.
      const bool noData = t.types[k] == "BLOB" && j.kind == JsonValue::kString && j.text.find(", ") == std::string::npos;
      if (j.kind == JsonValue::kNull || noData) {
        EXPECT_EQ(v.type, SQLITE_NULL) << where;
        continue;
      }
      EXPECT_TRUE(classFits(t.types[k], v.type)) << where << ": storage class " << v.type;
      switch (j.kind) {
        case JsonValue::kBool: EXPECT_TRUE(v.type == SQLITE_INTEGER && v.integer == j.truth) << where; break;
        case JsonValue::kNumber: EXPECT_TRUE(sameNumber(j.text, v)) << where << ": " << j.text; break;
        case JsonValue::kString:
          if (t.types[k] == "BLOB") {
            const size_t comma = j.text.rfind(", ");
            ASSERT_NE(comma, std::string::npos) << where << ": " << j.text;
            EXPECT_EQ(std::to_string(v.bytes.size()) + " bytes)", j.text.substr(comma + 2)) << where;
          } else {
            EXPECT_EQ(v.bytes, j.text) << where;
          }
          break;
        case JsonValue::kNull: break;
      }
    }
  }
}

// The declared type a field's column gets, from what --columns says of it.
std::string declaredFor(const std::string &type, int length, int decimals, const std::string &kind) {
  if (kind == "integer" || kind == "logical") return "INTEGER";
  if (kind == "decimal") return type == "N" && decimals == 0 && length <= 18 ? "INTEGER" : "NUMERIC";
  if (kind == "float") return "REAL";
  if (kind == "binary") return "BLOB";
  return "TEXT";  // text, memo text, date, datetime
}

// Loads `table` with `args` into a fresh database in `dir` and compares it
// with the JSON Lines of the same args; the loaded table.
SqlTable loadAndCompare(const TempFolder &dir, const std::vector<std::string> &args, const std::string &what,
                        const RunOptions &input = {}, const std::string &table = "t") {
  const std::string db = dir.path("load.db");
  fs::remove(db);
  RunResult load = dbfview(with({"-f", "sqlite", "-o", db, "--table", table}, args), input);
  EXPECT_EQ(load.status, 0) << what << ": " << load.err;
  RunResult jsonl = dbfview(with({"-f", "jsonl"}, args), input);
  EXPECT_EQ(jsonl.status, 0) << what << ": " << jsonl.err;
  SqlTable t = readTable(db, table);
  expectSameAsJsonl(t, jsonl.out, what);
  return t;
}

// A table of more rows than the writer keeps before it writes them: NAME
// and ID, then `long` fields of 250 characters (which end a batch by its
// bytes before its rows); record `repeated` (from 1) repeats the ID of
// the one before it.
std::string manyRows(const TempFolder &dir, size_t repeated = 0, size_t long_ = 0) {
  DbfBuilder b;
  b.field("NAME", 'C', 12).field("ID", 'N', 6);
  for (size_t k = 0; k < long_; ++k) b.field("TEXT" + std::to_string(k), 'C', 250);
  for (size_t i = 1; i <= 3000; ++i) {
    std::vector<std::string> values = {"name " + std::to_string(i), std::to_string(i == repeated ? i - 1 : i)};
    values.resize(2 + long_, std::to_string(i) + std::string(240, 'x'));
    b.record(values);
  }
  return dir.write(long_ > 0 ? "long.dbf" : "big.dbf", b.bytes());
}

// ---- Real tables --------------------------------------------------------------

TEST(Sqlite, TablesReadBackAsTheirJsonLines) {
  std::vector<std::string> tables = {kSample};
  for (const auto &e : fs::directory_iterator(FIXTURES_DIR))
    if (e.path().extension() == ".dbf") tables.push_back(e.path().string());
  const fs::path corpus = VS_DBS_CORPUS;
  if (fs::is_directory(corpus))
    for (const auto &e : fs::recursive_directory_iterator(corpus)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".dbf" || ext == ".DBF") tables.push_back(e.path().string());
    }
  TempFolder dir("dbfview-sqlite");
  tables.push_back(manyRows(dir));
  tables.push_back(manyRows(dir, 0, 5));
  size_t loaded = 0, cells = 0;
  for (const std::string &path : tables) {
    auto file = vwhost::FileBlock::open(path);
    ASSERT_TRUE(file) << file.error();
    auto id = vwhost::identify(**file);
    ASSERT_TRUE(id) << id.error();
    if (!id->ok()) continue;  // refused before any writer is made (test_dbfview)
    // Positions and deleted records too: every record, both added columns.
    const SqlTable t = loadAndCompare(dir, {"-p", "-d", path}, path);
    if (::testing::Test::HasFatalFailure()) return;
    ++loaded;
    cells += t.rows.size() * t.names.size();
    ASSERT_GE(t.types.size(), 2u) << path;
    EXPECT_EQ(t.types[0], "INTEGER") << path;  // _position
    EXPECT_EQ(t.types[1], "INTEGER") << path;  // _deleted
    RunResult columns = dbfview({"--columns", "-f", "tsv", path});
    const std::vector<std::string> fields = lines(columns.out);
    ASSERT_EQ(fields.size(), t.types.size() - 1) << path;  // a heading, no added columns
    for (size_t k = 1; k < fields.size(); ++k) {
      std::vector<std::string> f;
      for (size_t at = 0, tab; at <= fields[k].size(); at = tab + 1) {
        tab = fields[k].find('\t', at);
        if (tab == std::string::npos) tab = fields[k].size();
        f.push_back(fields[k].substr(at, tab - at));
      }
      ASSERT_EQ(f.size(), 5u) << path << ": " << fields[k];
      EXPECT_EQ(t.types[k + 1], declaredFor(f[1], std::stoi(f[2]), std::stoi(f[3]), f[4])) << path << ": " << fields[k];
    }
  }
  EXPECT_GE(loaded, 7u);  // the sample, the fixtures and the tables of many rows at least
  if (fs::is_directory(corpus)) {
    EXPECT_GT(loaded, 50u);
  }
  EXPECT_GT(cells, 0u);
}

// ---- Tables made here -----------------------------------------------------------

TEST(Sqlite, HostileTableLoadsWithNullsWhereBytesAreNoValue) {
  // Names a database would trip over, cells that hold no value of their
  // field's type, text with quotes, backslashes and tabs, and 255 columns.
  // A blank text is an empty cell: NULL, as in JSON Lines.
  DbfBuilder b;
  b.languageDriver(0x03);  // CP1252
  b.field("SELECT", 'C', 12).field("A\"B", 'C', 3).field("NA\xCFVE", 'C', 5).field("COUNT", 'N', 5);
  b.field("PRICE", 'N', 8, 2).field("DAY", 'D', 8).field("OK", 'L', 1).field("DUP", 'C', 2).field("dup", 'C', 2);
  const size_t named = b.fieldCount();
  for (size_t i = named; i < 255; ++i) b.field("F" + std::to_string(i), 'C', 1);
  std::vector<std::string> first = {"it's a\\b\tc", "\"x\"", "caf\xE9", "*****", "1,5", "20231345", "X", "a", "b"};
  first.resize(255);
  first.back() = "z";
  b.record(first);
  b.record({"'; DROP --", "", "", "12x", "  12.50", "ABCDEFGH", "?", "", ""});
  b.record({"", "y", "\xE9t\xE9", "  -42", "-0.05", "20240229", "t", "", ""});
  TempFolder dir("dbfview-sqlite");
  const std::string table = dir.write("hostile.dbf", b.bytes());
  const std::string db = dir.path("hostile.db");
  RunResult r = dbfview({"-f", "sqlite", "-o", db, table});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("COUNT: 2 cells hold no number and are given as null"), std::string::npos) << r.err;
  const SqlTable t = readTable(db, "hostile");
  ASSERT_EQ(t.names.size(), 255u);
  EXPECT_EQ(std::vector<std::string>(t.names.begin(), t.names.begin() + static_cast<long>(named)),
            (std::vector<std::string>{"SELECT", "A\"B", "NA\xC3\x8FVE", "COUNT", "PRICE", "DAY", "OK", "DUP", "dup_2"}));
  EXPECT_EQ(std::vector<std::string>(t.types.begin(), t.types.begin() + static_cast<long>(named)),
            (std::vector<std::string>{"TEXT", "TEXT", "TEXT", "INTEGER", "NUMERIC", "TEXT", "INTEGER", "TEXT", "TEXT"}));
  ASSERT_EQ(t.rows.size(), 3u);
  SqlValue null, text, integer, real;
  text.type = SQLITE_TEXT, integer.type = SQLITE_INTEGER, real.type = SQLITE_FLOAT;
  auto T = [&](std::string s) { SqlValue v = text; v.bytes = std::move(s); return v; };
  auto I = [&](int64_t n) { SqlValue v = integer; v.integer = n; return v; };
  auto R = [&](double d) { SqlValue v = real; v.real = d; return v; };
  const std::vector<std::vector<SqlValue>> expected = {
      {T("it's a\\b\tc"), T("\"x\""), T("caf\xC3\xA9"), null, null, null, null, T("a"), T("b")},
      {T("'; DROP --"), null, null, null, R(12.5), null, null, null, null},
      {null, T("y"), T("\xC3\xA9t\xC3\xA9"), I(-42), R(-0.05), T("2024-02-29"), I(1), null, null},
  };
  for (size_t r = 0; r < expected.size(); ++r)
    for (size_t k = 0; k < named; ++k) {
      const SqlValue &want = expected[r][k], &got = t.rows[r][k];
      EXPECT_EQ(got.type, want.type) << "row " << r + 1 << ", " << t.names[k];
      EXPECT_EQ(got.integer, want.integer) << "row " << r + 1 << ", " << t.names[k];
      EXPECT_EQ(got.real, want.real) << "row " << r + 1 << ", " << t.names[k];
      EXPECT_EQ(got.bytes, want.bytes) << "row " << r + 1 << ", " << t.names[k];
    }
  EXPECT_EQ(t.rows[0][254].bytes, "z");
}

TEST(Sqlite, LongNumbersAreNeverWrong) {
  // Whole numbers of up to 19 digits are exact integers; decimals of up to
  // 15 significant digits come back as their digits; longer ones are the
  // nearest double, and a note says so.
  DbfBuilder b;
  b.field("AMOUNT", 'N', 20, 4).field("WIDE", 'N', 20).field("N18", 'N', 18).field("RATIO", 'F', 20, 10);
  b.record({"12345678901234.5678", "9223372036854775807", "999999999999999999", "0.1234567890"});
  b.record({"0.1", "-9223372036854775808", "-99999999999999999", "-1.5"});
  b.record({"1000000.0000", "99999999999999999999", "0", "1e5"});
  b.record({"-123.4500", "00042", "7", ".5"});
  b.record({"-0.0000", "9223372036854775808", "1", "0"});
  TempFolder dir("dbfview-sqlite");
  const std::string table = dir.write("numbers.dbf", b.bytes());
  const std::string db = dir.path("numbers.db");
  RunResult r = dbfview({"-f", "sqlite", "-o", db, table});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("AMOUNT: 1 value has more than 15 significant digits"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("WIDE: 2 values have more than 15 significant digits"), std::string::npos) << r.err;
  const SqlTable t = readTable(db, "numbers");
  EXPECT_EQ(t.types, (std::vector<std::string>{"NUMERIC", "NUMERIC", "INTEGER", "REAL"}));
  ASSERT_EQ(t.rows.size(), 5u);
  struct Cell {
    size_t row, column;
    int type;
    int64_t integer;
    double real;
  } cells[] = {
      {0, 0, SQLITE_FLOAT, 0, 12345678901234.5678}, {0, 1, SQLITE_INTEGER, INT64_MAX, 0},
      {0, 2, SQLITE_INTEGER, 999999999999999999, 0}, {0, 3, SQLITE_FLOAT, 0, 0.1234567890},
      {1, 0, SQLITE_FLOAT, 0, 0.1}, {1, 1, SQLITE_INTEGER, INT64_MIN, 0},
      {1, 2, SQLITE_INTEGER, -99999999999999999, 0}, {1, 3, SQLITE_FLOAT, 0, -1.5},
      {2, 0, SQLITE_INTEGER, 1000000, 0}, {2, 1, SQLITE_FLOAT, 0, 1e20},
      {2, 2, SQLITE_INTEGER, 0, 0}, {2, 3, SQLITE_FLOAT, 0, 1e5},
      {3, 0, SQLITE_FLOAT, 0, -123.45}, {3, 1, SQLITE_INTEGER, 42, 0},
      {3, 2, SQLITE_INTEGER, 7, 0}, {3, 3, SQLITE_FLOAT, 0, 0.5},
      {4, 0, SQLITE_INTEGER, 0, 0}, {4, 1, SQLITE_FLOAT, 0, 9223372036854775808.0},
  };
  for (const Cell &c : cells) {
    const SqlValue &v = t.rows[c.row][c.column];
    EXPECT_EQ(v.type, c.type) << "row " << c.row + 1 << ", " << t.names[c.column];
    EXPECT_EQ(v.integer, c.integer) << "row " << c.row + 1 << ", " << t.names[c.column];
    EXPECT_EQ(v.real, c.real) << "row " << c.row + 1 << ", " << t.names[c.column];
  }
}

// ---- Options ----------------------------------------------------------------------

TEST(Sqlite, OptionsChooseRowsAndColumnsAsForJsonLines) {
  struct Case {
    std::vector<std::string> args;
    size_t rows;
    std::vector<std::string> names;
  } cases[] = {
      {{}, 5, {"NAME", "CITY", "SALARY", "HIRED", "ACTIVE", "NOTES"}},
      {{"--select", "city,NAME"}, 5, {"CITY", "NAME"}},
      {{"-S", "active,ACTIVE"}, 5, {"ACTIVE", "ACTIVE_2"}},
      {{"--deleted", "-S", "name"}, 6, {"_deleted", "NAME"}},
      {{"--skip", "1", "--limit", "2"}, 2, {"NAME", "CITY", "SALARY", "HIRED", "ACTIVE", "NOTES"}},
      {{"-p", "-d", "--skip", "4", "-S", "salary"}, 2, {"_position", "_deleted", "SALARY"}},
      {{"--limit", "0", "-S", "hired"}, 0, {"HIRED"}},
      {{"--jobs", "4"}, 5, {"NAME", "CITY", "SALARY", "HIRED", "ACTIVE", "NOTES"}},
      {{"--cells", "filter", "-S", "hired,active,notes"}, 5, {"HIRED", "ACTIVE", "NOTES"}},
  };
  TempFolder dir("dbfview-sqlite");
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    const SqlTable t = loadAndCompare(dir, with(c.args, {kSample}), what);
    EXPECT_EQ(t.rows.size(), c.rows) << what;
    EXPECT_EQ(t.names, c.names) << what;
  }
  // Standard input, named with --table: the same rows as its JSON Lines.
  RunOptions piped;
  piped.pipeFile = kSample;
  const SqlTable t = loadAndCompare(dir, {"-"}, "standard input", piped, "piped");
  EXPECT_EQ(t.rows.size(), 5u);
}

TEST(Sqlite, RefusesAnExistingFileAndAppendsOnlyToTheSameColumns) {
  TempFolder dir("dbfview-sqlite");
  const std::string db = dir.path("staff.db");
  const std::string notADatabase = dir.write("notes.db", std::string("not a database, but long enough to be read"));
  // Each step runs in turn on the same files; after it, the tables hold
  // these many rows (-1: no such table).
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string error;  // text standard error holds
    int staffRows, otherRows;
  } steps[] = {
      {{"-o", db}, 0, "", 5, -1},
      {{"-o", db}, 2, db + ": already exists; --append adds the table to it", 5, -1},
      {{"-o", db, "--append"}, 0, "", 10, -1},
      {{"-o", db, "--append", "-S", "name,city"}, 3,
       db + ": table \"staff\" already exists with other columns (6 there, 2 here)", 10, -1},
      {{"-o", db, "--append", "-S", "city,name,salary,hired,active,notes"}, 3,
       "column 1 is \"NAME\" TEXT there, \"CITY\" TEXT here", 10, -1},
      {{"-o", db, "--append", "-p", "-S", "name,city,salary,hired,active"}, 3,
       "column 1 is \"NAME\" TEXT there, \"_position\" INTEGER here", 10, -1},
      {{"-o", db, "--append", "--table", "other", "-S", "name"}, 0, "", 10, 5},
      {{"-o", db, "--append", "--table", "other", "-S", "name", "--limit", "1"}, 0, "", 10, 6},
      {{"-o", notADatabase, "--append"}, 2, notADatabase + ": file is not a database", 10, 6},
      {{"-o", dir.path("missing/x.db")}, 2, dir.path("missing/x.db.tmp") + ": cannot be made: ", 10, 6},
      // A run that stops after the writer was made leaves no file behind.
      {{"-o", dir.path("new.db"), "-S", "nosuch"}, 2, "--select: no column 'nosuch'", 10, 6},
  };
  for (const Step &s : steps) {
    std::string what;
    for (const std::string &a : s.args) what += a + " ";
    RunResult r = dbfview(with(with({"-f", "sqlite"}, s.args), {kSample}));
    EXPECT_EQ(r.status, s.status) << what << ": " << r.err;
    if (s.error.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_NE(r.err.find(s.error), std::string::npos) << what << ": " << r.err;
    }
    const SqlTable staff = readTable(db, "staff"), other = readTable(db, "other");
    EXPECT_EQ(staff.found ? static_cast<int>(staff.rows.size()) : -1, s.staffRows) << what;
    EXPECT_EQ(other.found ? static_cast<int>(other.rows.size()) : -1, s.otherRows) << what;
  }
  for (const char *left : {"staff.db.tmp", "staff.db-journal", "new.db", "new.db.tmp"})
    EXPECT_FALSE(fs::exists(dir.path(left))) << left;
  EXPECT_EQ(vwtest::readText(notADatabase), "not a database, but long enough to be read");
  // A missing file with --append is made, as without it.
  const std::string fresh = dir.path("fresh.db");
  EXPECT_EQ(dbfview({"-f", "sqlite", "--append", "-o", fresh, kSample}).status, 0);
  EXPECT_EQ(readTable(fresh, "staff").rows.size(), 5u);
}

TEST(Sqlite, AFailedInsertLeavesTheTableAsItWas) {
  // Tables made beforehand with the same columns and types, and a
  // constraint the rows break: in the last rows, and in rows written while
  // later ones are still being read.
  TempFolder dir("dbfview-sqlite");
  struct Case {
    std::string table, create, error;
  } cases[] = {
      {kSample,
       "CREATE TABLE staff (NAME TEXT, CITY TEXT, SALARY NUMERIC NOT NULL, HIRED TEXT, ACTIVE INTEGER, NOTES TEXT)",
       "cannot add rows 1 to 5: NOT NULL constraint failed: staff.SALARY"},
      {manyRows(dir, 1500), "CREATE TABLE big (NAME TEXT, ID INTEGER UNIQUE)",
       "cannot add rows 1025 to 2048: UNIQUE constraint failed: big.ID"},
  };
  for (const Case &c : cases) {
    const std::string db = dir.path("made.db");
    fs::remove(db);
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, c.create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
    RunResult r = dbfview({"-f", "sqlite", "--append", "-o", db, c.table});
    EXPECT_EQ(r.status, 3) << c.table << ": " << r.err;
    EXPECT_NE(r.err.find(db + ": " + c.error), std::string::npos) << r.err;
    const std::string name = c.create.substr(13, c.create.find(' ', 13) - 13);
    const SqlTable t = readTable(db, name);
    EXPECT_TRUE(t.found) << name;
    EXPECT_EQ(t.rows.size(), 0u) << name;
    EXPECT_FALSE(fs::exists(db + "-journal"));
  }
}

}  // namespace
}  // namespace dbfview::test
