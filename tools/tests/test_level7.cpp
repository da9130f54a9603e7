// dbfview on level 7 tables, as a user runs it: the hand-written fixtures
// (host/tests/fixtures/make_level7.py) in JSON Lines, the aligned table,
// --columns and --info, and a real level 7 table of the corpus whose text
// columns repeat what its O columns hold.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run.h"

namespace dbfview::test {
namespace {

namespace fs = std::filesystem;

RunResult dbfview(const std::vector<std::string> &args) { return run(DBFVIEW, args); }

const std::string kFixtures = std::string(SOURCE_DIR) + "/host/tests/fixtures/";

// The number a JSON Lines row gives `name`, or NaN.
double number(const std::string &row, const std::string &name) {
  std::smatch m;
  if (!std::regex_search(row, m, std::regex("\"" + name + "\":(-?[0-9][0-9.eE+-]*)"))) return std::nan("");
  return std::stod(m[1]);
}

TEST(Level7, FixturesInEveryShape) {
  const std::string types = kFixtures + "l7_types.dbf";
  RunResult jsonl = dbfview({"-f", "jsonl", types});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  EXPECT_EQ(jsonl.err, "");
  const std::vector<std::string> rows = lines(jsonl.out);
  ASSERT_EQ(rows.size(), 4u);  // the third record is deleted
  EXPECT_EQ(rows[0],
            "{\"ID\":1,\"A_NAME_LONGER_THAN_ELEVEN\":\"first\",\"COUNT\":0,\"PRICE\":43.65,"
            "\"STAMP\":\"2000-01-01T00:00:00\",\"OK\":true,\"BORN\":\"2024-02-29\",\"QTY\":12.50,\"NOTE\":\"First memo\"}");
  EXPECT_EQ(rows[1],
            "{\"ID\":2,\"A_NAME_LONGER_THAN_ELEVEN\":\"Caf\xc3\xa9\",\"COUNT\":-1,\"PRICE\":-199.99,"
            "\"STAMP\":\"2021-06-09T13:45:30\",\"OK\":false,\"BORN\":\"1900-01-01\",\"QTY\":-0.01,\"NOTE\":\"Two\\r\\nlines\"}");
  EXPECT_EQ(rows[2],
            "{\"ID\":4,\"A_NAME_LONGER_THAN_ELEVEN\":null,\"COUNT\":2147483647,\"PRICE\":0,\"STAMP\":null,\"OK\":null,"
            "\"BORN\":null,\"QTY\":null,\"NOTE\":null}");
  EXPECT_EQ(rows[3],
            "{\"ID\":5,\"A_NAME_LONGER_THAN_ELEVEN\":\"last\",\"COUNT\":-2147483648,\"PRICE\":-0.5,"
            "\"STAMP\":\"1970-01-01T00:00:00\",\"OK\":null,\"BORN\":\"1999-12-31\",\"QTY\":1000.00,\"NOTE\":\"" +
                std::string(700, 'x') + "\"}");

  RunResult table = dbfview({"-f", "table", types});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> shown = lines(table.out);
  ASSERT_EQ(shown.size(), 2u + 4u);
  EXPECT_EQ(shown[0].substr(0, 40), "         ID | A_NAME_LONGER_THAN_ELEVEN ");
  EXPECT_NE(shown[4].find("|  2147483647 |"), std::string::npos) << shown[4];
  EXPECT_NE(shown[5].find("| -2147483648 |              -0.5 | 1970-01-01T00:00:00 |"), std::string::npos) << shown[5];

  RunResult columns = dbfview({"--columns", "-f", "tsv", types});
  ASSERT_EQ(columns.status, 0) << columns.err;
  EXPECT_EQ(columns.out,
            "name\ttype\tlength\tdecimals\tkind\n"
            "ID\t+\t4\t0\tinteger\n"
            "A_NAME_LONGER_THAN_ELEVEN\tC\t12\t0\ttext\n"
            "COUNT\tI\t4\t0\tinteger\n"
            "PRICE\tO\t8\t0\tfloat\n"
            "STAMP\t@\t8\t0\tdatetime\n"
            "OK\tL\t1\t0\tlogical\n"
            "BORN\tD\t8\t0\tdate\n"
            "QTY\tN\t8\t2\tdecimal\n"
            "NOTE\tM\t10\t0\tmemo text\n");

  RunResult info = dbfview({"--info", types});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("table:            dBase level 7 with memo (version byte 0x8C)\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("text decoded as:  CP1252, language driver DBWINUS0\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  2  A_NAME_LONGER_THAN_ELEVEN  C          12         0  text\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  3  COUNT                      I           4         0  integer\n"), std::string::npos) << info.out;

  // Version 0x04, no memo file: a level 7 table all the same.
  RunResult plain = dbfview({"-f", "jsonl", kFixtures + "l7_plain.dbf"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "{\"CITY\":\"Oslo\",\"POP\":709000}\n{\"CITY\":\"Troms\xc3\xb8\",\"POP\":-77}\n");
  RunResult plainInfo = dbfview({"--info", kFixtures + "l7_plain.dbf"});
  EXPECT_NE(plainInfo.out.find("table:            dBase level 7 (version byte 0x04)\n"), std::string::npos) << plainInfo.out;
}

TEST(Level7, CorpusTableWhoseTextRepeatsItsDoubles) {
  // A test rig's table: each record's FullInfo_C states, rounded, what its
  // O columns hold: "Upk: -56.002 kV  T1: 983.306 ns  T2: 41.144 us
  // Beta': 12.66 %" for a voltage, "Ipk max: 3.036 kA  Ipk min: -79.653 A"
  // for a current; empty records hold zeros.
  const fs::path path = fs::path(VS_DBS_CORPUS) / "javadbf/bug102.dbf";
  if (!fs::exists(path)) GTEST_SKIP() << "no corpus table " << path;
  RunResult jsonl = dbfview({"-f", "jsonl", path.string()});
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  const std::vector<std::string> rows = lines(jsonl.out);
  ASSERT_EQ(rows.size(), 18u);
  const std::regex voltage("Upk: (-?[0-9.]+) kV  T1: ([0-9.]+) ns  T2: ([0-9.]+) us  Beta': ([0-9.]+) %");
  const std::regex current("Ipk max: (-?[0-9.]+) kA  Ipk min: (-?[0-9.]+) A");
  size_t voltages = 0, currents = 0, empty = 0;
  double lastNumber = 0;
  for (const std::string &row : rows) {
    SCOPED_TRACE(row.substr(0, 200));
    std::smatch m;
    auto near = [](double value, const std::string &text, double scale, double places) {
      return std::fabs(value * scale - std::stod(text)) <= 0.5 * std::pow(10.0, -places) + 1e-9;
    };
    if (std::regex_search(row, m, voltage)) {
      ++voltages;
      EXPECT_TRUE(near(number(row, "MaxPeakNoUnit"), m[1], 1e-3, 3)) << m[1];
      EXPECT_TRUE(near(number(row, "T1"), m[2], 1e9, 3)) << m[2];
      EXPECT_TRUE(near(number(row, "T2"), m[3], 1e6, 3)) << m[3];
      EXPECT_TRUE(near(number(row, "BetaDash"), m[4], 1, 2)) << m[4];
    } else if (std::regex_search(row, m, current)) {
      ++currents;
      EXPECT_TRUE(near(number(row, "MaxPeakNoUnit"), m[1], 1e-3, 3)) << m[1];
      EXPECT_TRUE(near(number(row, "MinPeakNoUnit"), m[2], 1, 3)) << m[2];
    } else {
      ++empty;
      for (const char *name : {"MaxPeakNoUnit", "T1", "T2", "BetaDash"}) EXPECT_EQ(number(row, name), 0) << name;
    }
    // Each record's number, one more than the last (or a few more: the
    // table's rows are a slice of a longer run).
    const double n = number(row, "DataNumber");
    EXPECT_EQ(n, std::floor(n));
    EXPECT_GT(n, lastNumber);
    lastNumber = n;
  }
  EXPECT_EQ(voltages, 6u);
  EXPECT_EQ(currents, 6u);
  EXPECT_EQ(empty, 6u);
}

}  // namespace
}  // namespace dbfview::test
