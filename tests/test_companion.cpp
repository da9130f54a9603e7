// The block-file wrappers and the opening of companion files, as the host's
// block file operations see them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memblock.h"
#include "vwchar.h"

using namespace vwtest;

// The reader is allocated with the C allocator: this test is linked with
// malloc wrapped (--wrap=malloc), so that failing it on demand is how a test
// runs out of memory.  Only calls from the code linked in here are wrapped,
// the filter's among them; the C++ runtime's own allocations are not.
namespace {
int failMalloc = 0;  // fail the next n allocations
}  // namespace

extern "C" void *__real_malloc(std::size_t size);
extern "C" void *__wrap_malloc(std::size_t size) {
  if (failMalloc > 0) {
    --failMalloc;
    return nullptr;
  }
  return __real_malloc(size);
}

namespace {

// One call of the open operation, as the host received it.
struct Request {
  int32_t kind = 0;
  int32_t flags = 0;
  std::string name;               // kind 1
  VwBlockFile specFile = nullptr;  // kind 9
  std::string baseName;           // kind 9, up to its NUL
  bool nulInField = false;        // kind 9: the NUL lies inside the 256 bytes
};

// A table file already open, and a companion the host can open next to it.
struct Host {
  MemBlockFile table{{1, 2, 3}};
  MemBlockFile companion{{'c', 'o', 'm', 'p'}};
  std::vector<Request> requests;
  // Result of each request in turn; requests past the end succeed.
  std::vector<int32_t> results;
  // A failing host still scribbles on the handle, which must not be used.
  VwBlockFile scribble = reinterpret_cast<VwBlockFile>(uintptr_t{0x5151});

  Host() {
    table.setOpenHandler([this](VwBlockFile *out, int32_t kind, const void *what, int32_t flags) {
      Request r;
      r.kind = kind;
      r.flags = flags;
      if (kind == VW_OPEN_BY_NAME) {
        r.name = static_cast<const char *>(what);
      } else if (kind == VW_OPEN_BY_SPEC) {
        const auto *request = static_cast<const VwBlockOpenSpec *>(what);
        r.specFile = request->fileHandle;
        r.nulInField = std::memchr(request->baseName, '\0', sizeof request->baseName) != nullptr;
        if (r.nulInField) r.baseName = request->baseName;
      }
      const size_t i = requests.size();
      requests.push_back(r);
      const int32_t rc = i < results.size() ? results[i] : 0;
      *out = rc == 0 ? companion.handle() : scribble;
      return rc;
    });
  }
};

std::string describe(const Request &r) {
  if (r.kind == VW_OPEN_BY_NAME) return "open(1, \"" + r.name + "\", " + std::to_string(r.flags) + ")";
  return "open(" + std::to_string(r.kind) + ", {" + (r.nulInField ? "\"" + r.baseName + "\"" : "unterminated") +
         "}, " + std::to_string(r.flags) + ")";
}

std::string describe(const std::vector<Request> &rs) {
  std::string s;
  for (const auto &r : rs) s += describe(r) + " ";
  return s;
}

}  // namespace

// ---- Wrappers -------------------------------------------------------------

TEST(BlockWrappers, SeekPassesOriginBeforeOffset) {
  MemBlockFile f(std::vector<uint8_t>(200));
  EXPECT_EQ(VwBlockSeek(f.handle(), 100, 2), 0);
  // Only the low 16 bits of the origin count.
  EXPECT_EQ(VwBlockSeek(f.handle(), 7, 0x10000), 0);
  HostCall end{kSeek}, start{kSeek};
  end.origin = 2;
  end.offset = 100;
  start.origin = 0;
  start.offset = 7;
  EXPECT_EQ(f.calls, (std::vector<HostCall>{end, start}));
  f.failNth(kSeek, 1);
  EXPECT_EQ(VwBlockSeek(f.handle(), 0, 0), -1);
}

TEST(BlockWrappers, ReadTakesA16BitSizeAndStoresTheCount) {
  struct Case {
    const char *what;
    uint32_t start;    // where the host's file stands
    uint32_t size;     // as passed
    uint32_t asked;    // as the host sees it
    uint32_t maxRead;  // host places at most this many (0: all)
    bool fail;
    int32_t result;
    uint16_t count;
  };
  const Case cases[] = {
      {"whole", 0, 10, 10, 0, false, 0, 10},
      {"short read is success", 0, 10, 10, 4, false, 0, 4},
      {"near the end of the file", 58, 10, 10, 0, false, 0, 6},
      {"size cut to 16 bits", 3, 0x10005, 5, 0, false, 0, 5},
      {"failure stores the host's count", 0, 10, 10, 0, true, -1, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    MemBlockFile f(bytes);
    f.maxRead = c.maxRead;
    f.position = c.start;
    if (c.fail) f.failNth(kRead, 1);
    std::vector<uint8_t> dst(0x10010);  // room for a size that was not cut, so that the check reports it
    uint16_t count = 0xBEEF;
    EXPECT_EQ(VwBlockRead(f.handle(), dst.data(), c.size, &count), c.result);
    EXPECT_EQ(count, c.count);
    ASSERT_EQ(f.count(kRead), 1u);
    EXPECT_EQ(f.calls[0].size, c.asked);
    if (!c.fail) {
      EXPECT_EQ(dst[0], c.start);
    }
  }
}

TEST(BlockWrappers, TellAndClose) {
  MemBlockFile f(std::vector<uint8_t>(10));
  f.position = 0x12345;
  EXPECT_EQ(VwBlockTell(f.handle()), 0x12345u);
  f.failNth(kTell, 1);
  EXPECT_EQ(VwBlockTell(f.handle()), 0xFFFFFFFFu);

  f.failNth(kClose, 1);
  EXPECT_EQ(VwBlockClose(f.handle()), 0);  // the host's failure is dropped
  EXPECT_EQ(f.count(kClose), 1u);
  EXPECT_EQ(f.calls.back().result, 1);
}

TEST(BlockWrappers, SUAllocZeroFills) {
  // Dirty the heap first, so that a block handed back unfilled shows.
  for (int i = 0; i < 8; ++i) {
    void *p = std::malloc(4096);
    std::memset(p, 0xEE, 4096);
    std::free(p);
  }
  for (uint32_t size : {1u, 13u, 4096u, 100000u}) {
    auto *p = static_cast<uint8_t *>(SUAlloc(size, 0xDEADBEEF));
    ASSERT_NE(p, nullptr) << size;
    size_t nonZero = 0;
    for (uint32_t i = 0; i < size; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "size " << size;
    std::free(p);
  }
}

// ---- VwBlockOpen ------------------------------------------------------------

TEST(CompanionOpen, RequestsByNameThenByBaseName) {
  const std::string long255(255, 'x'), long256(256, 'y');
  struct Case {
    std::string name;
    bool firstSucceeds;
    const char *baseName;  // the second request's; nullptr: there is none
  };
  const Case cases[] = {
      {"orders.dat", true, nullptr},
      {"data/sub/orders.dat", false, "orders.dat"},
      {"data\\orders.dat", false, "orders.dat"},
      {"C:orders.dat", false, "orders.dat"},
      {"/orders.dat", false, "orders.dat"},
      {"orders.dat", false, "orders.dat"},
      {"a:b\\c/orders.dat", false, "orders.dat"},
      {"data/", false, ""},
      {"dir/" + long255, false, long255.c_str()},       // the longest base name that fits
      {long256 + "/" + long255, false, long255.c_str()},  // a long name is sent whole
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.size() > 40 ? c.name.substr(0, 20) + "...(" + std::to_string(c.name.size()) + ")" : c.name);
    Host host;
    if (!c.firstSucceeds) host.results = {1, 0};
    const VwBlockFile got = VwBlockOpen(host.table.handle(), c.name.c_str(), 0x1234);
    EXPECT_EQ(got, host.companion.handle());
    ASSERT_EQ(host.requests.size(), c.baseName ? 2u : 1u) << describe(host.requests);
    EXPECT_EQ(host.requests[0].kind, VW_OPEN_BY_NAME);
    EXPECT_EQ(host.requests[0].name, c.name);
    EXPECT_EQ(host.requests[0].flags, 1);
    if (c.baseName) {
      const Request &second = host.requests[1];
      EXPECT_EQ(second.kind, VW_OPEN_BY_SPEC);
      EXPECT_EQ(second.flags, 1);
      EXPECT_EQ(second.specFile, host.table.handle());
      EXPECT_TRUE(second.nulInField);
      EXPECT_EQ(second.baseName, c.baseName);
    }
    // The requests went through the open file's table, nothing else.
    EXPECT_EQ(host.table.calls.size(), host.requests.size());
    EXPECT_TRUE(host.companion.calls.empty());
  }
}

TEST(CompanionOpen, Failures) {
  const std::string tooLong(256, 'z');
  struct Case {
    const char *what;
    std::string name;
    std::vector<int32_t> results;
    size_t requests;
  };
  const Case cases[] = {
      {"empty name: no host call", "", {}, 0},
      {"both requests fail", "data/orders.dat", {1, 1}, 2},
      {"second decides, whatever the first said", "orders.dat", {0x7FFF, -1}, 2},
      {"base name of 256 characters: no second request", "dir/" + tooLong, {1}, 1},
      {"name of 256 characters, no separator", tooLong, {1}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    host.results = c.results;
    EXPECT_EQ(VwBlockOpen(host.table.handle(), c.name.c_str(), 0), VW_OPEN_FAILED);
    EXPECT_EQ(host.requests.size(), c.requests) << describe(host.requests);
    EXPECT_EQ(host.table.calls.size(), c.requests);
  }
}

// ---- VwCharBlockOpen / VwCharBlockClose ------------------------------------------

TEST(CompanionReader, OpensReadsAndCloses) {
  Host host;
  host.results = {1, 0};  // found by its base name
  VwCharFile *table = VwBlockToChar(host.table.handle());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(VwCharGet(table), 1);  // the table's reader has moved on; the companion's starts afresh

  VwCharFile *comp = VwCharBlockOpen(table, "memo/orders.dbt", 0x10009);
  ASSERT_NE(comp, VW_CHAR_OPEN_FAILED);
  ASSERT_NE(comp, nullptr);
  ASSERT_EQ(host.requests.size(), 2u) << describe(host.requests);
  EXPECT_EQ(host.requests[1].baseName, "orders.dbt");
  EXPECT_EQ(host.requests[1].specFile, host.table.handle());
  EXPECT_EQ(comp->blockFile, host.companion.handle());

  EXPECT_EQ(VwCharTell(comp), 0u);
  std::string got;
  for (int b; (b = VwCharGet(comp)) != -1;) got += static_cast<char>(b);
  EXPECT_EQ(got, "comp");
  EXPECT_EQ(host.companion.count(kClose), 0u);

  host.companion.failNth(kClose, 1);
  EXPECT_EQ(VwCharBlockClose(comp), 0);
  EXPECT_EQ(host.companion.count(kClose), 1u);
  EXPECT_EQ(host.table.count(kClose), 0u);
  EXPECT_EQ(VwCharToBlock(table), host.table.handle());
}

TEST(CompanionReader, FailuresAreMinusOneNotNull) {
  Host host;
  VwCharFile *table = VwBlockToChar(host.table.handle());
  ASSERT_NE(table, nullptr);

  host.results = {1, 1};
  EXPECT_EQ(VwCharBlockOpen(table, "memo/orders.dbt", 0), VW_CHAR_OPEN_FAILED);
  EXPECT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(VwCharBlockOpen(table, "", 0), VW_CHAR_OPEN_FAILED);
  EXPECT_EQ(host.requests.size(), 2u);

  // Opened, but no memory for the reader: the new file is closed again.
  host.results.clear();
  host.requests.clear();
  failMalloc = 1;
  EXPECT_EQ(VwCharBlockOpen(table, "orders.dbt", 0), VW_CHAR_OPEN_FAILED);
  EXPECT_EQ(failMalloc, 0) << "the reader was not allocated with malloc";
  failMalloc = 0;
  EXPECT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.companion.count(kClose), 1u);
  EXPECT_EQ(host.table.count(kClose), 0u);

  VwCharToBlock(table);
}
