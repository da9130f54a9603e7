// A session drives the real filter, loaded with dlopen: columns, cells and
// record positions reach the sink; stops, resumption points and reads by
// position give the same rows as one uninterrupted read.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "dbfbuilder.h"
#include "session.h"

namespace vwhost {
namespace {

using vwtest::DbfBuilder;
using Row = std::vector<std::optional<std::string>>;

std::shared_ptr<const FilterLibrary> library() {
  static auto lib = FilterLibrary::load(VS_DBS_LIBRARY);
  EXPECT_TRUE(lib) << lib.error();
  return *lib;
}

// Collects everything; stops after every `stopEvery`-th record (0: never).
class RecordingSink : public Sink {
 public:
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::vector<uint32_t> positions;
  int ends = 0;
  int stopEvery = 0;
  std::function<void(uint32_t)> onRecord;

  void column(const Column &c) override { columns.push_back(c); }
  void cell(const char *text) override {
    current_.push_back(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
  }
  bool record(uint32_t position) override {
    rows.push_back(std::move(current_));
    current_.clear();
    positions.push_back(position);
    if (onRecord) onRecord(position);
    return stopEvery != 0 && rows.size() % stopEvery == 0;
  }
  void end() override { ++ends; }

 private:
  Row current_;
};

std::unique_ptr<Session> openSession(BlockFile &file, RecordingSink &sink, int32_t typeId = VW_TYPE_DBASE3) {
  auto s = Session::create(library(), file);
  EXPECT_TRUE(s) << s.error();
  (*s)->setSink(&sink);
  auto name = (*s)->open(typeId);
  EXPECT_TRUE(name) << name.error();
  EXPECT_TRUE((*s)->section());
  return std::move(*s);
}

std::vector<uint8_t> people() {
  DbfBuilder t;
  t.field("NAME", 'C', 8).field("AGE", 'N', 3).field("BORN", 'D', 8).field("OK", 'L', 1);
  t.record({"Ann", "42", "19800102", "T"}).deleted({"Bob", "7", "19990101", "F"});
  t.record({"Cy", "", "20000229", "?"}).record({"", "1", "        ", " "});
  return t.bytes();
}

TEST(Session, DeliversColumnsCellsAndPositions) {
  MemoryBlock file(people());
  RecordingSink sink;
  auto s = openSession(file, sink);
  ASSERT_EQ(sink.columns.size(), 4u);
  EXPECT_EQ(sink.columns[0].name, "NAME");
  EXPECT_EQ(sink.columns[1].numeric, true);
  EXPECT_EQ(sink.columns[3].displayWidth, 7);
  EXPECT_EQ(s->read(), ReadResult::kEnded);
  using O = std::optional<std::string>;
  const std::vector<Row> expected = {
      {O("Ann"), O("42"), O("01/02/80"), O("TRUE")},
      {O("Cy"), std::nullopt, O("02/29/00"), O("UNKNOWN")},
      {std::nullopt, O("1"), O("  /  /  "), O("FALSE")},
  };
  EXPECT_EQ(sink.rows, expected);
  const uint32_t header = 32 + 4 * 32 + 1, length = 1 + 8 + 3 + 8 + 1;
  EXPECT_EQ(sink.positions, (std::vector<uint32_t>{header + 1, header + 2 * length + 1, header + 3 * length + 1}));
  EXPECT_EQ(sink.ends, 1);
}

// The live record that follows, asked after section() and inside each
// record(): Bob (deleted) is stepped over, and once the records the stream
// covers are consumed none follows, at the end of the table and where a
// shorter count ends it.
TEST(Session, NextLiveNamesTheRecordThatFollows) {
  const uint32_t header = 32 + 4 * 32 + 1, length = 1 + 8 + 3 + 8 + 1;
  auto at = [&](uint32_t record) { return header + record * length + 1; };  // its first field byte
  struct Case {
    uint32_t count;
    std::vector<uint32_t> next;  // after section(), then after each record given
  } cases[] = {
      {4, {at(0), at(2), at(3), 0}},
      {3, {at(0), at(2), 0, 0}},
  };
  for (const Case &c : cases) {
    MemoryBlock file(people());
    RecordingSink sink;
    auto s = openSession(file, sink);
    std::vector<uint32_t> next = {s->nextLive(c.count)};
    sink.onRecord = [&](uint32_t) { next.push_back(s->nextLive(c.count)); };
    EXPECT_EQ(s->read(), ReadResult::kEnded);
    EXPECT_EQ(next, c.next) << "count " << c.count;
  }
}

TEST(Session, RefusesATypeTheFilterDoesNotRead) {
  MemoryBlock file(people());
  auto s = Session::create(library(), file);
  ASSERT_TRUE(s);
  auto name = (*s)->open(1203);
  ASSERT_FALSE(name);
  EXPECT_NE(name.error().find("does not read file type 1203"), std::string::npos);
  EXPECT_EQ(*(*s)->open(VW_TYPE_DBASE4), "DBase IV/V");
}

// Every stop is a point to resume from, on this instance or on another.
TEST(Session, StopsAndResumptionPointsGiveTheSameRows) {
  MemoryBlock file(people());
  RecordingSink whole;
  auto s = openSession(file, whole);
  s->read();

  for (int every : {1, 2}) {
    MemoryBlock f1(people()), f2(people());
    RecordingSink first, second;
    auto a = openSession(f1, first);
    auto b = openSession(f2, second);
    first.stopEvery = every;
    std::vector<SavePoint> points;
    while (a->read() == ReadResult::kStopped) points.push_back(a->takePoint());
    EXPECT_EQ(first.rows, whole.rows) << every;
    ASSERT_FALSE(points.empty());
    // Resume the first point on the other instance: the rest follows.
    ASSERT_TRUE(b->restorePoint(points.front()));
    EXPECT_EQ(b->read(), ReadResult::kEnded);
    std::vector<Row> rest(whole.rows.begin() + every, whole.rows.end());
    EXPECT_EQ(second.rows, rest) << every;
    EXPECT_EQ(second.ends, 1);
  }
}

TEST(Session, ReadsOneRecordByPosition) {
  MemoryBlock file(people());
  RecordingSink whole;
  auto s = openSession(file, whole);
  whole.stopEvery = 1;
  ASSERT_EQ(s->read(), ReadResult::kStopped);
  const SavePoint point = s->takePoint();
  const size_t before = whole.rows.size();
  ASSERT_TRUE(s->readRecord(whole.positions[0]));
  ASSERT_EQ(whole.rows.size(), before + 1);
  EXPECT_EQ(whole.rows.back(), whole.rows[0]);
  EXPECT_EQ(whole.positions.back(), whole.positions[0]);
  // Back to the point: the stream goes on with the second record.
  ASSERT_TRUE(s->restorePoint(point));
  whole.stopEvery = 0;
  EXPECT_EQ(s->read(), ReadResult::kEnded);
  EXPECT_EQ(whole.rows.size(), before + 1 + 2);
  EXPECT_EQ(whole.rows[before + 1][0], std::optional<std::string>("Cy"));
}

TEST(Session, RefusesReadingByPositionInsideARead) {
  MemoryBlock file(people());
  RecordingSink sink;
  auto s = openSession(file, sink);
  std::vector<std::string> errors;
  sink.onRecord = [&](uint32_t position) {
    Status st = s->readRecord(position);
    if (!st) errors.push_back(st.error());
  };
  s->read();
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(sink.rows.size(), 3u) << "no record was read inside the read";
}

// Over real files from other programs: stopping after every record and
// resuming from a point each time gives the uninterrupted rows.
TEST(Session, CorpusTablesReadTheSameInSteps) {
  const std::filesystem::path corpus = VS_DBS_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const char *path : {"ruby-dbf/dbase_83.dbf", "dbffile-js/PYACFL.DBF", "ruby-dbf/dbase_30.dbf"}) {
    auto f1 = FileBlock::open((corpus / path).string());
    auto f2 = FileBlock::open((corpus / path).string());
    ASSERT_TRUE(f1 && f2) << path;
    RecordingSink whole, steps;
    auto a = openSession(**f1, whole);
    a->read();
    auto b = openSession(**f2, steps);
    steps.stopEvery = 1;
    while (b->read() == ReadResult::kStopped) {
      SavePoint p = b->takePoint();
      ASSERT_TRUE(b->readRecord(steps.positions.front()));  // wanders off...
      steps.rows.pop_back();
      steps.positions.pop_back();
      ASSERT_TRUE(b->restorePoint(p));  // ...and comes back
    }
    EXPECT_EQ(steps.rows, whole.rows) << path;
    EXPECT_EQ(steps.positions, whole.positions) << path;
    EXPECT_GT(whole.rows.size(), 0u) << path;
  }
}

}  // namespace
}  // namespace vwhost
