// VwStreamOpen through the routine table: the type id, what it writes back,
// the header values, where it leaves the reader, and the record count
// bounded by the records the file really holds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

std::string hex(const std::vector<uint8_t> &b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) s += std::string{digits[v >> 4], digits[v & 15], ' '};
  return s;
}

// A file of `size` bytes whose header bytes 4..11 are `h`, the rest a pattern.
std::vector<uint8_t> headerFile(const std::array<uint8_t, 8> &h, size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  for (size_t i = 0; i < 8 && 4 + i < size; ++i) b[4 + i] = h[i];
  return b;
}

std::vector<uint8_t> bytesOf(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return {b, b + n};
}

// The header length as the reader decodes bytes 8 and 9: a byte past the
// end of the file counts as -1.
uint16_t headerLengthOf(const std::vector<uint8_t> &b) {
  const int lo = b.size() > 8 ? b[8] : -1, hi = b.size() > 9 ? b[9] : -1;
  return static_cast<uint16_t>(lo + 256 * hi);
}

// The host cannot report the file's size: every seek from the end fails.
void hideSize(MemBlockFile &f) {
  f.failIf = [](const HostCall &c) { return c.slot == kSeek && c.origin == VW_SEEK_END; };
}

}  // namespace

TEST(Open, TypeIdsReadAndTheNameWrittenBack) {
  struct Case {
    int32_t typeId;
    const char *name;
  } cases[] = {
      {1201, "DBase III"},
      {1202, "DBase IV/V"},
      {0x10000 + 1201, "DBase III"},  // the id is its low 16 bits
      {1202 - 0x10000, "DBase IV/V"},
  };
  DbfBuilder t;
  t.field("A", 'C', 3).record({"x"});
  for (const Case &c : cases) {
    SCOPED_TRACE("type id " + std::to_string(c.typeId));
    Harness h(t.bytes());
    std::memset(&h.openInfo, 0xEE, sizeof h.openInfo);
    EXPECT_EQ(h.open(c.typeId), 0);
    EXPECT_EQ(h.openInfo.typeMark, 122);
    EXPECT_EQ(h.openInfo.typeFlags, 1);
    EXPECT_STREQ(h.openInfo.typeName, c.name);
    const size_t used = 4 + std::strlen(c.name) + 1;
    const std::vector<uint8_t> rest = bytesOf(reinterpret_cast<uint8_t *>(&h.openInfo) + used, sizeof h.openInfo - used);
    EXPECT_EQ(rest, std::vector<uint8_t>(rest.size(), 0xEE)) << "nothing past the name is written";
    EXPECT_EQ(h.proc->charFile, h.reader);
  }
}

TEST(Open, OtherTypeIdsChangeNothing) {
  DbfBuilder t;
  t.field("A", 'C', 3).record({"x"});
  for (int32_t id : {1200, 1203, 0, -1, 122, 1201 + 0x8000, 0x10000, -1201, 2402}) {
    SCOPED_TRACE("type id " + std::to_string(id));
    Harness h(t.bytes());
    std::memset(&h.openInfo, 0xEE, sizeof h.openInfo);
    const auto procBefore = bytesOf(h.proc, sizeof *h.proc);
    const auto infoBefore = bytesOf(&h.openInfo, sizeof h.openInfo);
    EXPECT_EQ(h.open(id), -2);
    EXPECT_EQ(bytesOf(h.proc, sizeof *h.proc), procBefore);
    EXPECT_EQ(bytesOf(&h.openInfo, sizeof h.openInfo), infoBefore);
    EXPECT_TRUE(h.file.calls.empty()) << "no host call: " << h.file.calls.size();
    EXPECT_EQ(VwCharTell(h.reader), 0u);
  }
}

// What the open sets, and what it leaves as it was (the harness poisons the
// fresh instance with 0xCD).
TEST(Open, SetsTheTextsAndCountersAndLeavesTheRest) {
  DbfBuilder t;
  t.field("A", 'C', 3).field("B", 'N', 4).record({"x", "1"}).record({"y", "2"});
  Harness h(t.bytes());
  ASSERT_EQ(h.open(VW_TYPE_DBASE4), 0);
  const VwDbsProc &p = *h.proc;
  EXPECT_EQ(p.memoText, VwDbsInit.memo);
  EXPECT_EQ(p.oleText, VwDbsInit.ole);
  EXPECT_EQ(p.binaryText, VwDbsInit.binary);
  EXPECT_EQ(p.trueText, VwDbsInit.trueWord);
  EXPECT_EQ(p.falseText, VwDbsInit.falseWord);
  EXPECT_EQ(p.yesText, VwDbsInit.yes);
  EXPECT_EQ(p.noText, VwDbsInit.no);
  EXPECT_EQ(p.unknownText, VwDbsInit.unknown);
  EXPECT_STREQ(p.memoText, "(Memo File)");
  EXPECT_STREQ(p.unknownText, "UNKNOWN");
  EXPECT_EQ(p.recordsDone, 0u);
  EXPECT_EQ(p.skipBytes, 0);
  EXPECT_EQ(p.fieldIndex, 0);
  EXPECT_EQ(p.sequential, 0);
  EXPECT_EQ(p.recordCount, 2u);
  EXPECT_EQ(p.headerLength, 97);
  EXPECT_EQ(p.recordLength, 8);
  EXPECT_EQ(p.fieldCount, 2);
  EXPECT_EQ(p.fieldsShown, 2);

  EXPECT_EQ(p.nextRecordPos, 0xCDCDCDCDu);
  EXPECT_EQ(static_cast<uint16_t>(p.stopRequested), 0xCDCDu);
  const auto untouched = [](const void *q, size_t n) { return bytesOf(q, n) == std::vector<uint8_t>(n, 0xCD); };
  EXPECT_TRUE(untouched(p.fields, sizeof p.fields));
  EXPECT_TRUE(untouched(p.cellText, sizeof p.cellText));
  EXPECT_TRUE(untouched(p.initData, sizeof p.initData));
  EXPECT_TRUE(untouched(p.tail, sizeof p.tail));
}

// Header bytes 4..11 and what the open makes of them, at several short-read
// sizes.  The host hides the file's size, so the header's count shows as it is.
TEST(Open, HeaderDecoding) {
  struct Case {
    std::array<uint8_t, 8> header;  // bytes 4..11
    uint32_t recordCount;
    uint16_t headerLength, recordLength;
    int16_t fieldCount, fieldsShown;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04, 0x61, 0x00, 0x2A, 0x00}, 67305985, 97, 42, 2, 2},
      {{0, 0, 0, 0, 32, 0, 1, 0}, 0, 32, 1, 0, 0},
      {{1, 0, 0, 0, 63, 0, 1, 0}, 1, 63, 1, 0, 0},
      {{1, 0, 0, 0, 64, 0, 1, 0}, 1, 64, 1, 1, 1},
      {{1, 0, 0, 0, 0, 0, 1, 0}, 1, 0, 1, -1, -1},
      {{1, 0, 0, 0, 31, 0, 1, 0}, 1, 31, 1, -1, -1},
      {{5, 0, 0, 0, 0x21, 0x32, 0x20, 0}, 5, 12833, 32, 400, 400},
      {{5, 0, 0, 0, 0x41, 0x32, 0x20, 0}, 5, 12865, 32, 401, 400},
      {{5, 0, 0, 0, 0x00, 0x80, 0x00, 0x80}, 5, 32768, 32768, 1023, 400},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, 65535, 65535, 2046, 400},
      {{0x00, 0x00, 0x00, 0x80, 0xA1, 0x00, 0x00, 0x00}, 0x80000000u, 161, 0, 4, 4},
  };
  for (uint32_t maxRead : {0u, 1u, 7u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE("header " + hex({c.header.begin(), c.header.end()}) + "read size " + std::to_string(maxRead));
      Harness h(headerFile(c.header, 200));
      h.file.maxRead = maxRead;
      hideSize(h.file);
      ASSERT_EQ(h.open(VW_TYPE_DBASE3), 0);
      const VwDbsProc &p = *h.proc;
      EXPECT_EQ(p.recordCount, c.recordCount);
      EXPECT_EQ(p.headerLength, c.headerLength);
      EXPECT_EQ(p.recordLength, c.recordLength);
      EXPECT_EQ(p.fieldCount, c.fieldCount);
      EXPECT_EQ(p.fieldsShown, c.fieldsShown);
      EXPECT_EQ(p.streamPos, c.headerLength);
      EXPECT_EQ(VwCharTell(h.reader), c.headerLength);
      // The next byte is the one at the header length.
      const int want = c.headerLength < h.file.data.size() ? h.file.data[c.headerLength] : -1;
      EXPECT_EQ(VwCharGet(h.reader), want);
    }
  }
}

// Too short for the header: each missing byte enters its sum as -1, and
// the open still succeeds.
TEST(Open, FileTooShortForTheHeader) {
  struct Case {
    size_t size;
    bool sizeKnown;
    uint32_t recordCount;
    uint16_t headerLength, recordLength;
    int16_t fieldCount, fieldsShown;
  } cases[] = {
      // b8..b11 missing: -1 + 256 * -1 = -257, held in 16 bits as 0xFEFF.
      {8, false, 0x04030201u, 0xFEFF, 0xFEFF, 2038, 400},
      {8, true, 0, 0xFEFF, 0xFEFF, 2038, 400},
      {10, false, 0x04030201u, 0x0201, 0xFEFF, 15, 15},
      // Four missing count bytes: -1 - 256 - 65536 - 16777216, in 32 bits.
      {0, false, 0xFEFEFEFFu, 0xFEFF, 0xFEFF, 2038, 400},
      {0, true, 0, 0xFEFF, 0xFEFF, 2038, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.size) + (c.sizeKnown ? ", size known" : ", size hidden"));
    std::vector<uint8_t> b(c.size);
    const uint8_t bytes[] = {0x03, 0x5F, 0x0A, 0x0C, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02};
    for (size_t i = 0; i < c.size; ++i) b[i] = bytes[i];
    Harness h(b);
    if (!c.sizeKnown) hideSize(h.file);
    ASSERT_EQ(h.open(VW_TYPE_DBASE3), 0);
    // Read from the instance: a pass over counts like these would take
    // millions of records to show them.
    EXPECT_EQ(h.proc->recordCount, c.recordCount);
    EXPECT_EQ(h.proc->headerLength, c.headerLength);
    EXPECT_EQ(h.proc->recordLength, c.recordLength);
    EXPECT_EQ(h.proc->fieldCount, c.fieldCount);
    EXPECT_EQ(h.proc->fieldsShown, c.fieldsShown);
    EXPECT_EQ(h.saved().streamPos, c.headerLength);
    EXPECT_EQ(VwCharTell(h.reader), c.headerLength);
  }
}

// The version byte is not examined: any version, under either type id, is
// read the same way.
TEST(Open, VersionByteNotExamined) {
  for (uint8_t version : {0x03, 0x04, 0x05, 0x30, 0x83, 0x8B, 0xF5, 0x00, 0xFF}) {
    for (int32_t id : {VW_TYPE_DBASE3, VW_TYPE_DBASE4}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", type id " + std::to_string(id));
      DbfBuilder t;
      t.version(version).field("NAME", 'C', 5).field("N", 'N', 2).record({"a", "1"}).record({"b", "2"});
      Harness h(t.bytes());
      ASSERT_EQ(h.open(id), 0);
      EXPECT_STREQ(h.openInfo.typeName, id == VW_TYPE_DBASE3 ? "DBase III" : "DBase IV/V");
      EXPECT_EQ(VwCharTell(h.reader), t.naturalHeaderLength());
      // Both columns, both records at the positions the header gives.
      h.section();
      while (h.read() == 0) {
      }
      EXPECT_EQ(h.rows(), (std::vector<Row>{{"a", "1"}, {"b", "2"}}));
      EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(1)}));
    }
  }
}

// A second open on the same instance starts the table's life again.
TEST(Open, SecondOpenResetsTheCounters) {
  DbfBuilder t;
  for (int i = 0; i < 401; ++i) t.field("F" + std::to_string(i), 'C', 1);
  t.deleted({}).record({"a"}).record({"b"});
  Harness h(t.bytes());
  ASSERT_EQ(h.open(VW_TYPE_DBASE3), 0);
  h.section();
  ASSERT_EQ(h.read(), 1);
  ASSERT_EQ(h.saved().recordsDone, 3u);
  const std::vector<Event> firstPass = h.events;

  ASSERT_EQ(h.open(VW_TYPE_DBASE4), 0);
  EXPECT_STREQ(h.openInfo.typeName, "DBase IV/V");
  EXPECT_EQ(h.saved().recordsDone, 0u);
  EXPECT_EQ(h.saved().streamPos, t.naturalHeaderLength());
  EXPECT_EQ(VwCharTell(h.reader), t.naturalHeaderLength());

  // And streams the table again from its start, as the first time: the same
  // 400 columns, the 401st stepped over in every record, the same records.
  h.events.clear();
  h.section();
  ASSERT_EQ(h.read(), 1);
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(1), t.position(2)}));
  ASSERT_EQ(h.events.size(), firstPass.size());
  for (size_t i = 0; i < firstPass.size(); ++i) EXPECT_EQ(describe(h.events[i]), describe(firstPass[i])) << i;
  EXPECT_EQ(h.saved().recordsDone, 3u);
}

// The header's record count is bounded by the records present in the file:
// those whose record position (one past the flag) lies inside it.
TEST(Open, RecordCountBoundedByTheFile) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    uint32_t recordCount;
  };
  auto table = [] {
    DbfBuilder t;
    t.field("NAME", 'C', 10);  // header 65, records of 11
    return t;
  };
  auto cut = [](std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
  };
  const auto three = table().record({"a"}).record({"b"}).record({"c"});
  const size_t end3 = 65 + 3 * 11;  // just past the third record
  const Case cases[] = {
      {"as the header says", three.bytes(), 3},
      {"a lone end marker is no record", DbfBuilder(three).recordCount(4).bytes(), 3},
      {"truncated: ten claimed, three there", DbfBuilder(three).recordCount(10).eofMarker(false).bytes(), 3},
      {"four billion claimed on a 99-byte file", DbfBuilder(three).recordCount(4'000'000'000u).bytes(), 3},
      {"the header's count when smaller", DbfBuilder(three).recordCount(2).bytes(), 2},
      {"a record cut short is still counted", cut(DbfBuilder(three).recordCount(4).raw("abc").eofMarker(false).bytes(), end3 + 4), 4},
      {"a record cut to one data byte", cut(DbfBuilder(three).recordCount(4).raw("abc").eofMarker(false).bytes(), end3 + 2), 4},
      {"a record cut to its flag is not", cut(DbfBuilder(three).recordCount(4).raw("abc").eofMarker(false).bytes(), end3 + 1), 3},
      {"record length 0 holds no records", DbfBuilder(three).recordLength(0).bytes(), 0},
      // A record of its flag alone has no data byte: each flag present counts.
      {"record length 1", DbfBuilder().raw("").raw("").raw("", true).recordCount(9).eofMarker(false).bytes(), 3},
      {"header length past the end", DbfBuilder(three).headerLength(5000).bytes(), 0},
      {"header only", table().recordCount(7).eofMarker(false).bytes(), 0},
      {"empty file", {}, 0},
  };
  for (uint32_t maxRead : {0u, 1u, 7u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", read size " + std::to_string(maxRead));
      Harness h(c.bytes);
      h.file.maxRead = maxRead;
      ASSERT_EQ(h.open(VW_TYPE_DBASE3), 0);
      // The size is learnt and the reader put back at the first record.
      const uint16_t headerLength = headerLengthOf(c.bytes);
      EXPECT_EQ(h.saved().streamPos, headerLength);
      EXPECT_EQ(VwCharTell(h.reader), headerLength);
      const int want = headerLength < c.bytes.size() ? c.bytes[headerLength] : -1;
      EXPECT_EQ(VwCharGet(h.reader), want);
      // A pass consumes exactly the records counted, live and deleted.
      VwDbsSave start = h.saved();
      routines().setData(&start, h.proc);
      ASSERT_EQ(routines().streamSeek(h.reader, h.proc), 0);
      h.section();
      while (h.read() == 0) {
      }
      EXPECT_EQ(h.saved().recordsDone, c.recordCount);
    }
  }
}

// Where the host cannot report the file's size, the header's count is kept.
TEST(Open, RecordCountKeptWhenTheSizeIsUnknown) {
  DbfBuilder t;
  t.field("NAME", 'C', 10).record({"a"}).record({"b"}).recordCount(4'000'000'000u);
  struct Case {
    const char *what;
    std::function<bool(const MemBlockFile &, const HostCall &)> fails;
  } cases[] = {
      {"the end seek fails", [](const MemBlockFile &, const HostCall &c) { return c.slot == kSeek && c.origin == VW_SEEK_END; }},
      {"the tell after it fails",
       [](const MemBlockFile &f, const HostCall &c) {
         return c.slot == kTell && !f.calls.empty() && f.calls.back().slot == kSeek && f.calls.back().origin == VW_SEEK_END;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(t.bytes());
    MemBlockFile &f = h.file;
    f.failIf = [&f, &c](const HostCall &call) { return c.fails(f, call); };
    ASSERT_EQ(h.open(VW_TYPE_DBASE3), 0);
    EXPECT_EQ(f.faultsInjected, 1);
    EXPECT_EQ(h.proc->recordCount, 4'000'000'000u);
    EXPECT_EQ(VwCharTell(h.reader), t.naturalHeaderLength());
    f.failIf = nullptr;
    EXPECT_EQ(VwCharGet(h.reader), ' ') << "the first record's flag";
  }
}

// A fault at any host call of the open: the result is still 0, the reader
// stands at the header length the open decoded.
TEST(Open, FaultAtEveryHostCall) {
  DbfBuilder t;
  t.field("NAME", 'C', 10).record({"a"}).record({"b"});
  int injected = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("fault at host call " + std::to_string(n));
    Harness h(t.bytes());
    h.file.failNth(-1, n);
    ASSERT_EQ(h.open(VW_TYPE_DBASE3), 0);
    if (h.file.faultsInjected == 0) break;
    ++injected;
    EXPECT_EQ(VwCharTell(h.reader), h.proc->headerLength);
    EXPECT_EQ(h.saved().streamPos, h.proc->headerLength);
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(injected, 2);
}
