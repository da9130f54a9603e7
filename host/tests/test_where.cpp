// Conditions parsed against a set of fields and asked of typed cells: the
// grammar, the typing of literals by their field, three-valued nulls, and
// the problems a user is shown with where they are.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "where.h"

namespace vwhost {
namespace {

// Sets only the name, type and kind; the other members of Field keep whatever a default Field has.
Field field(std::string name, char type, CellKind kind) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.kind = kind;
  return f;
}

// The order matters: kVisible, the keys of kRow and the field indices the tests expect are all
// positions in this list. A field added anywhere but at the end shifts them.
const std::vector<Field> kFields = {
    field("NAME", 'C', CellKind::kText),     field("AMOUNT", 'N', CellKind::kDecimal),
    field("ID", 'N', CellKind::kInteger),    field("HIRED", 'D', CellKind::kDate),
    field("ACTIVE", 'L', CellKind::kLogical), field("STAMP", 'T', CellKind::kDateTime),
    field("RATIO", 'F', CellKind::kFloat),   field("PIC", 'G', CellKind::kBinary),
    field("Größe", 'C', CellKind::kText),    field("_NullFlags", '0', CellKind::kNull),
};
// Index 9, _NullFlags, is left out on purpose: a condition naming it must fail as an unknown
// field, and the message that lists the fields must not show it.
const std::vector<size_t> kVisible = {0, 1, 2, 3, 4, 5, 6, 7, 8};

Cell text(std::string_view t) { return Cell::ofText(t); }
Cell number(CellKind k, std::string_view t) {
  Cell c;
  c.kind = k;
  c.text = t;
  return c;
}
// The text is a dummy, so a comparison that read it instead of the date member would fail the
// tests on HIRED.
Cell date(int y, int m, int d) {
  Cell c;
  c.kind = CellKind::kDate;
  c.date = {y, static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
  c.text = "date";
  return c;
}
Cell logical(bool v) {
  Cell c;
  c.kind = CellKind::kLogical;
  c.logical = v;
  c.text = v ? "true" : "false";
  return c;
}
// `second` counts from midnight: 13:45:00 is 13 * 3600 + 45 * 60 = 49500.
Cell stamp(int y, int m, int d, uint32_t second) {
  Cell c = date(y, m, d);
  c.kind = CellKind::kDateTime;
  c.second = second;
  return c;
}

// One record: a cell for each field, by its index in kFields.
using Record = std::map<size_t, Cell>;

// Each cell has the kind of its field in kFields. PIC holds an explicit null.
const Record kRow = {
    {0, text("Anna Müller")},        {1, number(CellKind::kDecimal, "1200.50")}, {2, number(CellKind::kInteger, "777777")},
    {3, date(2020, 1, 31)},          {4, logical(true)},                         {5, stamp(2021, 6, 1, 13 * 3600 + 45 * 60)},
    {6, number(CellKind::kFloat, "1.5e-3")}, {7, Cell::null()},                  {8, text("groß")},
};

// Parses the text and asks it of one record. The callback's k is a position in c.fields(), not in
// kFields, so it is mapped through c.fields() before the record is searched. A field with no entry
// reads as null, which is what makes an empty Record a row of nulls. A parse failure is recorded
// with its message, but does not stop the test.
bool matches(const std::string &text, const Record &row = kRow) {
  Condition c;
  Condition::Problem p;
  EXPECT_TRUE(Condition::parse(text, kFields, kVisible, &c, &p)) << text << ": " << p.message;
  return c.matches([&](size_t k) {
    const auto it = row.find(c.fields()[k]);
    return it == row.end() ? Cell::null() : it->second;
  });
}

// Literals take the type of the field they are compared with: 1.2005e3 is 1200.5, equal to the
// AMOUNT cell "1200.50", so `<` is false there and `>=` is true.
TEST(Where, TestsAreTypedByTheirField) {
  struct Case {
    const char *text;
    bool match;
  } cases[] = {
      {"id = 777777", true},
      {"ID = 777777.000", true},          // exact decimals: the same number
      {"id != 777777", false},
      {"amount > 1200.5", false},
      {"amount >= 1200.5", true},
      {"amount < 1.2005e3", false},
      {"amount < 1200.51", true},
      {"amount > -5", true},
      {"ratio = 0.0015", true},
      {"ratio < 0.002", true},
      {"hired = 2020-01-31", true},
      {"hired = '2020-01-31'", true},
      {"hired < 2020-02-01 and hired > 2019-12-31", true},
      {"stamp > 2021-06-01", true},       // a date alone is midnight
      {"stamp = 2021-06-01T13:45:00", true},
      {"active = true", true},
      {"active != TRUE", false},
      {"name = 'Anna Müller'", true},
      {"name = 'anna müller'", false},    // = is exact
      {"name ~ 'MÜLL'", true},            // ~ ignores case, beyond ASCII too
      {"name ~ 'x'", false},
      {"name < 'B'", true},
      {"\"größe\" ~ 'GROSS'", true},      // case folding: ß is ss
      {"pic is null", true},
      {"pic is not null", false},
      {"not id = 1 and (active = false or amount > 1000)", true},
      {"id = 1 or id = 2 or NAME ~ 'anna'", true},
      {"not (id = 777777)", false},
  };
  for (const Case &c : cases) EXPECT_EQ(matches(c.text), c.match) << c.text;
}

// Only a condition that comes out true matches; unknown does not, and its negation is still
// unknown. So `id = 1` and `not id = 1` both fail on a null ID, while unknown `or` true is true.
TEST(Where, NullIsUnknownToEveryComparison) {
  const Record empty;  // every cell null
  struct Case {
    const char *text;
    bool match;
  } cases[] = {
      {"id = 1", false},       {"id != 1", false},           {"not id = 1", false},
      {"id is null", true},    {"id is not null", false},    {"id = 1 or id is null", true},
      {"name ~ 'a'", false},   {"not (name = 'a' and id = 1)", false},
      {"active = false or hired is null", true},
  };
  for (const Case &c : cases) EXPECT_EQ(matches(c.text, empty), c.match) << c.text;
  // Short-circuit: a false left side decides without asking the right.
  Record row = kRow;
  // Replaces 777777, for which `id > 0` would hold, so the false result below comes from the
  // invalid cell.
  row[2] = Cell::invalidText("*****");  // an overflow is no number: null
  EXPECT_FALSE(matches("id > 0", row));
  EXPECT_TRUE(matches("id is null", row));
}

// `at` is a zero-based offset into the condition: in "hired > 2020-13-45" the literal starts at 8.
// When the text ends too soon it is the length, as 10 for "id = 5 and". `says` need only be part
// of the message.
TEST(Where, ProblemsSayWhatAndWhere) {
  struct Case {
    const char *text;
    size_t at;
    const char *says;
  } cases[] = {
      {"amout > 5", 0, "no field 'amout'; the fields are NAME, AMOUNT, ID, HIRED, ACTIVE, STAMP, RATIO, PIC, Größe"},
      {"hired > 2020-13-45", 8, "HIRED holds dates: '2020-13-45' is no date"},
      {"hired > 2023-02-29", 8, "is no date"},
      {"amount = 'x'", 9, "AMOUNT holds numbers: 'x' is not a number"},
      {"name = Anna", 7, "put 'Anna' in single quotes"},
      {"active > true", 7, "compare it with = or != only"},
      {"active = yes", 9, "compare it with true or false"},
      {"id ~ '7'", 3, "'~' (contains) is for text"},
      {"pic = 'x'", 0, "only 'is null' and 'is not null'"},
      {"id 5", 3, "a comparison (= != < <= > >= ~) or 'is null' was expected after ID, not '5'"},
      {"(id = 5", 0, "no ')' for the '(' here"},
      {"id = 5 id = 6", 7, "unexpected 'id' after a whole condition"},
      {"id = 5 and", 10, "a field name was expected, not the end"},
      {"name = 'open", 7, "no closing quote"},
      {"id is nul", 6, "'null' was expected after 'is'"},
      {"_nullflags is null", 0, "no field '_nullflags'"},
      {"", 0, "a field name was expected"},
  };
  for (const Case &c : cases) {
    Condition cond;
    Condition::Problem p;
    // Stops the test at a text that parses, since there would be no problem to examine.
    ASSERT_FALSE(Condition::parse(c.text, kFields, kVisible, &cond, &p)) << c.text;
    EXPECT_EQ(p.at, c.at) << c.text << ": " << p.message;
    EXPECT_NE(p.message.find(c.says), std::string::npos) << c.text << ": " << p.message;
  }
}

// A quote inside a literal is written twice. The second half checks that a field tested several
// times is fetched once.
TEST(Where, QuotesAndFieldsReadOnce) {
  Record row = kRow;
  row[0] = text("O'Brien");
  EXPECT_TRUE(matches("name = 'O''Brien'", row));
  Condition c;
  Condition::Problem p;
  ASSERT_TRUE(Condition::parse("id > 1 and id < 999999 and NAME ~ 'a' and id != 5", kFields, kVisible, &c, &p));
  // Fields stand in the order they are first named, ID (2) before NAME (0), without repeats.
  EXPECT_EQ(c.fields(), (std::vector<size_t>{2, 0}));
  std::vector<size_t> asked;
  EXPECT_TRUE(c.matches([&](size_t k) {
    asked.push_back(k);
    // at() throws for a field that kRow lacks, where matches() would give null.
    return kRow.at(c.fields()[k]);
  }));
  // The row passes all four tests, so none is skipped, yet ID, named three times, is asked for
  // once.
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1}));
}

// Some pairs differ by less than a double can hold: 99999999999999999999 and 1e20 round to the
// same double, yet must compare as -1.
TEST(Where, DecimalsCompareExactly) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {
      {"0", "-0", 0},           {"0.10", "0.1", 0},          {"-67.353300000000004", "-67.3533", -1},
      {"1e3", "1000", 0},       {"1.5e-3", "0.0015", 0},     {"99999999999999999999", "1e20", -1},
      {"-2", "-10", 1},         {"12.5", "12.49999999999999999999", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(compareDecimal(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and equal values must stay 0.
    EXPECT_EQ(compareDecimal(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace vwhost
