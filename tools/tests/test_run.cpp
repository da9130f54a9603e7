// dbfview's steps called in this process, as run() calls them: each gives
// back a value or the Stop that ends the run, and run() turns a Stop into
// its exit status without ending the process.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfview.h"
#include "files.h"

namespace dbfview {
namespace {

// Checks exit statuses by calling run() with whole argument lists, and checks the single steps by
// calling openTable(), selectFields() and outColumns() directly. The Steps fixture opens the
// sample table and then a row reader on it, and its tests pass field indexes from selectFields()
// to that reader. A failed step is examined through stop(), which carries the status, the message
// and the hint flag.
const std::string kSample = SAMPLES_DIR "/staff.dbf";

// run() with standard output and error sent nowhere: the status alone.
int runQuietly(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which is this function's own copy, so they stay
  // valid until it returns. The closing null pointer is left out of the count given to run().
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Text already buffered has to leave before the descriptors are switched, or it would go to
  // /dev/null with run()'s output.
  fflush(stdout);
  fflush(stderr);
  const int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  const int status = run(static_cast<int>(args.size()), argv.data());
  // This flush must come before the descriptors are restored, or what run() left in the buffers
  // would appear on the real output.
  fflush(stdout);
  fflush(stderr);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(null);
  close(out);
  close(err);
  return status;
}

TEST(Run, EachKindOfEndHasItsStatus) {
  vwtest::TempFolder dir;
  const std::string notTable = dir.write("notes.dbf", std::string(100, 'x'));
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"dbfview", "--filter", FILTER_LIBRARY, kSample}, kOk},
      {{"dbfview", "--help"}, kOk},
      {{"dbfview", "--filter", FILTER_LIBRARY, notTable}, kNotATable},
      {{"dbfview", "--filter", FILTER_LIBRARY, dir.path() + "/missing.dbf"}, kUsage},
      {{"dbfview", "--no-such-option", kSample}, kUsage},
      {{"dbfview", "--filter", FILTER_LIBRARY, "--select", "nosuch", kSample}, kUsage},
      {{"dbfview", "--filter", dir.path() + "/no-filter.so", kSample}, kUsage},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    EXPECT_EQ(runQuietly(c.args), c.status) << line;
  }
  // A second run in the same process starts from fresh options.
  EXPECT_EQ(runQuietly({"dbfview", "--filter", FILTER_LIBRARY, "-f", "csv", kSample}), kOk);
}

class Steps : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.file = kSample;
    auto table = openTable(o);
    ASSERT_TRUE(table);
    // The table moves into the fixture before the reader is opened, so the reader is given the
    // file that table_ holds for the whole test.
    table_ = std::move(*table);
    auto lib = vwhost::FilterLibrary::load(FILTER_LIBRARY);
    ASSERT_TRUE(lib) << lib.error();
    vwhost::RowReader::Options options;
    options.baseName = "staff.dbf";
    auto rows = vwhost::RowReader::open(*lib, *table_.file, table_.id, options);
    ASSERT_TRUE(rows) << rows.error();
    rows_ = std::move(*rows);
  }
  OpenTable table_;
  // Declared after table_, so it is destroyed first, while the file it was opened on is still
  // held.
  std::unique_ptr<vwhost::RowReader> rows_;
};

TEST_F(Steps, SelectMatchesNamesIgnoringCaseInTheOrderAsked) {
  auto chosen = selectFields({"city", "Name", "CITY"}, *rows_);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->size(), 3u);
  EXPECT_EQ(rows_->fields()[(*chosen)[0]].name, "CITY");
  EXPECT_EQ(rows_->fields()[(*chosen)[1]].name, "NAME");
  // A name asked for twice is kept twice: "city" and "CITY" give the same index, at places 0 and
  // 2.
  EXPECT_EQ((*chosen)[2], (*chosen)[0]);

  auto all = selectFields({}, *rows_);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, rows_->visibleFields());
}

TEST_F(Steps, AnUnknownNameIsAUsageStopThatListsTheColumns) {
  auto chosen = selectFields({"name", "salry"}, *rows_);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.stop().status, kUsage);
  EXPECT_TRUE(chosen.stop().hint);
  EXPECT_NE(chosen.stop().message.find("'salry'"), std::string::npos) << chosen.stop().message;
  EXPECT_NE(chosen.stop().message.find("NAME, CITY, SALARY"), std::string::npos) << chosen.stop().message;
}

TEST_F(Steps, OutColumnsCarryTheFieldBehindEachColumn) {
  RowPlan plan;
  plan.positions = true;
  auto chosen = selectFields({"salary", "hired"}, *rows_);
  ASSERT_TRUE(chosen);
  rows_->select(*chosen);
  // The position column comes first, so two selected fields make three columns and SALARY is at
  // index 1.
  const std::vector<OutColumn> columns = outColumns(plan, *rows_);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].field, nullptr);  // _position
  ASSERT_NE(columns[1].field, nullptr);
  EXPECT_EQ(columns[1].name, "SALARY");
  EXPECT_EQ(columns[1].field->type, 'N');
  EXPECT_EQ(columns[1].field->decimals, 2);
  EXPECT_TRUE(columns[1].numeric);
  EXPECT_EQ(columns[2].field->type, 'D');
}

TEST(OpenTableStep, ANonTableIsItsOwnStopAndForceReadsIt) {
  vwtest::TempFolder dir;
  Options o;
  o.file = dir.write("short.dbf", "abc");
  auto t = openTable(o);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.stop().status, kNotATable);
  EXPECT_NE(t.stop().message.find("--force"), std::string::npos);
  // Only the flag changes, so the same three-byte file is now accepted.
  o.force = true;
  EXPECT_TRUE(openTable(o));
}

}  // namespace
}  // namespace dbfview
