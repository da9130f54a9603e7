// Host faults walked to every call site: each host call of a whole stream
// (open, section start, a stopped and resumed pass) fails in turn, one per
// run, until a run injects nothing.  After each run: everything returned,
// the stream ended, what came before the fault is what an uninterrupted
// run gives, the fault changed only what the reader's contract lets it
// change, and once the host answers again the same instance streams the
// table as before.
//
// What one failed call may change is the reader's contract, stated in
// io/vwchar.h (and for a host in common/vsdbs.h); these runs check it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "files.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

// ---- Fixtures ----------------------------------------------------------------

std::vector<uint8_t> smallTable() {  // every kind of cell, deleted records at the head, middle and end
  DbfBuilder t;
  t.field("NAME", 'C', 8).field("QTY", 'N', 5).field("BORN", 'D', 8).field("OK", 'L', 1).field("NOTE", 'M', 10);
  t.deleted({"gone"}).record({"Ann", "12.5", "19951012", "T"}).record({"Bob", "7", "20000101", "n"});
  t.deleted({"x"}).record({"Cy", "", "", "?"}).record({"Di", "3", "19991231", "Y"}).deleted({"z"});
  return t.bytes();
}

// 37-byte records over several 2048-byte windows; with deleted records
// every few records when `withDeleted`.
std::vector<uint8_t> windowTable(bool withDeleted) {
  DbfBuilder t;
  t.field("ID", 'N', 5).field("TEXT", 'C', 31);
  for (int i = 0; i < 150; ++i) {
    const std::vector<std::string> row{std::to_string(i), "row " + std::to_string(i)};
    if (withDeleted && i % 11 == 4) {
      t.deleted(row);
    } else {
      t.record(row);
    }
  }
  return t.bytes();
}

// A C field of 1500 bytes (its high length byte in the decimal count), so
// that a record spans windows and its cell is taken across refills; a
// deleted record in the middle.
std::vector<uint8_t> wideFieldTable() {
  DbfBuilder t;
  t.field("ID", 'N', 3).field("TEXT", 'C', 1500 & 0xFF, 1500 >> 8);
  for (int i = 0; i < 4; ++i) {
    std::string text = "row " + std::to_string(i) + std::string(static_cast<size_t>(600 * i), 'x');
    text.resize(1500, ' ');
    t.raw("  " + std::to_string(i) + text, i == 2);
  }
  t.recordLength(1 + 3 + 1500);
  return t.bytes();
}

std::vector<uint8_t> corpusTable(const char *relative) { return readBytes(std::string(VS_DBS_CORPUS) + "/" + relative); }

// Records whose flag lies inside the file: no stream may deliver more.
size_t flagsPresent(const std::vector<uint8_t> &b) {
  const size_t hl = b[8] + 256u * b[9], rl = b[10] + 256u * b[11];
  return rl == 0 || b.size() <= hl ? 0 : (b.size() - hl + rl - 1) / rl;
}

// ---- One whole stream ----------------------------------------------------------

struct Outcome {
  std::vector<Row> rows;
  std::vector<uint32_t> positions;
  std::vector<size_t> callsAtBreak;  // host calls made before each record break
  std::vector<VwDbsSave> points;     // after the section start and after every stop
  std::vector<size_t> rowsAtPoint;   // rows delivered when each point was taken
  size_t callsAfterSection = 0;
  bool ended = false;
  bool overran = false;
};

// Open, section start, then VwStreamRead with a stop after every third
// record and a point taken at every stop, to the end.  A host that has seen
// more records than the file holds stops asking.  A host that `moves` reads
// the file itself between calls and leaves it at its start.
Outcome stream(Harness &h, size_t limit, bool moves = false) {
  Outcome o;
  size_t breaks = 0;
  h.onBreak = [&](uint32_t) -> int32_t {
    o.callsAtBreak.push_back(h.file.calls.size());
    if (++breaks > limit) {
      o.overran = true;
      return 1;
    }
    return breaks % 3 == 0 ? 1 : 0;
  };
  EXPECT_EQ(h.open(), 0);
  EXPECT_EQ(h.section(), 0);
  o.callsAfterSection = h.file.calls.size();
  o.points.push_back(h.takePoint());
  o.rowsAtPoint.push_back(0);
  for (size_t calls = 0; calls <= limit + 1 && !o.overran; ++calls) {
    if (moves) h.file.position = 0;
    if (h.read() == 1) {
      o.ended = true;
      break;
    }
    o.points.push_back(h.takePoint());
    o.rowsAtPoint.push_back(breaks);
  }
  h.onBreak = nullptr;
  o.rows = h.rows();
  o.positions = h.breakPositions();
  return o;
}

// Rows and record positions of the events from `from` on.
std::vector<Row> rowsSince(const Harness &h, size_t from, std::vector<uint32_t> *positions) {
  std::vector<Row> out;
  Row current;
  for (size_t i = from; i < h.events.size(); ++i) {
    const Event &e = h.events[i];
    if (e.kind == Event::kCell) current.push_back(e.text);
    if (e.kind == Event::kBreak && e.a == VW_BREAK_RECORD) {
      out.push_back(std::move(current));
      current.clear();
      if (positions != nullptr) positions->push_back(e.b);
    }
  }
  return out;
}

// Restores a point and reads to the end without stopping.
std::vector<Row> resumeFrom(Harness &h, const VwDbsSave &point, size_t limit, std::vector<uint32_t> *positions) {
  const size_t from = h.events.size();
  h.restorePoint(point);
  for (size_t calls = 0; calls <= limit + 1 && h.read() != 1; ++calls) {
  }
  return rowsSince(h, from, positions);
}

// The table with one byte 255 put in at `at`: what sequential reading sees
// when the read at `at` fails once.
std::vector<uint8_t> withByteInserted(std::vector<uint8_t> b, size_t at) {
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 0xFF);
  return b;
}

enum class Site { kRefillTell, kRefillSeek, kReposition, kSizeProbe, kRead };

// What the k-th call (0-based) of a clean run was, from the calls around it.
Site siteOf(const std::vector<HostCall> &calls, size_t k) {
  const HostCall &c = calls[k];
  const HostCall *next = k + 1 < calls.size() ? &calls[k + 1] : nullptr;
  switch (c.slot) {
    case kRead: return Site::kRead;
    case kTell: return k > 0 && calls[k - 1].slot == kSeek && calls[k - 1].origin == VW_SEEK_END ? Site::kSizeProbe : Site::kRefillTell;
    case kSeek:
      if (c.origin == VW_SEEK_END) return Site::kSizeProbe;
      return next != nullptr && next->slot == kRead ? Site::kRefillSeek : Site::kReposition;
    default: ADD_FAILURE() << "the reader called slot " << c.slot; return Site::kRead;
  }
}

const char *nameOf(Site s) {
  switch (s) {
    case Site::kRefillTell: return "refill tell";
    case Site::kRefillSeek: return "refill seek";
    case Site::kReposition: return "seek";
    case Site::kSizeProbe: return "size probe";
    case Site::kRead: return "read";
  }
  return "?";
}

struct Case {
  const char *name;
  std::vector<uint8_t> bytes;
  uint32_t maxRead;    // 0: whole windows
  bool moves = false;  // the host moves the file between calls
  // No deleted record: the records are read without a seek, so a failed
  // read shifts every later byte by one (see kRead below).
  bool noSeeks = false;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (uint32_t maxRead : {0u, 100u}) {
    out.push_back({"small table", smallTable(), maxRead});
    out.push_back({"records over several windows", windowTable(false), maxRead, false, true});
    out.push_back({"deleted records over several windows", windowTable(true), maxRead});
  }
  out.push_back({"records over several windows, file moved between calls", windowTable(false), 0, true});
  out.push_back({"a C field of 1500 bytes", wideFieldTable(), 0});
  out.push_back({"a C field of 1500 bytes, short reads", wideFieldTable(), 100});
  auto real = corpusTable("dbfdatareader/dbase_03.dbf");
  if (!real.empty()) out.push_back({"corpus dbase_03.dbf", real, 0});
  return out;
}

}  // namespace

TEST(HostFaults, EveryCallOfAStreamFailsInTurn) {
  std::set<Site> seen;
  for (const Case &tc : cases()) {
    const size_t limit = flagsPresent(tc.bytes);
    Harness clean(tc.bytes);
    clean.file.maxRead = tc.maxRead;
    const Outcome want = stream(clean, limit, tc.moves);
    ASSERT_TRUE(want.ended) << tc.name;
    ASSERT_FALSE(want.rows.empty()) << tc.name;
    const std::vector<HostCall> cleanCalls = clean.file.calls;

    int injected = 0;
    for (int k = 1;; ++k) {
      Harness h(tc.bytes);
      h.file.maxRead = tc.maxRead;
      h.file.failNth(-1, k);
      const Outcome got = stream(h, limit, tc.moves);
      if (h.file.faultsInjected == 0) {
        EXPECT_EQ(static_cast<size_t>(k), cleanCalls.size() + 1) << tc.name << ": the runs made fewer calls than the clean one";
        break;
      }
      ++injected;
      ASSERT_LE(static_cast<size_t>(k), cleanCalls.size()) << tc.name;
      const size_t at = static_cast<size_t>(k) - 1;
      const Site site = siteOf(cleanCalls, at);
      seen.insert(site);
      SCOPED_TRACE(std::string(tc.name) + ", read size " + std::to_string(tc.maxRead) + ", call " + std::to_string(k) +
                   " (" + nameOf(site) + ": " + describe(cleanCalls[at]) + ")");
      ASSERT_EQ(h.file.calls[at].result, 1) << "the fault hit another call";

      // Nothing hung, nothing ran on past the file.
      EXPECT_TRUE(got.ended);
      EXPECT_FALSE(got.overran);
      EXPECT_LE(got.rows.size(), limit);

      // Everything delivered before the failing call is untouched.
      size_t before = 0;
      while (before < want.callsAtBreak.size() && want.callsAtBreak[before] <= at) ++before;
      ASSERT_GE(got.rows.size(), before);
      for (size_t i = 0; i < before; ++i) {
        EXPECT_EQ(got.rows[i], want.rows[i]) << "row " << i;
        EXPECT_EQ(got.positions[i], want.positions[i]) << "row " << i;
      }

      // What the fault may change, by where it struck.
      switch (site) {
        case Site::kRefillTell:
        case Site::kReposition:
          EXPECT_EQ(got.rows, want.rows);
          EXPECT_EQ(got.positions, want.positions);
          break;
        case Site::kSizeProbe:
          // Every fixture's header counts exactly its records: unbounded, the
          // count is the same.
          EXPECT_EQ(got.rows, want.rows);
          break;
        case Site::kRead: {
          const size_t headerLength = tc.bytes[8] + 256u * tc.bytes[9];
          const size_t from = cleanCalls[at].offset;
          if (from <= headerLength || !tc.noSeeks) break;
          // In the records, with no deleted record to seek over, the stream
          // is that of the table with a byte 255 where the read failed.
          Harness shifted(withByteInserted(tc.bytes, from));
          shifted.file.maxRead = tc.maxRead;
          const Outcome model = stream(shifted, limit, tc.moves);
          EXPECT_EQ(got.rows, model.rows);
          EXPECT_EQ(got.positions, model.positions);
          break;
        }
        case Site::kRefillSeek: break;
      }

      // The host answers again: the same instance streams as before.  A fault
      // in the open or the section start may have left a wrong header or field
      // table behind, so those are read again first.
      if (at < want.callsAfterSection) {
        EXPECT_EQ(h.open(), 0);
        EXPECT_EQ(h.section(), 0);
      }
      if (site == Site::kRefillSeek) {
        // Leave the window the failed seek may have filled from elsewhere.
        VwDbsSave away = want.points.front();
        away.streamPos = 0xFFFFFF00u;
        h.restorePoint(away);
      }
      for (size_t p = 0; p < want.points.size(); ++p) {
        std::vector<uint32_t> positions;
        const auto rows = resumeFrom(h, want.points[p], limit, &positions);
        const size_t first = want.rowsAtPoint[p];
        EXPECT_EQ(rows, std::vector<Row>(want.rows.begin() + static_cast<std::ptrdiff_t>(first), want.rows.end())) << "point " << p;
        EXPECT_EQ(positions, std::vector<uint32_t>(want.positions.begin() + static_cast<std::ptrdiff_t>(first), want.positions.end()))
            << "point " << p;
      }
      for (size_t i = 0; i < want.positions.size(); ++i) {
        const size_t from = h.events.size();
        h.readRecord(want.positions[i]);
        std::vector<uint32_t> positions;
        EXPECT_EQ(rowsSince(h, from, &positions), std::vector<Row>{want.rows[i]}) << "record at " << want.positions[i];
        EXPECT_EQ(positions, std::vector<uint32_t>{want.positions[i]});
      }
    }
    EXPECT_GT(injected, 0) << tc.name;
  }
  // Every kind of call site was made to fail somewhere.
  EXPECT_EQ(seen.size(), 5u);
}

// The reader on its own: whichever read fails, that byte is -1, its
// position still counts, and the next byte is the one the failed read
// should have given.  Every later byte follows in order.
TEST(HostFaults, FailedReadGoesOnWhereItFailed) {
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  for (uint32_t maxRead : {0u, 7u, 333u}) {
    int injected = 0;
    for (int k = 1;; ++k) {
      MemBlockFile f(bytes);
      f.maxRead = maxRead;
      f.failNth(kRead, k);
      VwCharFile *r = VwBlockToChar(f.handle());
      ASSERT_NE(r, nullptr);
      std::vector<int> got;
      long failedAt = -1;
      for (size_t n = 0; n <= bytes.size() + 1; ++n) {
        const uint32_t before = VwCharTell(r);
        const int c = VwCharGet(r);
        if (c == -1 && failedAt < 0 && before < bytes.size()) {
          failedAt = static_cast<long>(before);
          EXPECT_EQ(VwCharTell(r), before + 1) << "a byte that failed still counts";
          continue;
        }
        got.push_back(c);
      }
      VwCharToBlock(r);
      if (f.faultsInjected == 0) break;
      ++injected;
      SCOPED_TRACE("read size " + std::to_string(maxRead) + ", read " + std::to_string(k));
      if (failedAt < 0) {
        // The failed read was one past the end: nothing to see.
        EXPECT_EQ(got.size(), bytes.size() + 2);
        continue;
      }
      ASSERT_EQ(got.size(), bytes.size() + 1);
      for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(got[i], bytes[i]) << "byte " << i << ", failed at " << failedAt;
      EXPECT_EQ(got.back(), -1);
    }
    EXPECT_GT(injected, 0);
  }
}
