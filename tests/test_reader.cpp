// The character reader over the memory block file: the bytes it yields, the
// position it reports, and the exact host calls it makes for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memblock.h"
#include "vwchar.h"

using namespace vwtest;

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
  return b;
}

struct ReaderDeleter {
  void operator()(VwCharFile *cf) const { (void)VwCharToBlock(cf); }
};
using Reader = std::unique_ptr<VwCharFile, ReaderDeleter>;

Reader wrap(MemBlockFile &f) { return Reader(VwBlockToChar(f.handle())); }

std::string trace(const std::vector<HostCall> &calls) {
  std::string s;
  for (const auto &c : calls) s += describe(c) + "; ";
  return s.empty() ? "(no host call)" : s;
}

HostCall tellAt(uint32_t pos) {
  HostCall c{kTell};
  c.offset = pos;
  return c;
}
HostCall seekTo(uint32_t pos, int32_t origin = VW_SEEK_SET, int32_t result = 0) {
  HostCall c{kSeek};
  c.origin = origin;
  c.offset = pos;
  c.result = result;
  return c;
}
HostCall readAt(uint32_t pos, uint32_t count) {
  HostCall c{kRead};
  c.offset = pos;
  c.size = kVwWindowSize;
  c.count = count;
  return c;
}

// Reads n bytes; every one must be the file's.
void readBytes(VwCharFile *cf, const std::vector<uint8_t> &data, uint32_t from, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(VwCharGet(cf), data[from + i]) << "byte " << from + i;
}

}  // namespace

TEST(Reader, CreateAndDestroyMakeNoHostCall) {
  MemBlockFile f(pattern(10));
  f.position = 6;
  VwCharFile *cf = VwBlockToChar(f.handle());
  ASSERT_NE(cf, nullptr);
  EXPECT_EQ(VwCharTell(cf), 0u);
  EXPECT_EQ(VwCharGet(cf), f.data[0]);
  f.clearCalls();
  EXPECT_EQ(VwCharToBlock(cf), f.handle());
  EXPECT_TRUE(f.calls.empty()) << trace(f.calls);
  EXPECT_EQ(f.position, 10u) << "the block file stays where the last host call left it";
}

// The first refill asks where the file stands and seeks only when it is not at 0.
TEST(Reader, FirstReadSeeksOnlyWhenTheFileStandsElsewhere) {
  for (uint32_t start : {0u, 3u, 10u, 5000u}) {
    SCOPED_TRACE("block file at " + std::to_string(start));
    MemBlockFile f(pattern(10));
    f.position = start;
    Reader r = wrap(f);
    EXPECT_EQ(VwCharGet(r.get()), f.data[0]);
    std::vector<HostCall> want{tellAt(start)};
    if (start != 0) want.push_back(seekTo(0));
    want.push_back(readAt(0, 10));
    EXPECT_EQ(f.calls, want) << trace(f.calls);
    EXPECT_EQ(VwCharTell(r.get()), 1u);
  }
}

// Sequential reading at every short-read size: the bytes are the file's, the
// position counts each byte, and each refill is one tell and one read at the
// window's new position, never a seek.
TEST(Reader, SequentialReadsAtShortReadSizes) {
  for (uint32_t maxRead : {1u, 7u, 2047u, 2048u, 4096u}) {
    for (size_t size : {0u, 1u, 5u, 2047u, 2048u, 2049u, 4096u, 5000u}) {
      SCOPED_TRACE("read size " + std::to_string(maxRead) + ", file " + std::to_string(size));
      MemBlockFile f(pattern(size));
      f.maxRead = maxRead;
      Reader r = wrap(f);
      std::vector<uint8_t> got;
      for (int c; (c = VwCharGet(r.get())) != -1;) {
        got.push_back(static_cast<uint8_t>(c));
        ASSERT_EQ(VwCharTell(r.get()), got.size());
        ASSERT_LE(got.size(), size);
      }
      EXPECT_EQ(got, f.data);
      EXPECT_EQ(VwCharTell(r.get()), size + 1) << "the -1 counts as a byte";

      const uint32_t chunk = maxRead < kVwWindowSize ? maxRead : kVwWindowSize;
      const size_t refills = (size + chunk - 1) / chunk + 1;  // the last one finds the end
      ASSERT_EQ(f.calls.size(), 2 * refills) << trace(f.calls);
      uint32_t pos = 0;
      for (size_t i = 0; i < refills; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, size - pos));
        EXPECT_EQ(f.calls[2 * i], tellAt(pos)) << "refill " << i;
        EXPECT_EQ(f.calls[2 * i + 1], readAt(pos, n)) << "refill " << i;
        pos += n;
      }
    }
  }
}

TEST(Reader, PastTheEndEveryReadCountsOne) {
  struct Case {
    size_t size;
    std::vector<int> bytes;  // what successive reads yield
  } cases[] = {
      {0, {-1, -1, -1}},
      {5, {0, 7, 14, 21, 28, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.size));
    MemBlockFile f(pattern(c.size));
    Reader r = wrap(f);
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(VwCharGet(r.get()), c.bytes[i]) << "read " << i;
      EXPECT_EQ(VwCharTell(r.get()), i + 1) << "read " << i;
    }
  }
}

// A seek from the end tells the reader the file's size; from then on a
// read at or past it yields -1, counts one byte and asks the host nothing,
// however many there are.  Without that seek every such read asks.
TEST(Reader, PastTheKnownSizeNoHostCall) {
  struct Case {
    const char *what;
    size_t size;
    uint32_t endOffset;  // of the seek from the end
    bool learnsSize;     // a seek from the end is made
    uint32_t startAt;    // where reading starts, after that seek
  } cases[] = {
      {"no seek from the end", 100, 0, false, 0},
      {"seek to the end", 100, 0, true, 0},
      {"seek to five before the end", 100, 0xFFFFFFFBu, true, 0},
      {"empty file", 0, 0, true, 0},
      {"a full window, then the end", 2048, 0, true, 0},
      {"a seek past the end", 100, 0, true, 150},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemBlockFile f(pattern(c.size));
    Reader r = wrap(f);
    if (c.learnsSize) {
      ASSERT_EQ(VwCharSeek(r.get(), c.endOffset, VW_SEEK_END), 0);
    }
    ASSERT_EQ(VwCharSeek(r.get(), c.startAt, VW_SEEK_SET), 0);
    if (c.startAt < c.size) readBytes(r.get(), f.data, c.startAt, static_cast<uint32_t>(c.size) - c.startAt);
    f.clearCalls();
    const uint32_t end = std::max<uint32_t>(static_cast<uint32_t>(c.size), c.startAt);
    for (uint32_t i = 0; i < 1000; ++i) {
      ASSERT_EQ(VwCharGet(r.get()), -1) << "read " << i;
      ASSERT_EQ(VwCharTell(r.get()), end + i + 1) << "read " << i;
    }
    if (c.learnsSize) {
      EXPECT_TRUE(f.calls.empty()) << trace(f.calls);
    } else {
      EXPECT_EQ(f.count(kRead), 1000u);
    }
    // Back inside the file, reading goes on as before.
    if (c.size > 0) {
      ASSERT_EQ(VwCharSeek(r.get(), 0, VW_SEEK_SET), 0);
      EXPECT_EQ(VwCharGet(r.get()), f.data[0]);
    }
  }
}

// The size is the one the last seek from the end found: a file that grows
// afterwards shows its new bytes only after another such seek.
TEST(Reader, KnownSizeIsTheLastEndSeeks) {
  MemBlockFile f(pattern(10));
  Reader r = wrap(f);
  ASSERT_EQ(VwCharSeek(r.get(), 0, VW_SEEK_END), 0);
  f.data.push_back(0x42);
  ASSERT_EQ(VwCharSeek(r.get(), 10, VW_SEEK_SET), 0);
  EXPECT_EQ(VwCharGet(r.get()), -1);
  ASSERT_EQ(VwCharSeek(r.get(), 0, VW_SEEK_END), 0);
  ASSERT_EQ(VwCharSeek(r.get(), 10, VW_SEEK_SET), 0);
  EXPECT_EQ(VwCharGet(r.get()), 0x42);
  EXPECT_EQ(VwCharGet(r.get()), -1);

  // A seek from the end that fails teaches nothing.
  MemBlockFile g(pattern(10));
  Reader s = wrap(g);
  g.failNth(kTell, 1);
  EXPECT_EQ(VwCharSeek(s.get(), 0, VW_SEEK_END), -1);
  EXPECT_FALSE(s->sizeKnown);
}

TEST(Reader, FullWindowThenEndRefillsWithoutSeek) {
  MemBlockFile f(pattern(2048));
  Reader r = wrap(f);
  readBytes(r.get(), f.data, 0, 2048);
  f.clearCalls();
  EXPECT_EQ(VwCharGet(r.get()), -1);
  EXPECT_EQ(f.calls, (std::vector<HostCall>{tellAt(2048), readAt(2048, 0)})) << trace(f.calls);
  EXPECT_EQ(VwCharTell(r.get()), 2049u);
}

// Seeks of origin 0 and 1 after some bytes have been read.  A target inside
// the window [bufferPos, bufferPos + validCount) costs no host call; any other
// empties the window and seeks the host; the next read then refills there.
TEST(Reader, SeekInsideAndOutsideTheWindow) {
  struct Case {
    const char *what;
    uint32_t maxRead;   // short reads make a small window
    uint32_t before;    // bytes read first
    uint32_t offset;
    int32_t origin;
    uint32_t target;
    bool hostSeek;      // the seek calls the host
  } cases[] = {
      {"back to 3", 0, 10, 3, VW_SEEK_SET, 3, false},
      {"back to the window's start", 0, 10, 0, VW_SEEK_SET, 0, false},
      {"forward to the window's last byte", 0, 10, 2047, VW_SEEK_SET, 2047, false},
      {"to the first byte after the window", 0, 10, 2048, VW_SEEK_SET, 2048, true},
      {"far past the end", 0, 10, 100000, VW_SEEK_SET, 100000, true},
      {"small window: its last byte", 100, 10, 99, VW_SEEK_SET, 99, false},
      {"small window: just after it", 100, 10, 100, VW_SEEK_SET, 100, true},
      {"second window: back before it", 0, 2050, 2047, VW_SEEK_SET, 2047, true},
      {"second window: its first byte", 0, 2050, 2048, VW_SEEK_SET, 2048, false},
      {"second window: its last byte", 0, 2050, 4095, VW_SEEK_SET, 4095, false},
      {"second window: just after it", 0, 2050, 4096, VW_SEEK_SET, 4096, true},
      {"origin 1, offset 0, bytes unread", 0, 10, 0, VW_SEEK_CUR, 10, false},
      {"origin 1, forward", 0, 10, 20, VW_SEEK_CUR, 30, false},
      {"origin 1, backward", 0, 10, 0xFFFFFFFDu, VW_SEEK_CUR, 7, false},
      {"origin 1, backward past the window", 0, 2050, 0xFFFFFFFDu, VW_SEEK_CUR, 2047, true},
      {"origin 1, offset 0, window read to its end", 100, 100, 0, VW_SEEK_CUR, 100, true},
      {"origin 3 is origin 0", 0, 10, 3, 3, 3, false},
      {"origin -1 is origin 0", 0, 10, 3, -1, 3, false},
      {"origin 32767 is origin 0", 0, 10, 3000, 32767, 3000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemBlockFile f(pattern(5000));
    f.maxRead = c.maxRead;
    Reader r = wrap(f);
    readBytes(r.get(), f.data, 0, c.before);
    const uint32_t hostPosBefore = f.position;
    f.clearCalls();
    EXPECT_EQ(VwCharSeek(r.get(), c.offset, c.origin), 0);
    if (c.hostSeek)
      EXPECT_EQ(f.calls, std::vector<HostCall>{seekTo(c.target)}) << trace(f.calls);
    else
      EXPECT_TRUE(f.calls.empty()) << trace(f.calls);
    EXPECT_EQ(VwCharTell(r.get()), c.target);

    f.clearCalls();
    const int want = c.target < f.data.size() ? f.data[c.target] : -1;
    EXPECT_EQ(VwCharGet(r.get()), want);
    EXPECT_EQ(VwCharTell(r.get()), c.target + 1);
    if (c.hostSeek) {
      // The window is empty: the refill finds the file where the seek left it.
      ASSERT_GE(f.calls.size(), 2u) << trace(f.calls);
      EXPECT_EQ(f.calls[0], tellAt(c.target)) << trace(f.calls);
      EXPECT_EQ(f.calls.size(), 2u) << trace(f.calls);
    } else {
      EXPECT_TRUE(f.calls.empty()) << "the byte comes from the window: " << trace(f.calls);
      EXPECT_EQ(f.position, hostPosBefore);
    }
  }
}

// After any seek the bytes go on from the target, across later windows.
TEST(Reader, ReadingGoesOnFromASeekTarget) {
  for (uint32_t maxRead : {1u, 7u, 2047u, 2048u}) {
    for (uint32_t target : {0u, 3u, 2047u, 2048u, 2049u, 4000u}) {
      SCOPED_TRACE("read size " + std::to_string(maxRead) + ", target " + std::to_string(target));
      MemBlockFile f(pattern(5000));
      f.maxRead = maxRead;
      Reader r = wrap(f);
      readBytes(r.get(), f.data, 0, 10);
      ASSERT_EQ(VwCharSeek(r.get(), target, VW_SEEK_SET), 0);
      readBytes(r.get(), f.data, target, 5000 - target);
      EXPECT_EQ(VwCharGet(r.get()), -1);
      EXPECT_EQ(VwCharTell(r.get()), 5001u);
    }
  }
}

TEST(Reader, SeekFromTheEnd) {
  struct Case {
    const char *what;
    uint32_t before;  // bytes read first
    uint32_t offset;
    uint32_t target;
    bool thenHostSeek;  // the target lies outside the window
  } cases[] = {
      {"offset 0, empty reader", 0, 0, 100, true},
      {"offset 0 after reading", 5, 0, 100, true},
      {"five back, inside the window", 5, 0xFFFFFFFBu, 95, false},
      {"all the way back", 5, 0xFFFFFFFFu - 99, 0, false},
      {"past the end", 5, 10, 110, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemBlockFile f(pattern(100));
    Reader r = wrap(f);
    readBytes(r.get(), f.data, 0, c.before);
    f.clearCalls();
    ASSERT_EQ(VwCharSeek(r.get(), c.offset, VW_SEEK_END), 0);
    std::vector<HostCall> want{seekTo(c.offset, VW_SEEK_END), tellAt(c.target)};
    if (c.thenHostSeek) want.push_back(seekTo(c.target));
    EXPECT_EQ(f.calls, want) << trace(f.calls);
    EXPECT_EQ(VwCharTell(r.get()), c.target);
    f.clearCalls();
    EXPECT_EQ(VwCharGet(r.get()), c.target < 100 ? f.data[c.target] : -1);
    if (!c.thenHostSeek) {
      EXPECT_TRUE(f.calls.empty()) << "the window still holds it: " << trace(f.calls);
    }
  }
}

// Every way a seek can fail, and what the reader holds afterwards.
TEST(Reader, SeekFailures) {
  struct Case {
    const char *what;
    int32_t origin;
    uint32_t offset;
    int failSlot;  // the n-th future call of this slot fails
    int failCall;
    bool readerUnchanged;  // else: the window is emptied and the target kept
    uint32_t tellAfter;
    bool refillSeeks;  // the file does not stand at the target, so the next refill seeks
  } cases[] = {
      {"origin 2, the host seek fails", VW_SEEK_END, 0, kSeek, 1, true, 10, false},
      {"origin 2, the tell after it fails", VW_SEEK_END, 0, kTell, 1, true, 10, false},
      {"origin 0, outside the window, the host seek fails", VW_SEEK_SET, 3000, kSeek, 1, false, 3000, true},
      {"origin 1, outside the window, the host seek fails", VW_SEEK_CUR, 2990, kSeek, 1, false, 3000, true},
      // The end seek already moved the file there: the refill finds it in place.
      {"origin 2, the seek to the end's position fails", VW_SEEK_END, 0, kSeek, 2, false, 5000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemBlockFile f(pattern(5000));
    Reader r = wrap(f);
    readBytes(r.get(), f.data, 0, 10);
    const VwCharFile before = *r;
    f.failNth(c.failSlot, c.failCall);
    EXPECT_EQ(VwCharSeek(r.get(), c.offset, c.origin), -1);
    EXPECT_EQ(f.faultsInjected, 1);
    EXPECT_EQ(VwCharTell(r.get()), c.tellAfter);
    if (c.readerUnchanged) {
      EXPECT_EQ(r->unreadCount, before.unreadCount);
      EXPECT_EQ(r->validCount, before.validCount);
      EXPECT_EQ(r->bufferPos, before.bufferPos);
      EXPECT_EQ(r->nextByte, before.nextByte);
      EXPECT_EQ(VwCharGet(r.get()), f.data[10]);
      continue;
    }
    EXPECT_EQ(r->validCount, 0u);
    EXPECT_EQ(r->bufferPos, c.tellAfter);
    // The next read asks the host to seek to the target again before it reads.
    f.clearCalls();
    const uint32_t t = c.tellAfter;
    EXPECT_EQ(VwCharGet(r.get()), t < 5000 ? f.data[t] : -1);
    std::vector<HostCall> want{f.calls.empty() ? HostCall{kTell} : f.calls[0]};
    if (c.refillSeeks) want.push_back(seekTo(t));
    want.push_back(readAt(t, t < 5000 ? std::min<uint32_t>(2048, 5000 - t) : 0));
    // The end seek told the reader the size: at it there is nothing to ask.
    if (c.origin == VW_SEEK_END) want.clear();
    EXPECT_EQ(f.calls, want) << trace(f.calls);
  }
}

// A read that fails mid-file yields -1 (whatever count the host stored) and
// counts one byte; the next read tries the host again at the same place and
// goes on with the right bytes.
TEST(Reader, FailedReadMidFileRecovers) {
  for (uint32_t maxRead : {1u, 7u, 2048u}) {
    for (uint32_t failures : {1u, 2u, 5u}) {
      SCOPED_TRACE("read size " + std::to_string(maxRead) + ", failures " + std::to_string(failures));
      MemBlockFile f(pattern(5000));
      f.maxRead = maxRead;
      Reader r = wrap(f);
      const uint32_t at = maxRead == 2048 ? 2048 : 21;  // a window boundary
      readBytes(r.get(), f.data, 0, at);
      f.failAll(kRead);
      for (uint32_t i = 0; i < failures; ++i) {
        EXPECT_EQ(VwCharGet(r.get()), -1) << "failure " << i;
        EXPECT_EQ(VwCharTell(r.get()), at + i + 1);
        EXPECT_EQ(r->validCount, 0u) << "the count a failed read stored is disregarded";
      }
      f.failAll(kRead, false);
      f.clearCalls();
      readBytes(r.get(), f.data, at, 5000 - at);
      EXPECT_EQ(f.calls.at(1).slot, kRead) << "no seek: the failed read left the file in place: " << trace(f.calls);
      EXPECT_EQ(f.calls.at(1).offset, at);
      EXPECT_EQ(VwCharGet(r.get()), -1);
      EXPECT_EQ(VwCharTell(r.get()), 5001u);
    }
  }
}

// The block file may be moved by others between refills: the refill notices.
TEST(Reader, RefillSeeksWhenTheFileWasMoved) {
  MemBlockFile f(pattern(5000));
  Reader r = wrap(f);
  readBytes(r.get(), f.data, 0, 2048);
  f.position = 17;
  f.clearCalls();
  EXPECT_EQ(VwCharGet(r.get()), f.data[2048]);
  EXPECT_EQ(f.calls, (std::vector<HostCall>{tellAt(17), seekTo(2048), readAt(2048, 2048)})) << trace(f.calls);
}

// When the host's tell fails, the refill seeks to where the window goes on
// as if the file had moved, and reads there.
TEST(Reader, FailedTellStillSeeksToTheWindow) {
  for (uint32_t before : {0u, 2048u}) {
    SCOPED_TRACE("after " + std::to_string(before) + " bytes");
    MemBlockFile f(pattern(5000));
    Reader r = wrap(f);
    readBytes(r.get(), f.data, 0, before);
    f.clearCalls();
    f.failNth(kTell, 1);
    EXPECT_EQ(VwCharGet(r.get()), f.data[before]);
    HostCall failedTell{kTell};
    failedTell.result = 1;
    EXPECT_EQ(f.calls, (std::vector<HostCall>{failedTell, seekTo(before), readAt(before, 2048)})) << trace(f.calls);
    readBytes(r.get(), f.data, before + 1, 5000 - before - 1);
  }
}

// The run of failed reads never wraps into a positive count that would take
// unfilled window bytes: every read stays -1 and counts one byte.
TEST(Reader, LongRunPastTheEndNeverWraps) {
  for (size_t size : {0u, 5u, 2048u}) {
    SCOPED_TRACE("file of " + std::to_string(size));
    MemBlockFile f(pattern(size));
    Reader r = wrap(f);
    readBytes(r.get(), f.data, 0, static_cast<uint32_t>(size));
    constexpr uint32_t kRuns = 70000;  // past 32,768 and 65,536
    for (uint32_t i = 0; i < kRuns; ++i) {
      const int c = VwCharGet(r.get());
      if (c != -1) FAIL() << "read " << i << " past the end yielded " << c;
    }
    EXPECT_EQ(VwCharTell(r.get()), size + kRuns);
    // The file grows: the next read delivers the new byte, and the position
    // is the file's again.
    f.data.push_back(0x42);
    f.data.push_back(0x43);
    EXPECT_EQ(VwCharGet(r.get()), 0x42);
    EXPECT_EQ(VwCharTell(r.get()), size + 1);
    EXPECT_EQ(VwCharGet(r.get()), 0x43);
  }
}

// Far down a run the count is held at a floor: the position stops growing,
// and still no byte is taken from the window.
TEST(Reader, RunPastTheEndIsHeldAtAFloor) {
  MemBlockFile f(pattern(3));
  Reader r = wrap(f);
  readBytes(r.get(), f.data, 0, 3);
  EXPECT_EQ(VwCharGet(r.get()), -1);
  r->unreadCount = INT32_MIN + 2;  // as after some two billion reads past the end
  uint32_t last = VwCharTell(r.get());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(VwCharGet(r.get()), -1) << "read " << i;
    EXPECT_LT(r->unreadCount, 0);
    const uint32_t now = VwCharTell(r.get());
    EXPECT_GE(now, 3u);
    if (i >= 1) {
      EXPECT_LE(now - last, 1u) << "read " << i;
    }
    last = now;
  }
}

// A random walk of reads and seeks of every origin, at several short-read
// sizes, against a plain model: the position and every byte must agree.
TEST(Reader, RandomWalkAgreesWithAModel) {
  for (uint32_t maxRead : {1u, 7u, 2047u, 2048u, 4096u}) {
    SCOPED_TRACE("read size " + std::to_string(maxRead));
    const std::vector<uint8_t> data = pattern(6000);
    MemBlockFile f(data);
    f.maxRead = maxRead;
    Reader r = wrap(f);
    std::mt19937 rng(maxRead);
    uint32_t pos = 0;
    for (int step = 0; step < 4000; ++step) {
      const uint32_t op = rng() % 10;
      if (op < 6) {
        const uint32_t n = rng() % 300;
        for (uint32_t i = 0; i < n; ++i, ++pos) {
          const int want = pos < data.size() ? data[pos] : -1;
          ASSERT_EQ(VwCharGet(r.get()), want) << "step " << step << ", position " << pos;
        }
      } else {
        const int32_t origin = static_cast<int32_t>(op - 6);  // 0, 1, 2, and 3 as 0
        const int32_t delta = static_cast<int32_t>(rng() % 4200) - 2100;
        uint32_t target = 0, offset = 0;
        switch (origin) {
          case VW_SEEK_CUR:
            offset = pos + static_cast<uint32_t>(delta) > 7000 ? 0 : static_cast<uint32_t>(delta);
            target = pos + offset;
            break;
          case VW_SEEK_END:
            offset = static_cast<uint32_t>(-static_cast<int32_t>(rng() % 6000));
            target = static_cast<uint32_t>(data.size()) + offset;
            break;
          default:
            target = offset = rng() % 6100;
            break;
        }
        ASSERT_EQ(VwCharSeek(r.get(), offset, origin), 0) << "step " << step;
        pos = target;
      }
      ASSERT_EQ(VwCharTell(r.get()), pos) << "step " << step;
    }
  }
}
