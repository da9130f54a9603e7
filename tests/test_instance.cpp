// The routine table, the instance's lifecycle, the routines that do nothing,
// and the host-visible layout of the instance.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

using Routine = void (*)(void);
template <class Fn>
Routine routine(Fn fn) {
  return reinterpret_cast<Routine>(fn);
}

constexpr unsigned char kSentinel = 0xA5;
constexpr size_t kSlots = 24;  // more room than the table, to see nothing past slot 18 is written

}  // namespace

TEST(RoutineTable, SlotsFilledForEachSlotCount) {
  const Routine expected[18] = {
      routine(VwStreamOpen), routine(VwStreamSection), routine(VwStreamRead), routine(VwStreamTell), routine(VwStreamSeek),
      routine(VwGetInfo),    routine(VwGetData),       routine(VwSetData),    routine(VwLocalUp),    routine(VwLocalDown),
      routine(VwAllocProc),  routine(VwFreeProc),      routine(VwSetUser),    routine(VwSetSoRtn),   routine(VwStreamClose),
      nullptr,               nullptr,                 routine(VwStreamReadRecord),
  };
  struct Case {
    uint32_t slotCount;
    bool slot18;
  } cases[] = {
      {0, false},  {17, false}, {18, false}, {19, true}, {20, true}, {65535, true},
      {0x10000 + 18, false},  // the count is its low 16 bits
      {0x10000 + 19, true},   {0x10000, false}, {0xFFFF0012u, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("slot count " + std::to_string(c.slotCount));
    alignas(VwRtns) unsigned char buf[kSlots * sizeof(Routine)];
    std::memset(buf, kSentinel, sizeof buf);
    auto *table = reinterpret_cast<VwRtns *>(buf);
    EXPECT_EQ(VwGetRtns(table, c.slotCount), table);
    Routine got[kSlots];
    std::memcpy(got, buf, sizeof got);
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(got[i], expected[i]) << "slot " << i;
    if (c.slot18) {
      EXPECT_EQ(got[18], routine(VwDoSpecial));
    }
    const size_t firstUntouched = c.slot18 ? 19 : 18;
    const std::vector<unsigned char> rest(buf + firstUntouched * sizeof(Routine), buf + sizeof buf);
    EXPECT_EQ(rest, std::vector<unsigned char>(rest.size(), kSentinel)) << "slots from " << firstUntouched << " untouched";
  }
}

TEST(Lifecycle, AllocAndFree) {
  const VwRtns &r = routines();
  EXPECT_EQ(r.freeProc(nullptr), nullptr);
  VwDbsProc *a = r.allocProc();
  VwDbsProc *b = r.allocProc();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The whole record is the caller's to use, its last byte included.
  std::memset(a, 0x5A, sizeof *a);
  a->tail[sizeof a->tail - 1] = 1;
  const auto aValue = reinterpret_cast<uintptr_t>(a);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.freeProc(a)), aValue);
  r.freeProc(b);
}

// The routines with no result of their own hand back their first argument
// and touch nothing: no host call, no byte of the instance.
TEST(Lifecycle, DoNothingRoutinesHandBackTheirFirstArgument) {
  DbfBuilder t;
  t.field("A", 'C', 2).record({"x"});
  Harness h(t.bytes());
  ASSERT_EQ(h.open(), 0);
  h.file.clearCalls();
  std::vector<unsigned char> before(sizeof *h.proc);
  std::memcpy(before.data(), h.proc, before.size());

  EXPECT_EQ(routines().streamClose(h.reader, h.proc), h.reader);
  EXPECT_EQ(routines().streamClose(nullptr, h.proc), nullptr);
  for (uint32_t a : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
    EXPECT_EQ(routines().doSpecial(a, 2, 3, 4, 5, 6), a);
    EXPECT_EQ(VwGetSectionData(a, 9), a);
    EXPECT_EQ(VwSetSectionData(a, 9), a);
  }
  EXPECT_TRUE(h.file.calls.empty());
  EXPECT_EQ(std::memcmp(before.data(), h.proc, before.size()), 0);
  EXPECT_EQ(VwCharTell(h.reader), t.naturalHeaderLength());
}

// Right after the open the save record holds the header length and no
// records done; the two words are copied out and nothing past them.
TEST(Lifecycle, SaveRecordRightAfterOpen) {
  DbfBuilder t;
  t.field("A", 'C', 2).field("B", 'N', 3).record({"x", "1"}).record({"y", "2"});
  Harness h(t.bytes());
  ASSERT_EQ(h.open(), 0);
  unsigned char save[sizeof(VwDbsSave) + 4];
  std::memset(save, kSentinel, sizeof save);
  EXPECT_EQ(routines().getData(save, h.proc), save);
  VwDbsSave s;
  std::memcpy(&s, save, sizeof s);
  EXPECT_EQ(s.streamPos, t.naturalHeaderLength());
  EXPECT_EQ(s.recordsDone, 0u);
  for (size_t i = sizeof(VwDbsSave); i < sizeof save; ++i) EXPECT_EQ(save[i], kSentinel) << "byte " << i;
}

// The positions a host relies on: the init data at 2618, 2696 bytes ahead
// of the callback slots, a 12-byte save record of three words, and the
// information items and exported offset that report them.
TEST(Layout, HostVisiblePositions) {
  EXPECT_EQ(sizeof(VwDbsSave), 12u);
  EXPECT_EQ(offsetof(VwDbsSave, streamPos), 0u);
  EXPECT_EQ(offsetof(VwDbsSave, nextRecordPos), 4u);
  EXPECT_EQ(offsetof(VwDbsSave, recordsDone), 8u);
  EXPECT_EQ(sizeof(VwDbsProc::recordsDone), 4u) << "record counts are 32-bit";
  EXPECT_EQ(sizeof(VwDbsProc::headerLength), 2u);
  EXPECT_EQ(sizeof(VwDbsProc::recordLength), 2u);
  EXPECT_EQ(offsetof(VwDbsProc, fields) + sizeof(VwDbsProc::fields), offsetof(VwDbsProc, cellText));
  EXPECT_EQ(offsetof(VwDbsProc, initData), 2618u);
  EXPECT_EQ(offsetof(VwDbsProc, soRtns), 2696u);
  EXPECT_EQ(offsetof(VwDbsProc, initData) + sizeof(VwDbsProc::initData), offsetof(VwDbsProc, soRtns));
  EXPECT_GE(sizeof(VwDbsProc::cellText), 256u);
  EXPECT_EQ(sizeof(VwDbsProc::soRtns) / sizeof(VwDbsProc::soRtns[0]), 65u);
  EXPECT_EQ(offsetof(VwDbsProc, user1), offsetof(VwDbsProc, soRtns) + sizeof(VwDbsProc::soRtns));
  EXPECT_EQ(offsetof(VwDbsProc, user2), offsetof(VwDbsProc, user1) + 4);
  EXPECT_EQ(offsetof(VwDbsProc, tail), offsetof(VwDbsProc, user2) + 4);
  if (sizeof(void *) == 4) {
    EXPECT_EQ(sizeof(VwDbsProc), 2968u);
    EXPECT_EQ(offsetof(VwDbsProc, fields), 72u);
  }

  EXPECT_EQ(InitDataOffset, 2618);
  uint16_t item = 0;
  ASSERT_EQ(VwGetInfo(&item, VW_INFO_SAVE_SIZE, nullptr), 1);
  EXPECT_EQ(item, sizeof(VwDbsSave));
  ASSERT_EQ(VwGetInfo(&item, VW_INFO_PROC_SIZE, nullptr), 1);
  EXPECT_EQ(item, offsetof(VwDbsProc, soRtns));
  ASSERT_EQ(VwGetInfo(&item, VW_INFO_INIT_SIZE, nullptr), 1);
  EXPECT_EQ(item, sizeof(VwDbsProc::initData));
  EXPECT_EQ(static_cast<size_t>(InitDataOffset) + item, offsetof(VwDbsProc, soRtns));
}
