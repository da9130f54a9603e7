// Record streaming: cell text by type, deleted records, stop requests, the
// end of the table, and the host calls that sequential reading costs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "harness.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

const uint32_t kReadSizes[] = {0, 1, 2, 3, 7, 64};

using Text = std::optional<std::string>;

std::string show(const Text &t) {
  if (!t) return "null";
  std::string out = "\"";
  for (unsigned char c : *t) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

// The cells and breaks a host saw, one line each, for readable failures.
std::vector<std::string> streamed(const Harness &h) {
  std::vector<std::string> out;
  for (const auto &e : h.events) {
    if (e.kind == Event::kCell) out.push_back("cell " + show(e.text));
    if (e.kind == Event::kBreak) out.push_back(describe(e));
  }
  return out;
}

// A table of live and deleted records by flags ('L' live, 'D' deleted);
// record i holds "r<i>".
DbfBuilder flaggedTable(const std::string &flags, uint8_t length = 6) {
  DbfBuilder t;
  t.field("NAME", 'C', length).field("N", 'N', 3);
  for (size_t i = 0; i < flags.size(); ++i) {
    const std::vector<std::string> v{"r" + std::to_string(i), std::to_string(i)};
    if (flags[i] == 'D') {
      t.deleted(v);
    } else {
      t.record(v);
    }
  }
  return t;
}

}  // namespace

// One field under test between two fixed fields, so that a conversion that
// takes too few or too many bytes shows in the field after it, and in the
// record after it.
TEST(Stream, CellTextByType) {
  struct Case {
    char type;
    std::string bytes;  // the field's bytes; its length is the field length
    Text text;
  };
  const std::string nul3("\0\0\0", 3);
  std::vector<Case> cases = {
      // Character: trailing spaces go, leading ones stay.
      {'C', "ab   ", "ab"},
      {'C', "  ab ", "  ab"},
      {'C', "     ", std::nullopt},
      {'C', "a b c", "a b c"},
      {'C', nul3, ""},  // three bytes copied: an empty text, not a null pointer
      {'C', "\xFF\xFE ", "\xFF\xFE"},
      {'C', std::string(255, 'x'), std::string(255, 'x')},
      {'C', std::string(254, ' ') + "z", std::string(254, ' ') + "z"},
      // Numeric: leading spaces go, the rest stays as it is.
      {'N', "   12.50", "12.50"},
      {'N', " 1 2 ", "1 2 "},
      {'N', "     ", std::nullopt},
      {'N', "-3", "-3"},
      {'F', "  3.5", "3.5"},
      {'F', "4.25 ", "4.25 "},
      {'F', "   ", std::nullopt},
      // Dates: YYYYMMDD as MM/DD/YY; missing bytes of a short field show as spaces.
      {'D', "19951012", "10/12/95"},
      {'D', "20000101", "01/01/00"},
      {'D', "        ", "  /  /  "},
      {'D', "1995101", "10/1 /95"},
      {'D', "199510", "10/  /95"},
      {'D', "1995", "  /  /95"},
      {'D', "1", "  /  /  "},
      {'D', "", "  /  /  "},
      {'D', "19951012  ", "10/12/95"},
      {'D', "19951012XYZ", "10/12/95"},  // longer than the work area: taken whole
      {'D', "20180101" + std::string(40, '9'), "01/01/18"},
      {'D', std::string(255, '7'), "77/77/77"},
      // Logical: the first byte that is not a space.
      {'L', "T", "TRUE"},
      {'L', "t", "TRUE"},
      {'L', " T", "TRUE"},
      {'L', "Y", "YES"},
      {'L', "y", "YES"},
      {'L', "N", "NO"},
      {'L', "n", "NO"},
      {'L', "F", "FALSE"},
      {'L', "f", "FALSE"},
      {'L', " ", "FALSE"},
      {'L', "   ", "FALSE"},
      {'L', "", "FALSE"},
      {'L', "?", "UNKNOWN"},
      {'L', "X", "UNKNOWN"},
      {'L', "\xFF", "UNKNOWN"},
      {'L', std::string("\0T", 2), "UNKNOWN"},
      {'L', "  yes", "YES"},
      // Placeholders: the bytes are consumed, never shown.
      {'M', "0000000012", "(Memo File)"},
      {'M', "", "(Memo File)"},
      {'G', "         7", "(OLE Field)"},
      {'G', "", "(OLE Field)"},
      {'B', "\x01\x02\x03\x04\x05\x06\x07\x08", "(Binary Data)"},
      {'B', "", "(Binary Data)"},
      // Any other letter: the bytes as they are, spaces included.
      {'c', "ab   ", "ab   "},
      {'n', "  12", "  12"},
      {'d', "19951012", "19951012"},
      {'l', "T", "T"},
      {'m', "0000000012", "0000000012"},
      {'T', "20200101", "20200101"},
      {'0', "   ", "   "},
      {'I', "\x01\x02\x03\x04", "\x01\x02\x03\x04"},
      {'?', "", std::nullopt},
      {'C', "", std::nullopt},
      {'N', "", std::nullopt},
      {'F', "", std::nullopt},
  };
  // Text at either end of fields whose lengths stand at the edges of
  // 16-byte blocks.
  for (size_t n : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 63u, 64u, 65u}) {
    const std::string spaces(n - 1, ' ');
    cases.push_back({'C', spaces + "z", spaces + "z"});
    cases.push_back({'C', "z" + spaces, "z"});
    cases.push_back({'N', spaces + "7", "7"});
    cases.push_back({'N', "7" + spaces, "7" + spaces});
  }
  for (uint32_t maxRead : kReadSizes) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string("type '") + c.type + "' bytes " + show(c.bytes) + " maxRead " + std::to_string(maxRead));
      ASSERT_LE(c.bytes.size(), 255u);
      DbfBuilder t;
      t.field("PRE", 'C', 2).field("X", c.type, static_cast<uint8_t>(c.bytes.size())).field("POST", 'C', 2);
      t.raw("<<" + c.bytes + ">>").raw("[[" + c.bytes + "]]");
      Harness h(t.bytes());
      h.file.maxRead = maxRead;
      const auto rows = h.readAll();
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(show(rows[0][1]), show(c.text));
      EXPECT_EQ(rows[0], (Row{"<<", c.text, ">>"}));
      EXPECT_EQ(rows[1], (Row{"[[", c.text, "]]"}));
      EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(1)}));
      EXPECT_EQ(h.endBreaks(), 1u);
    }
  }
}

TEST(Stream, ThreeLiveRecords) {
  DbfBuilder t = flaggedTable("LLL");
  Harness h(t.bytes());
  h.readAll();
  const uint32_t p0 = t.naturalHeaderLength() + 1, rl = t.naturalRecordLength();
  EXPECT_EQ(streamed(h), (std::vector<std::string>{"cell \"r0\"", "cell \"0\"", "break(5," + std::to_string(p0) + ")",
                                                   "cell \"r1\"", "cell \"1\"", "break(5," + std::to_string(p0 + rl) + ")",
                                                   "cell \"r2\"", "cell \"2\"",
                                                   "break(5," + std::to_string(p0 + 2 * rl) + ")", "break(2,0)"}));
  for (const auto &e : h.events) {
    EXPECT_EQ(e.user1, h.user1) << describe(e);
    EXPECT_EQ(e.user2, h.user2) << describe(e);
  }
}

TEST(Stream, NoRecordsGivesOnlyTheEndBreak) {
  for (bool eofMarker : {true, false}) {
    DbfBuilder t = flaggedTable("");
    t.eofMarker(eofMarker);
    Harness h(t.bytes());
    h.open();
    h.section();
    h.events.clear();
    EXPECT_EQ(h.read(), 1);
    EXPECT_EQ(streamed(h), (std::vector<std::string>{"break(2,0)"}));
  }
}

// Deleted records anywhere: never delivered, always counted, and the end
// break follows the last live record directly.
TEST(Stream, DeletedRecords) {
  const char *patterns[] = {"DL",   "DDDL",  "LDL",   "LDDL",     "LD",    "LDDD", "DLDLD",
                            "DDD",  "D",     "LLDLL", "DLLLDDLD", "LDLDLDLDL"};
  for (uint32_t maxRead : {0u, 1u, 5u}) {
    for (uint8_t length : {6, 250}) {  // small records, and records that cross the window's edges
      for (const char *flags : patterns) {
        SCOPED_TRACE(std::string("flags ") + flags + " length " + std::to_string(length) + " maxRead " +
                     std::to_string(maxRead));
        const std::string f = flags;
        DbfBuilder t = flaggedTable(f, length);
        Harness h(t.bytes());
        h.file.maxRead = maxRead;
        // At each break the save record names the next live record already
        // (a host renders it ahead of its cells) and counts up to it.
        std::vector<uint32_t> named, counted;
        h.onBreak = [&](uint32_t) {
          named.push_back(h.proc->nextRecordPos);
          counted.push_back(h.proc->recordsDone);
          return 0;
        };
        const auto rows = h.readAll();
        std::vector<Row> wantRows;
        std::vector<uint32_t> wantPos;
        for (size_t i = 0; i < f.size(); ++i) {
          if (f[i] == 'D') continue;
          wantRows.push_back(Row{"r" + std::to_string(i), std::to_string(i)});
          wantPos.push_back(t.position(static_cast<uint32_t>(i)));
        }
        EXPECT_EQ(rows, wantRows);
        EXPECT_EQ(h.breakPositions(), wantPos);
        for (size_t k = 0; k + 1 < wantPos.size(); ++k) {
          EXPECT_EQ(named[k], wantPos[k + 1]) << "after break " << k;
          EXPECT_EQ(counted[k], (wantPos[k + 1] - t.position(0)) / t.naturalRecordLength()) << "after break " << k;
        }
        if (!counted.empty()) {
          EXPECT_EQ(counted.back(), f.size()) << "after the last break";
        }
        ASSERT_FALSE(h.events.empty());
        EXPECT_EQ(describe(h.events.back()), "break(2,0)");
        EXPECT_EQ(h.endBreaks(), 1u);
        EXPECT_EQ(h.saved().recordsDone, f.size());
      }
    }
  }
}

TEST(Stream, StopAtTheFirstRecordGoesOnWithTheSecond) {
  DbfBuilder t = flaggedTable("LDLL");
  Harness h(t.bytes());
  h.open();
  h.section();
  int breaks = 0;
  h.onBreak = [&](uint32_t) { return ++breaks == 1 ? 1 : 0; };
  EXPECT_EQ(h.read(), 0);
  EXPECT_EQ(h.rows(), (std::vector<Row>{{"r0", "0"}}));
  EXPECT_EQ(h.endBreaks(), 0u);
  EXPECT_EQ(h.saved().nextRecordPos, t.position(2));
  EXPECT_EQ(h.read(), 1);
  EXPECT_EQ(h.rows(), (std::vector<Row>{{"r0", "0"}, {"r2", "2"}, {"r3", "3"}}));
  EXPECT_EQ(h.endBreaks(), 1u);
}

TEST(Stream, StopAtEveryRecordThenTheEndBreakOnItsOwn) {
  for (const char *flags : {"LLL", "LLLD", "DLDL"}) {
    SCOPED_TRACE(flags);
    DbfBuilder t = flaggedTable(flags);
    Harness ref(t.bytes());
    ref.readAll();

    Harness h(t.bytes());
    h.onBreak = [](uint32_t) { return 1; };
    h.open();
    h.section();
    for (size_t i = 0; i < ref.rows().size(); ++i) {
      h.events.clear();
      EXPECT_EQ(h.read(), 0) << "record " << i;
      EXPECT_EQ(h.rows(), (std::vector<Row>{ref.rows()[i]}));
      EXPECT_EQ(h.endBreaks(), 0u);
    }
    for (int again = 0; again < 3; ++again) {
      h.events.clear();
      EXPECT_EQ(h.read(), 1);
      EXPECT_EQ(streamed(h), (std::vector<std::string>{"break(2,0)"})) << "call " << again;
    }
  }
}

TEST(Stream, OnlyTheLow16BitsOfTheAnswerCount) {
  struct Case {
    int32_t answer;
    bool stops;
  } cases[] = {{0, false}, {1, true}, {-1, true}, {0x10000, false}, {0x7FFF0000, false}, {0x18000, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE("answer " + std::to_string(c.answer));
    Harness h(flaggedTable("LLL").bytes());
    h.onBreak = [&](uint32_t) { return c.answer; };
    h.open();
    h.section();
    EXPECT_EQ(h.read(), c.stops ? 0 : 1);
    EXPECT_EQ(h.rows().size(), c.stops ? 1u : 3u);
  }
}

TEST(Stream, DefaultBreakCallbackDeliversOneRecordPerCall) {
  DbfBuilder t = flaggedTable("LDLL");
  Harness h(t.bytes());
  routines().setSoRtn(VW_SO_EMIT_BREAK, nullptr, h.proc);  // back to the default
  h.open();
  h.section();
  const std::vector<std::vector<std::string>> want = {
      {"cell \"r0\"", "cell \"0\""}, {"cell \"r2\"", "cell \"2\""}, {"cell \"r3\"", "cell \"3\""}};
  for (const auto &record : want) {
    h.events.clear();
    EXPECT_EQ(h.read(), 0);
    EXPECT_EQ(streamed(h), record);
  }
  h.events.clear();
  EXPECT_EQ(h.read(), 1);
  EXPECT_TRUE(h.events.empty());
}

TEST(Stream, NothingRegisteredStillEnds) {
  DbfBuilder t = flaggedTable("LLDL");
  Harness h(t.bytes(), false);
  h.open();
  h.section();
  int zeros = 0;
  while (h.read() == 0 && zeros < 100) ++zeros;
  EXPECT_EQ(zeros, 3);
}

// A file cut short: the records whose first data byte is in the file are
// delivered, the missing bytes as 255; none is invented past the end.
TEST(Stream, TruncatedFile) {
  DbfBuilder t;
  t.field("C", 'C', 4).field("N", 'N', 3).field("D", 'D', 8).field("L", 'L', 1).field("M", 'M', 10);
  t.record({"abcd", "1", "19951012", "T", "1"}).record({"efgh", "2", "19960101", "F", "2"});
  t.record({"ijkl", "3", "19970202", "Y", "3"});
  t.eofMarker(false);
  const std::vector<uint8_t> whole = t.bytes();
  const uint32_t rl = t.naturalRecordLength();
  const std::string ff(1, '\xFF');
  struct Case {
    uint32_t keep;  // bytes of the third record kept, its flag included
    Row third;
  } cases[] = {
      {rl, {"ijkl", "3", "02/02/97", "YES", "(Memo File)"}},
      {3, {"ij" + ff + ff, ff + ff + ff, ff + ff + "/" + ff + ff + "/" + ff + ff, "UNKNOWN", "(Memo File)"}},
      {2, {"i" + ff + ff + ff, ff + ff + ff, ff + ff + "/" + ff + ff + "/" + ff + ff, "UNKNOWN", "(Memo File)"}},
      {14, {"ijkl", "3", "02/" + ff + ff + "/97", "UNKNOWN", "(Memo File)"}},
  };
  for (uint32_t claimed : {3u, 4u, 1000u, 0xFFFFFFFFu}) {
    for (const auto &c : cases) {
      SCOPED_TRACE("kept " + std::to_string(c.keep) + " header count " + std::to_string(claimed));
      std::vector<uint8_t> bytes(whole.begin(), whole.end() - (rl - c.keep));
      for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(claimed >> (8 * i));
      Harness h(bytes);
      const auto rows = h.readAll();
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows[0], (Row{"abcd", "1", "10/12/95", "TRUE", "(Memo File)"}));
      EXPECT_EQ(rows[1], (Row{"efgh", "2", "01/01/96", "FALSE", "(Memo File)"}));
      for (size_t i = 0; i < c.third.size(); ++i) EXPECT_EQ(show(rows[2][i]), show(c.third[i])) << "cell " << i;
      EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(1), t.position(2)}));
      EXPECT_EQ(h.endBreaks(), 1u);
    }
  }
}

// Descriptors that claim far more bytes a record than the file holds: the
// host calls of each record are bounded by the bytes that are there, not by
// the claim, and the missing bytes show as 255.
TEST(Stream, HostCallsPerRecordBoundedByTheBytesThere) {
  struct Case {
    const char *what;
    int fields;
    uint8_t length;
  } cases[] = {
      {"60 fields of 255 bytes over records of 20", 60, 255},
      {"450 fields of 200 bytes, the last 50 stepped over", 450, 200},
  };
  for (const Case &c : cases) {
    for (uint32_t maxRead : {0u, 64u}) {
      SCOPED_TRACE(std::string(c.what) + ", read size " + std::to_string(maxRead));
      DbfBuilder t;
      for (int i = 0; i < c.fields; ++i) t.field("F" + std::to_string(i), i % 2 ? 'C' : 'N', c.length);
      t.recordLength(20).eofMarker(false);
      for (int r = 0; r < 3; ++r) t.raw(std::string(19, static_cast<char>('a' + r)));
      Harness h(t.bytes());
      h.file.maxRead = maxRead;
      std::vector<size_t> callsAtBreak;
      h.onBreak = [&](uint32_t) {
        callsAtBreak.push_back(h.file.calls.size());
        return 0;
      };
      h.open();
      h.section();
      const size_t before = h.file.calls.size();
      ASSERT_EQ(h.read(), 1);
      ASSERT_EQ(callsAtBreak.size(), 3u);
      // A refill over the few bytes left, by reads of the given size, then nothing.
      const size_t perRecord = 2 * (1 + 3 * 20 / (maxRead == 0 ? 2048 : maxRead)) + 1;
      size_t last = before;
      for (size_t r = 0; r < 3; ++r) {
        EXPECT_LE(callsAtBreak[r] - last, perRecord) << "record " << r;
        last = callsAtBreak[r];
      }
      const auto rows = h.rows();
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows[2].back(), std::string(c.length, '\xFF'));
    }
  }
}

TEST(Stream, FlagAloneAtTheEndIsNoRecordButAnEndMarker) {
  // A record whose flag is the file's last byte has no data byte in the file.
  DbfBuilder t = flaggedTable("LL");
  t.eofMarker(false);
  std::vector<uint8_t> bytes = t.bytes();
  bytes.push_back(' ');  // a third flag, nothing after it
  for (int i = 0; i < 4; ++i) bytes[4 + i] = i == 0 ? 3 : 0;
  Harness h(bytes);
  EXPECT_EQ(h.readAll().size(), 2u);
  EXPECT_EQ(h.endBreaks(), 1u);
}

// The header counts fewer records than the file holds, and a deleted one
// follows the last counted: the look-ahead carries the count past the
// header's number, and the stream must end all the same.
TEST(Stream, HeaderCountBelowTheRecordsInTheFile) {
  struct Case {
    const char *flags;
    uint32_t count;
    size_t delivered;
    uint32_t done;
  } cases[] = {
      {"LDLLL", 1, 1, 2}, {"LLDL", 2, 2, 3}, {"LLDDDL", 2, 2, 5}, {"LDDDD", 1, 1, 5}, {"DLDL", 1, 0, 1},
      {"LLLL", 2, 2, 2},  {"LLLL", 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " counted " + std::to_string(c.count));
    DbfBuilder t = flaggedTable(c.flags);
    t.recordCount(c.count);
    Harness h(t.bytes());
    size_t breaks = 0;
    h.onBreak = [&](uint32_t) { return ++breaks > 50 ? 1 : 0; };  // a runaway stream stops, and fails
    h.open();
    h.section();
    int calls = 0;
    while (h.read() == 0 && ++calls < 100) {
    }
    EXPECT_LT(calls, 100);
    EXPECT_EQ(h.rows().size(), c.delivered);
    EXPECT_EQ(h.endBreaks(), 1u);
    EXPECT_EQ(h.saved().recordsDone, c.done);
  }
}

TEST(Stream, MoreThan400Fields) {
  // Fields 400 and 401 are not shown; their bytes are stepped over and the
  // next record starts in its place.
  DbfBuilder t;
  for (int i = 0; i < 402; ++i) t.field("F" + std::to_string(i), 'C', i < 400 ? 1 : i == 400 ? 3 : 200);
  auto values = [](char c) {
    std::vector<std::string> v;
    for (int i = 0; i < 400; ++i) v.push_back(std::string(1, static_cast<char>(c + i % 10)));
    v.push_back("***");  // "*" bytes where a look-ahead that lost its place would see a flag
    v.push_back(std::string(200, '*'));
    return v;
  };
  t.record(values('a')).deleted(values('k')).record(values('A')).record(values('0'));
  for (uint32_t maxRead : {0u, 7u}) {
    SCOPED_TRACE("maxRead " + std::to_string(maxRead));
    Harness h(t.bytes());
    h.file.maxRead = maxRead;
    const auto rows = h.readAll();
    ASSERT_EQ(rows.size(), 3u);
    const char first[] = {'a', 'A', '0'};
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 400u) << "record " << r;
      for (size_t i = 0; i < 400; ++i)
        ASSERT_EQ(rows[r][i], std::string(1, static_cast<char>(first[r] + i % 10))) << "record " << r << " cell " << i;
    }
    EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(2), t.position(3)}));
    EXPECT_EQ(h.endBreaks(), 1u);
  }
}

// Sequential reading costs one tell and one read for every refill, the reads
// back to back, and no seek while the records are live.
TEST(Stream, HostCallsOfSequentialStreaming) {
  DbfBuilder t;
  t.field("NAME", 'C', 30).field("NUM", 'N', 8);
  for (int i = 0; i < 300; ++i) t.record({"name" + std::to_string(i), std::to_string(i)});
  for (uint32_t maxRead : {0u, 1000u, 333u}) {
    SCOPED_TRACE("maxRead " + std::to_string(maxRead));
    Harness h(t.bytes());
    h.file.maxRead = maxRead;
    h.open();
    h.section();
    const HostCall window = h.file.lastRead();
    const uint32_t windowEnd = window.offset + window.count;
    h.file.clearCalls();
    ASSERT_EQ(h.read(), 1);
    EXPECT_EQ(h.rows().size(), 300u);

    const auto &calls = h.file.calls;
    EXPECT_EQ(h.file.count(kSeek), 0u);
    ASSERT_EQ(calls.size() % 2, 0u);
    uint32_t expectAt = windowEnd;
    for (size_t i = 0; i + 1 < calls.size(); i += 2) {
      SCOPED_TRACE("refill " + std::to_string(i / 2) + ": " + describe(calls[i]) + " " + describe(calls[i + 1]));
      EXPECT_EQ(calls[i].slot, kTell);
      EXPECT_EQ(calls[i].offset, expectAt);
      EXPECT_EQ(calls[i + 1].slot, kRead);
      EXPECT_EQ(calls[i + 1].size, 2048u);
      EXPECT_EQ(calls[i + 1].offset, expectAt);
      expectAt += calls[i + 1].count;
    }
    // Every byte up to the marker after the last record, and no read past it.
    EXPECT_EQ(expectAt, t.bytes().size());
    const size_t perRefill = maxRead == 0 ? 2048 : maxRead;
    EXPECT_EQ(calls.size() / 2, (t.bytes().size() - windowEnd + perRefill - 1) / perRefill);
  }
}

TEST(Stream, DeletedRecordInsideTheWindowCostsNoHostCall) {
  DbfBuilder t = flaggedTable("LDDLDL");
  Harness h(t.bytes());
  h.open();
  h.section();
  h.file.clearCalls();
  ASSERT_EQ(h.read(), 1);
  EXPECT_EQ(h.rows().size(), 3u);
  EXPECT_TRUE(h.file.calls.empty()) << describe(h.file.calls.front());
}
