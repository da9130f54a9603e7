// Resumption points and records read by position, always checked against
// one uninterrupted stream of the same table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

std::vector<std::string> streamed(const Harness &h) {
  std::vector<std::string> out;
  for (const auto &e : h.events)
    if (e.kind == Event::kCell || e.kind == Event::kBreak) out.push_back(describe(e));
  return out;
}

std::vector<std::string> tail(const std::vector<std::string> &v, size_t from) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

// Calls VwStreamRead until it reports the end; false if it never does.
bool finish(Harness &h) {
  for (int i = 0; i < 100000; ++i)
    if (h.read() == 1) return true;
  return false;
}

struct TestTable {
  std::string name;
  DbfBuilder builder;
};

// Flags: 'L' live, 'D' deleted.
DbfBuilder smallTable(const std::string &flags) {
  DbfBuilder t;
  t.field("NAME", 'C', 8).field("QTY", 'N', 4).field("BORN", 'D', 8).field("OK", 'L', 1).field("NOTE", 'M', 10);
  for (size_t i = 0; i < flags.size(); ++i) {
    const std::vector<std::string> v{"n" + std::to_string(i), std::to_string(i * 7), "1990010" + std::to_string(i % 10),
                                     i % 2 ? "T" : "N", ""};
    if (flags[i] == 'D') {
      t.deleted(v);
    } else {
      t.record(v);
    }
  }
  return t;
}

// Records of 700 bytes: their flags and fields fall on every side of the
// reader's 2048-byte window.
DbfBuilder straddlingTable(const std::string &flags) {
  DbfBuilder t;
  t.field("A", 'C', 250).field("B", 'C', 249).field("C", 'N', 200);
  for (size_t i = 0; i < flags.size(); ++i) {
    const std::vector<std::string> v{"a" + std::to_string(i), std::string(249, static_cast<char>('a' + i % 26)),
                                     std::to_string(i)};
    if (flags[i] == 'D') {
      t.deleted(v);
    } else {
      t.record(v);
    }
  }
  return t;
}

std::vector<TestTable> tables() {
  return {
      {"small", smallTable("DLLDLLLD")},
      {"small all live", smallTable("LLLL")},
      {"straddling", straddlingTable("LLDLLLDDLLD")},
      {"straddling, deleted head", straddlingTable("DDLLDL")},
  };
}

const uint32_t kReadSizes[] = {0, 5, 1000};

}  // namespace

// Stop after every record k, take a point there, and come back to it: on the
// same instance (right away, after reading to the end, after reading records
// by position) and on a second instance with the same table opened.  Each
// time the rest of the stream is that of the uninterrupted run.
TEST(Resume, StopAndResumeAtEveryRecord) {
  for (const auto &table : tables()) {
    const std::vector<uint8_t> bytes = table.builder.bytes();
    for (uint32_t maxRead : kReadSizes) {
      Harness ref(bytes);
      ref.file.maxRead = maxRead;
      ref.readAll();
      const auto whole = streamed(ref);
      const auto positions = ref.breakPositions();
      ASSERT_EQ(ref.endBreaks(), 1u);

      for (size_t k = 0; k <= positions.size(); ++k) {
        SCOPED_TRACE(table.name + ", maxRead " + std::to_string(maxRead) + ", stop after record " + std::to_string(k));
        Harness h(bytes);
        h.file.maxRead = maxRead;
        size_t seen = 0;
        h.onBreak = [&](uint32_t) { return ++seen == k ? 1 : 0; };
        h.open();
        h.section();
        if (k > 0) {
          ASSERT_EQ(h.read(), 0);
        }
        const VwDbsSave point = h.takePoint();
        const size_t done = streamed(h).size();
        EXPECT_EQ(point.streamPos, point.nextRecordPos);
        if (k < positions.size()) {
          EXPECT_EQ(point.nextRecordPos, positions[k]);
        }
        const auto rest = tail(whole, done);

        // Right away: calling read again goes on.
        ASSERT_TRUE(finish(h));
        EXPECT_EQ(streamed(h), whole);

        // After the end has been reached.
        h.events.clear();
        ASSERT_EQ(h.restorePoint(point), 0);
        ASSERT_TRUE(finish(h));
        EXPECT_EQ(streamed(h), rest);

        // After reading records by position, which moves the reader and the count.
        h.events.clear();
        h.readRecord(positions.back());
        h.readRecord(positions.front());
        h.events.clear();
        ASSERT_EQ(h.restorePoint(point), 0);
        ASSERT_TRUE(finish(h));
        EXPECT_EQ(streamed(h), rest);

        // On a second instance.
        Harness other(bytes);
        other.file.maxRead = maxRead;
        other.open();
        other.section();
        other.events.clear();
        ASSERT_EQ(other.restorePoint(point), 0);
        ASSERT_TRUE(finish(other));
        EXPECT_EQ(streamed(other), rest);
      }
    }
  }
}

TEST(Resume, ReadByPositionGivesWhatTheStreamGave) {
  for (const auto &table : tables()) {
    for (uint32_t maxRead : kReadSizes) {
      SCOPED_TRACE(table.name + ", maxRead " + std::to_string(maxRead));
      Harness h(table.builder.bytes());
      h.file.maxRead = maxRead;
      const auto rows = h.readAll();
      const auto positions = h.breakPositions();
      ASSERT_EQ(rows.size(), positions.size());
      const uint32_t recordLength = table.builder.naturalRecordLength();

      // Backwards and then forwards, so that the reader moves both ways.
      std::vector<size_t> order;
      for (size_t i = positions.size(); i-- > 0;) order.push_back(i);
      for (size_t i = 0; i < positions.size(); ++i) order.push_back(i);
      for (size_t i : order) {
        SCOPED_TRACE("record at " + std::to_string(positions[i]));
        VwDbsSave before{}, after{};
        routines().getData(&before, h.proc);
        h.events.clear();
        h.readRecord(positions[i]);
        EXPECT_EQ(h.rows(), (std::vector<Row>{rows[i]}));
        EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{positions[i]}));
        EXPECT_EQ(h.endBreaks(), 0u);
        routines().getData(&after, h.proc);
        EXPECT_EQ(after.streamPos, before.streamPos);
        EXPECT_EQ(after.nextRecordPos, before.nextRecordPos);
        EXPECT_EQ(after.recordsDone, before.recordsDone + 1);
        EXPECT_EQ(VwCharTell(h.reader), positions[i] - 1 + recordLength);  // at the next record's flag
      }
    }
  }
}

// Reading by position converts each field as the last section through that
// reader found it: a table opened again in its place with the same layout
// but other types, and a second instance sectioned through the same reader,
// each get their own fields' conversions.
TEST(Resume, ReadByPositionFollowsTheSectionReadLast) {
  DbfBuilder text, typed;
  text.field("A", 'C', 8).field("B", 'C', 3);
  typed.field("A", 'D', 8).field("B", 'N', 3);
  text.record({"19991231", "  7"});
  typed.record({"19991231", "7"});
  Harness h(text.bytes());
  ASSERT_EQ(h.readAll(), (std::vector<Row>{{"19991231", "  7"}}));
  h.file.data = typed.bytes();
  ASSERT_EQ(h.open(), 0);
  ASSERT_EQ(h.section(), 0);
  h.events.clear();
  h.readRecord(typed.position(0));
  EXPECT_EQ(h.rows(), (std::vector<Row>{{"12/31/99", "7"}}));

  // Another instance through the same reader; then the first again.
  VwDbsProc *other = routines().allocProc();
  ASSERT_NE(other, nullptr);
  std::memcpy(other, h.proc, sizeof *other);  // its callbacks and user words
  h.file.data = text.bytes();
  VwOpenInfo info{};
  ASSERT_EQ(routines().streamOpen(h.reader, VW_TYPE_DBASE3, 0, &info, other), 0);
  ASSERT_EQ(routines().streamSection(h.reader, other), 0);
  h.file.data = typed.bytes();
  h.events.clear();
  h.readRecord(typed.position(0));
  EXPECT_EQ(h.rows(), (std::vector<Row>{{"12/31/99", "7"}}));
  routines().freeProc(other);
}

TEST(Resume, ReadByPositionIgnoresTheDeletionFlagAndKeepsTheAnswer) {
  DbfBuilder t = smallTable("LDL");
  Harness h(t.bytes());
  h.readAll();
  h.events.clear();
  h.onBreak = [](uint32_t) { return 1; };
  h.readRecord(t.position(1));
  EXPECT_EQ(h.rows(), (std::vector<Row>{{"n1", "7", "01/01/90", "TRUE", "(Memo File)"}}));
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(1)}));
  EXPECT_EQ(h.proc->stopRequested, 1);
  h.onBreak = [](uint32_t) { return 0; };
  h.readRecord(t.position(0));
  EXPECT_EQ(h.proc->stopRequested, 0);
}

TEST(Resume, PointRightAfterTheOpen) {
  DbfBuilder t = smallTable("LL");
  Harness h(t.bytes());
  h.open();
  VwDbsSave s{};
  routines().getData(&s, h.proc);
  EXPECT_EQ(s.streamPos, t.naturalHeaderLength());
  EXPECT_EQ(s.recordsDone, 0u);
}

TEST(Resume, SeekBeforeSetDataUsesTheOldPosition) {
  DbfBuilder t = straddlingTable("LLDLLL");
  Harness ref(t.bytes());
  ref.readAll();
  const auto whole = streamed(ref);

  Harness h(t.bytes());
  size_t seen = 0;
  h.onBreak = [&](uint32_t) {
    ++seen;
    return seen == 1 || seen == 3 ? 1 : 0;
  };
  h.open();
  h.section();
  ASSERT_EQ(h.read(), 0);
  const VwDbsSave a = h.takePoint();
  const size_t doneAtA = streamed(h).size();
  ASSERT_EQ(h.read(), 0);
  const VwDbsSave b = h.takePoint();
  ASSERT_NE(a.streamPos, b.streamPos);

  h.readRecord(t.position(0));  // the reader is now elsewhere
  ASSERT_EQ(routines().streamSeek(h.reader, h.proc), 0);
  EXPECT_EQ(VwCharTell(h.reader), b.streamPos);
  VwDbsSave copy = a;
  routines().setData(&copy, h.proc);
  EXPECT_EQ(VwCharTell(h.reader), b.streamPos);  // setting data moves nothing
  ASSERT_EQ(routines().streamSeek(h.reader, h.proc), 0);
  EXPECT_EQ(VwCharTell(h.reader), a.streamPos);
  h.events.clear();
  h.onBreak = nullptr;
  ASSERT_TRUE(finish(h));
  EXPECT_EQ(streamed(h), tail(whole, doneAtA));
}

TEST(Resume, GetDataSetDataRoundTripChangesNothing) {
  DbfBuilder t = smallTable("LDLL");
  Harness ref(t.bytes());
  ref.readAll();
  const auto whole = streamed(ref);

  Harness h(t.bytes());
  h.onBreak = [](uint32_t) { return 1; };
  h.open();
  h.section();
  ASSERT_EQ(h.read(), 0);
  routines().streamTell(h.reader, h.proc);
  // Fill the top bytes of the count as well, so that a copy of fewer than
  // 12 bytes would show.
  h.proc->recordsDone |= 0xABCD0000u;

  std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(h.proc), reinterpret_cast<uint8_t *>(h.proc) + sizeof *h.proc);
  uint8_t area[16];
  std::memset(area, 0xEE, sizeof area);
  EXPECT_EQ(routines().getData(area, h.proc), area);
  for (size_t i = 12; i < sizeof area; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i << " of the save area";
  EXPECT_EQ(std::memcmp(area, h.proc, 12), 0);
  EXPECT_EQ(routines().setData(area, h.proc), area);
  const std::vector<uint8_t> after(reinterpret_cast<uint8_t *>(h.proc),
                                   reinterpret_cast<uint8_t *>(h.proc) + sizeof *h.proc);
  EXPECT_EQ(before, after);

  h.proc->recordsDone &= 0xFFFFu;
  h.onBreak = nullptr;
  ASSERT_TRUE(finish(h));
  EXPECT_EQ(streamed(h), whole);
}

TEST(Resume, SeekThatTheHostCannotDo) {
  DbfBuilder t = straddlingTable("LLLLLLLL");
  Harness ref(t.bytes());
  ref.readAll();
  const auto whole = streamed(ref);
  const auto positions = ref.breakPositions();

  // Take a point far from where the reader will stand.
  Harness h(t.bytes());
  size_t seen = 0;
  h.onBreak = [&](uint32_t) { return ++seen == 6 ? 1 : 0; };
  h.open();
  h.section();
  ASSERT_EQ(h.read(), 0);
  const VwDbsSave point = h.takePoint();
  const size_t done = streamed(h).size();
  h.readRecord(positions[0]);
  const HostCall window = h.file.lastRead();
  ASSERT_FALSE(point.streamPos >= window.offset && point.streamPos < window.offset + window.count);

  h.file.failNth(kSeek, 1);
  h.file.clearCalls();
  EXPECT_EQ(h.restorePoint(point), -1);
  EXPECT_EQ(h.file.count(kSeek), 1u);
  EXPECT_EQ(VwCharTell(h.reader), point.streamPos);
  // The reader asks for the position again before it reads.
  h.events.clear();
  h.onBreak = nullptr;
  ASSERT_TRUE(finish(h));
  EXPECT_EQ(streamed(h), tail(whole, done));
}

TEST(Resume, SeekInsideTheWindowCostsNoHostCall) {
  DbfBuilder t = smallTable("LLLLL");
  Harness h(t.bytes());
  h.open();
  h.section();
  const VwDbsSave start = h.takePoint();
  h.onBreak = [](uint32_t) { return 1; };
  ASSERT_EQ(h.read(), 0);
  ASSERT_EQ(h.read(), 0);
  const HostCall window = h.file.lastRead();  // no seek below asks the host, so it stays
  for (uint32_t target : {t.position(4), start.streamPos, t.position(1) + 3, uint32_t{40}}) {
    SCOPED_TRACE("to " + std::to_string(target));
    ASSERT_TRUE(target >= window.offset && target < window.offset + window.count);
    VwDbsSave s = start;
    s.streamPos = target;
    h.file.clearCalls();
    EXPECT_EQ(h.restorePoint(s), 0);
    EXPECT_TRUE(h.file.calls.empty()) << describe(h.file.calls.front());
    EXPECT_EQ(VwCharTell(h.reader), target);
  }
}

// A point taken past record 65,535 holds the whole count: a second instance
// goes on from there to the end.
TEST(Resume, PastTheSixteenBitCount) {
  constexpr uint32_t kRecords = 70000, kStopAt = 66000;
  DbfBuilder t;
  t.field("N", 'N', 6);
  for (uint32_t i = 0; i < kRecords; ++i) t.record({std::to_string(i)});
  const auto bytes = t.bytes();

  Harness h(bytes);
  h.onBreak = [&](uint32_t position) { return position == t.position(kStopAt) ? 1 : 0; };
  h.open();
  h.section();
  ASSERT_EQ(h.read(), 0);
  const VwDbsSave point = h.takePoint();
  EXPECT_EQ(point.recordsDone, kStopAt + 1);
  EXPECT_EQ(point.nextRecordPos, t.position(kStopAt + 1));

  Harness other(bytes);
  other.open();
  other.section();
  other.events.clear();
  ASSERT_EQ(other.restorePoint(point), 0);
  size_t breaks = 0;
  other.onBreak = [&](uint32_t) { return ++breaks > kRecords ? 1 : 0; };  // a runaway stream stops, and fails
  ASSERT_EQ(other.read(), 1);
  const auto rows = other.rows();
  const auto positions = other.breakPositions();
  ASSERT_EQ(rows.size(), kRecords - kStopAt - 1);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i], (Row{std::to_string(kStopAt + 1 + i)})) << "record " << i;
    ASSERT_EQ(positions[i], t.position(kStopAt + 1 + i)) << "record " << i;
  }
  EXPECT_EQ(other.endBreaks(), 1u);
}
