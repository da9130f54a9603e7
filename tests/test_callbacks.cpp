// The callback table: where each id is kept, what is ignored, the defaults,
// attaching and detaching, and the user words on every call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

// 65 distinct routines, one per id, so that every slot can be told apart.
template <int Id>
int32_t marker(uint32_t, uint32_t) {
  return Id;
}
template <int... Ids>
std::vector<VwSoRoutine> makeMarkers(std::integer_sequence<int, Ids...>) {
  return {nullptr, reinterpret_cast<VwSoRoutine>(&marker<Ids + 1>)...};
}
const std::vector<VwSoRoutine> &markers() {  // markers()[id], id 1..65
  static const auto m = makeMarkers(std::make_integer_sequence<int, 65>{});
  return m;
}

// The ids held by slots 0..64, in order.
std::vector<int> idsBySlot() {
  std::vector<int> ids;
  for (int id = 1; id <= 13; ++id) ids.push_back(id);
  for (int id : {15, 16, 14}) ids.push_back(id);
  for (int id = 17; id <= 65; ++id) ids.push_back(id);
  return ids;
}

std::vector<VwSoRoutine> slotsOf(const VwDbsProc *p) { return {p->soRtns, p->soRtns + VW_SO_COUNT}; }

int32_t setSoRtn(int32_t id, VwSoRoutine r, VwDbsProc *p) { return routines().setSoRtn(id, r, p); }

template <class Fn>
VwSoRoutine generic(Fn fn) {
  return reinterpret_cast<VwSoRoutine>(fn);
}

DbfBuilder smallTable() {
  DbfBuilder t;
  t.field("NAME", 'C', 4).field("N", 'N', 2);
  t.record({"a", "1"}).deleted({"b", "2"}).record({"c", "3"}).record({"d", "4"}).deleted({"e", "5"});
  return t;
}

// A recorder of its own, for tests that change the user words or register
// only some of the callbacks: one line per call, user words included.
std::vector<std::string> *g_log = nullptr;
void logCall(std::string what, uint32_t u1, uint32_t u2) {
  char words[32];
  std::snprintf(words, sizeof words, " %X %X", u1, u2);
  g_log->push_back(what + words);
}
int32_t logBreak(int32_t kind, uint32_t pos, uint32_t u1, uint32_t u2) {
  logCall("break " + std::to_string(kind) + " " + std::to_string(pos), u1, u2);
  return 0;
}
int32_t logCell(const char *text, uint32_t u1, uint32_t u2) {
  logCall(std::string("cell ") + (text ? text : "(null)"), u1, u2);
  return 0;
}
int32_t logColumn(const VwColumnInfo *c, uint32_t u1, uint32_t u2) {
  logCall(std::string("column ") + c->name, u1, u2);
  return 0;
}
int32_t logBegin(uint32_t u1, uint32_t u2) {
  logCall("begin", u1, u2);
  return 0;
}
int32_t logEnd(uint32_t u1, uint32_t u2) {
  logCall("end", u1, u2);
  return 0;
}
int32_t logSectionKind(int32_t kind, uint32_t u1, uint32_t u2) {
  logCall("section " + std::to_string(kind), u1, u2);
  return 0;
}

struct LogScope {
  std::vector<std::string> lines;
  LogScope() { g_log = &lines; }
  ~LogScope() { g_log = nullptr; }
};

}  // namespace

TEST(Callbacks, SlotOrderForEveryId) {
  Harness h(smallTable().bytes(), false);
  for (int id = 1; id <= 65; ++id) EXPECT_EQ(setSoRtn(id, markers()[id], h.proc), id);
  const std::vector<int> ids = idsBySlot();
  for (int slot = 0; slot < VW_SO_COUNT; ++slot)
    EXPECT_EQ(h.proc->soRtns[slot], markers()[ids[slot]]) << "slot " << slot << " holds id " << ids[slot];
}

// One registration changes one slot and nothing else in the record.
TEST(Callbacks, OneRegistrationOneSlot) {
  struct Case {
    int32_t id;
    int slot;
  } cases[] = {
      {1, 0},
      {13, 12},
      {14, 15},
      {15, 13},
      {16, 14},
      {17, 16},
      {65, 64},
      {0x10000 + 13, 12},  // the id is its low 16 bits
      {0x10000 + 14, 15},
      {static_cast<int32_t>(0xFFFF0000u + 65), 64},
      {0x7FFF0001, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id));
    Harness h(smallTable().bytes(), false);
    std::vector<unsigned char> before(sizeof *h.proc);
    std::memcpy(before.data(), h.proc, before.size());
    const VwSoRoutine r = markers()[40];
    EXPECT_EQ(setSoRtn(c.id, r, h.proc), c.id);
    EXPECT_EQ(h.proc->soRtns[c.slot], r);
    h.proc->soRtns[c.slot] = reinterpret_cast<const VwDbsProc *>(before.data())->soRtns[c.slot];
    EXPECT_EQ(std::memcmp(before.data(), h.proc, before.size()), 0) << "only slot " << c.slot << " changes";
  }
}

TEST(Callbacks, IdsOutsideOneTo65AreIgnored) {
  for (int32_t id : {0, 66, -1, -13, -32768, 32767, 0x10000, 0x10000 + 66, static_cast<int32_t>(0xFFFF0000u),
                     static_cast<int32_t>(0xFFFFFFF3u)}) {
    SCOPED_TRACE("id " + std::to_string(id));
    Harness h(smallTable().bytes(), false);
    std::vector<unsigned char> before(sizeof *h.proc);
    std::memcpy(before.data(), h.proc, before.size());
    EXPECT_EQ(setSoRtn(id, markers()[5], h.proc), id);
    EXPECT_EQ(std::memcmp(before.data(), h.proc, before.size()), 0);
  }
}

// Registering null puts the id's default back; a later registration
// replaces an earlier one.
TEST(Callbacks, NullRestoresTheDefault) {
  Harness h(smallTable().bytes(), false);
  const std::vector<VwSoRoutine> defaults = slotsOf(h.proc);
  for (int id = 1; id <= 65; ++id) setSoRtn(id, markers()[id], h.proc);
  setSoRtn(13, markers()[1], h.proc);
  EXPECT_EQ(h.proc->soRtns[12], markers()[1]);
  for (int id = 1; id <= 65; ++id) setSoRtn(id, nullptr, h.proc);
  EXPECT_EQ(slotsOf(h.proc), defaults);
}

// With the cell callback set back to null a table streams as before, with
// no cells; with the break set back to null, one record comes per read.
TEST(Callbacks, NullCallbacksStreamWithoutFailing) {
  const DbfBuilder t = smallTable();
  const std::vector<uint32_t> live{t.position(0), t.position(2), t.position(3)};
  {
    Harness h(t.bytes());
    setSoRtn(VW_SO_EMIT_CELL, nullptr, h.proc);
    h.readAll();
    EXPECT_EQ(h.breakPositions(), live);
    for (const Event &e : h.events) EXPECT_NE(e.kind, Event::kCell) << describe(e);
    EXPECT_EQ(h.endBreaks(), 1u);
  }
  {
    Harness h(t.bytes());
    setSoRtn(VW_SO_EMIT_BREAK, nullptr, h.proc);
    ASSERT_EQ(h.open(), 0);
    h.section();
    for (size_t i = 0; i < live.size(); ++i) {
      h.events.clear();
      ASSERT_EQ(h.read(), 0) << "read " << i;
      EXPECT_EQ(h.rows().size(), 0u) << "no break reaches the host";
      size_t cells = 0;
      for (const Event &e : h.events) cells += e.kind == Event::kCell;
      EXPECT_EQ(cells, 2u) << "one record's cells, read " << i;
    }
    EXPECT_EQ(h.read(), 1);
  }
}

// The defaults answer with their first argument: the break default with
// the break kind, so an unregistered break asks to stop after every record.
TEST(Callbacks, DefaultsAnswerTheirFirstArgument) {
  Harness h(smallTable().bytes(), false);
  const auto at = [&](int id) {
    const std::vector<int> ids = idsBySlot();
    for (int s = 0; s < VW_SO_COUNT; ++s)
      if (ids[s] == id) return h.proc->soRtns[s];
    return VwSoRoutine{};
  };
  for (int32_t kind : {5, 2, 0, -7, 0x12345}) {
    EXPECT_EQ(reinterpret_cast<SOEmitBreakFn>(at(VW_SO_EMIT_BREAK))(kind, 99, 1, 2), kind);
    EXPECT_EQ(reinterpret_cast<SOSetSectionKindFn>(at(VW_SO_SET_SECTION_KIND))(kind, 1, 2), kind);
    EXPECT_EQ(reinterpret_cast<SOPlainFn>(at(VW_SO_BEGIN_COLUMNS))(static_cast<uint32_t>(kind), 2), kind);
    EXPECT_EQ(reinterpret_cast<SOPlainFn>(at(VW_SO_END_COLUMNS))(static_cast<uint32_t>(kind), 2), kind);
  }
  const char text[] = "x";
  EXPECT_EQ(reinterpret_cast<SOEmitCellFn>(at(VW_SO_EMIT_CELL))(text, 1, 2),
            static_cast<int32_t>(reinterpret_cast<intptr_t>(text)));
  EXPECT_EQ(reinterpret_cast<SOEmitCellFn>(at(VW_SO_EMIT_CELL))(nullptr, 1, 2), 0);
  for (int id : {1, 12, 14, 15, 16, 18, 22, 24, 27, 65})  // never called by the filter
    EXPECT_NE(at(id), nullptr) << "id " << id;
}

// A host that registers nothing but the cells gets one record per
// VwStreamRead, the deleted ones stepped over, and then the end.
TEST(Callbacks, NothingRegisteredOneRecordPerRead) {
  LogScope log;
  Harness h(smallTable().bytes(), false);
  setSoRtn(VW_SO_EMIT_CELL, generic(&logCell), h.proc);
  ASSERT_EQ(h.open(), 0);
  h.section();
  const std::vector<std::vector<std::string>> records{{"a", "1"}, {"c", "3"}, {"d", "4"}};
  const std::string words = " " + [&] {
    char b[32];
    std::snprintf(b, sizeof b, "%X %X", h.user1, h.user2);
    return std::string(b);
  }();
  for (const auto &rec : records) {
    log.lines.clear();
    ASSERT_EQ(h.read(), 0) << rec[0];
    EXPECT_EQ(log.lines, (std::vector<std::string>{"cell " + rec[0] + words, "cell " + rec[1] + words}));
  }
  log.lines.clear();
  EXPECT_EQ(h.read(), 1);
  EXPECT_TRUE(log.lines.empty());
  VwDbsSave s{};
  routines().getData(&s, h.proc);
  EXPECT_EQ(s.recordsDone, 5u);

  // With nothing at all registered, the same count of reads.
  Harness bare(smallTable().bytes(), false);
  ASSERT_EQ(bare.open(), 0);
  bare.section();
  int stops = 0;
  while (bare.read() == 0) ASSERT_LT(++stops, 10);
  EXPECT_EQ(stops, 3);
}

// Attaching resets every slot and leaves the rest of the record, the user
// words included; detaching hands back the block file.  Neither calls the
// host.
TEST(Callbacks, LocalUpResetsSlotsKeepsUserWords) {
  Harness h(smallTable().bytes(), false);
  const std::vector<VwSoRoutine> defaults = slotsOf(h.proc);
  EXPECT_EQ(routines().setUser(0xAAAA0001u, 0xBBBB0002u, h.proc), 0xAAAA0001u);
  for (int id = 1; id <= 65; ++id) setSoRtn(id, markers()[id], h.proc);
  std::vector<unsigned char> before(sizeof *h.proc);
  std::memcpy(before.data(), h.proc, before.size());

  VwCharFile *second = nullptr;
  EXPECT_EQ(routines().localUp(h.file.handle(), &second, h.proc), h.file.handle());
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, h.reader);
  EXPECT_EQ(VwCharTell(second), 0u);
  EXPECT_EQ(slotsOf(h.proc), defaults);
  EXPECT_EQ(h.proc->user1, 0xAAAA0001u);
  EXPECT_EQ(h.proc->user2, 0xBBBB0002u);
  std::memcpy(h.proc->soRtns, reinterpret_cast<const VwDbsProc *>(before.data())->soRtns, sizeof h.proc->soRtns);
  EXPECT_EQ(std::memcmp(before.data(), h.proc, before.size()), 0) << "only the slots change";

  VwBlockFile back = nullptr;
  const auto value = reinterpret_cast<uintptr_t>(second);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(routines().localDown(second, &back, h.proc)), value);
  EXPECT_EQ(back, h.file.handle());
  EXPECT_TRUE(h.file.calls.empty());
}

// Every call of the six callbacks ends with user1, user2 in that order,
// read afresh at each call.
TEST(Callbacks, UserWordsEndEveryCall) {
  LogScope log;
  Harness h(smallTable().bytes(), false);
  setSoRtn(VW_SO_EMIT_BREAK, generic(&logBreak), h.proc);
  setSoRtn(VW_SO_EMIT_CELL, generic(&logCell), h.proc);
  setSoRtn(VW_SO_BEGIN_COLUMNS, generic(&logBegin), h.proc);
  setSoRtn(VW_SO_EMIT_COLUMN, generic(&logColumn), h.proc);
  setSoRtn(VW_SO_END_COLUMNS, generic(&logEnd), h.proc);
  setSoRtn(VW_SO_SET_SECTION_KIND, generic(&logSectionKind), h.proc);
  routines().setUser(0xA1, 0xB2, h.proc);
  ASSERT_EQ(h.open(), 0);
  h.section();
  routines().setUser(0xC3, 0xD4, h.proc);
  ASSERT_EQ(h.read(), 1);
  const DbfBuilder t = smallTable();
  const auto at = [&](int i) { return std::to_string(t.position(i)); };
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "section 2 A1 B2", "begin A1 B2", "column NAME A1 B2", "column N A1 B2", "end A1 B2",
                           "cell a C3 D4", "cell 1 C3 D4", "break 5 " + at(0) + " C3 D4",
                           "cell c C3 D4", "cell 3 C3 D4", "break 5 " + at(2) + " C3 D4",
                           "cell d C3 D4", "cell 4 C3 D4", "break 5 " + at(3) + " C3 D4",
                           "break 2 0 C3 D4"}));
}

// The same through the shared recorder, over a table with deleted records
// at the head, middle and end: each of the six kinds arrives, each with the
// instance's user words.
TEST(Callbacks, UserWordsOnEveryRecordedEvent) {
  DbfBuilder t;
  t.field("A", 'C', 3).field("B", 'N', 2).field("C", 'L', 1);
  t.deleted({"x"}).record({"a", "1", "T"}).deleted({"y"}).record({"b", "", "?"}).deleted({"z"});
  Harness h(t.bytes());
  h.readAll();
  size_t kinds[6] = {};
  for (const Event &e : h.events) {
    ++kinds[e.kind];
    EXPECT_EQ(e.user1, h.user1) << describe(e);
    EXPECT_EQ(e.user2, h.user2) << describe(e);
  }
  for (size_t k = 0; k < 6; ++k) EXPECT_GT(kinds[k], 0u) << "event kind " << k;
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(1), t.position(3)}));
}
