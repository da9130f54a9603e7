// The built shared library as a host meets it: loaded with dlopen, every
// routine and data object found by name, nothing linked in statically.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "memblock.h"
#include "output_routines.h"
#include "vsdbs.h"

using namespace vwtest;

namespace {

// The static local makes dlopen run once, on the first call, and later calls return the same
// handle, or the same null if the load failed. The handle is not closed, so pointers looked up
// through it stay valid. RTLD_NOW resolves undefined functions at load, so one that is missing
// fails here rather than at its first call; RTLD_LOCAL keeps the names out of the global scope, so
// they must be looked up through this handle.
void *library() {
  static void *handle = dlopen(VS_DBS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// T is a function type or a data type, const included. The cast is unchecked: a T that differs
// from the library's declaration still compiles and goes wrong when used. An unknown name gives
// null, so callers assert before using the pointer.
template <class T>
T *symbol(const char *name) {
  return reinterpret_cast<T *>(dlsym(library(), name));
}

// A fatal failure in SetUp keeps the test body from running, so no test passes a null handle to
// dlsym, which glibc takes as a search of the global scope.
class Loaded : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(library(), nullptr) << VS_DBS_LIBRARY << ": " << dlerror(); }
};

// ---- A host's side of the stream --------------------------------------------

// What the host was told.
struct StreamSeen {
  // A null text is kept as nullopt, apart from an empty string.
  std::vector<std::optional<std::string>> cells;
  std::vector<std::string> columns;
  std::vector<std::pair<int32_t, uint32_t>> breaks;
  uint32_t user1 = 0, user2 = 0;
};
// The callbacks are plain function pointers and can capture nothing, so they reach the record
// through this pointer. They don't check it: it must be set before a stream call can reach them.
StreamSeen *seen = nullptr;

int32_t onBreak(int32_t kind, uint32_t position, uint32_t u1, uint32_t u2) {
  seen->breaks.emplace_back(kind, position);
  seen->user1 = u1;
  seen->user2 = u2;
  return 0;
}
int32_t onCell(const char *text, uint32_t, uint32_t) {
  seen->cells.push_back(text ? std::optional<std::string>(text) : std::nullopt);
  return 0;
}
int32_t onColumn(const VwColumnInfo *column, uint32_t, uint32_t) {
  seen->columns.emplace_back(column->name);
  return 0;
}

}  // namespace

TEST_F(Loaded, FindsEveryExportByName) {
  std::ifstream list(VS_DBS_EXPORTS);
  ASSERT_TRUE(list) << VS_DBS_EXPORTS;
  size_t found = 0;
  for (std::string name; std::getline(list, name);) {
    if (name.empty()) continue;
    EXPECT_NE(dlsym(library(), name.c_str()), nullptr) << name;
    ++found;
  }
  // A floor on the names checked, since an empty or cut-off list would otherwise pass the loop
  // without testing anything.
  EXPECT_GE(found, 32u);
  // The reader's internals stay inside.
  EXPECT_EQ(dlsym(library(), "VwBlockToChar"), nullptr);
  EXPECT_EQ(dlsym(library(), "vxfilbuf"), nullptr);
}

TEST_F(Loaded, ReadsTheIdentification) {
  auto *getInfo = symbol<int32_t(void *, uint32_t, VwDbsProc *)>("VwGetInfo");
  ASSERT_NE(getInfo, nullptr);
  uint32_t marker = 0;
  EXPECT_EQ(getInfo(&marker, VW_INFO_MARKER, nullptr), 1);
  EXPECT_EQ(marker, VW_INFO_MARKER_VALUE);
  uint16_t ids[2] = {};
  EXPECT_EQ(getInfo(ids, VW_INFO_TYPE_IDS, nullptr), 1);
  EXPECT_EQ(ids[0], VW_TYPE_DBASE3);
  EXPECT_EQ(ids[1], VW_TYPE_DBASE4);
  uint16_t procSize = 0, initSize = 0;
  getInfo(&procSize, VW_INFO_PROC_SIZE, nullptr);
  getInfo(&initSize, VW_INFO_INIT_SIZE, nullptr);

  const auto *id = symbol<const VwDbsIdEntry>("VwDbsId");
  const auto *types = symbol<const int32_t>("NTypesPerFilter");
  const auto *initOffset = symbol<const int32_t>("InitDataOffset");
  const auto *init = symbol<const VwDbsInitData>("VwDbsInit");
  ASSERT_TRUE(id && types && initOffset && init);
  EXPECT_EQ(*types, 2);
  EXPECT_EQ(id[0].typeId, ids[0]);
  EXPECT_EQ(id[1].typeId, ids[1]);
  EXPECT_STREQ(id[0].name, "DBase III");
  EXPECT_STREQ(id[1].name, "DBase IV/V");
  // The initial data is the tail of the instance block: its offset plus its size must land exactly
  // on the block's end.
  EXPECT_EQ(*initOffset + initSize, procSize);
  EXPECT_STREQ(init->unknown, "UNKNOWN");

  // The routine table hands out the same routine.
  auto *getRtns = symbol<VwRtns *(VwRtns *, uint32_t)>("VwGetRtns");
  ASSERT_NE(getRtns, nullptr);
  VwRtns rtns{};
  EXPECT_EQ(getRtns(&rtns, 19), &rtns);
  EXPECT_EQ(reinterpret_cast<void *>(rtns.getInfo), reinterpret_cast<void *>(getInfo));
}

TEST_F(Loaded, OpensACompanionByNameAndByBaseName) {
  auto *blockOpen = symbol<VwBlockFile(VwBlockFile, const char *, uint32_t)>("VwBlockOpen");
  auto *blockClose = symbol<int32_t(VwBlockFile)>("VwBlockClose");
  ASSERT_TRUE(blockOpen && blockClose);
  MemBlockFile table, companion({'m'});
  std::vector<std::string> asked;  // "1:name" or "9:base name"
  // Captured by reference, so clearing it later makes the same handler refuse opens by name.
  bool byName = true;
  table.setOpenHandler([&](VwBlockFile *out, int32_t kind, const void *what, int32_t) {
    if (kind == VW_OPEN_BY_NAME) {
      asked.push_back("1:" + std::string(static_cast<const char *>(what)));
      // Refuses before *out is written; the nonzero result is what sends the library on to its
      // second request.
      if (!byName) return 1;
    } else {
      const auto *request = static_cast<const VwBlockOpenSpec *>(what);
      asked.push_back("9:" + std::string(request->baseName) + (request->fileHandle == table.handle() ? "" : " (wrong file)"));
    }
    *out = companion.handle();
    return 0;
  });

  EXPECT_EQ(blockOpen(table.handle(), "memo/orders.dbt", 0), companion.handle());
  EXPECT_EQ(asked, (std::vector<std::string>{"1:memo/orders.dbt"}));
  EXPECT_EQ(blockClose(companion.handle()), 0);

  byName = false;
  asked.clear();
  // With the name refused, a second request must follow, carrying what comes after the last
  // backslash: "C:\memo\orders.dbt" is asked for again as "orders.dbt".
  EXPECT_EQ(blockOpen(table.handle(), "C:\\memo\\orders.dbt", 0), companion.handle());
  EXPECT_EQ(asked, (std::vector<std::string>{"1:C:\\memo\\orders.dbt", "9:orders.dbt"}));
  EXPECT_EQ(blockClose(companion.handle()), 0);
  // Both opens were given the same companion, so its two closes add up here.
  EXPECT_EQ(companion.count(kClose), 2u);
}

TEST_F(Loaded, StreamsATableThroughTheRoutineTable) {
  auto *getRtns = symbol<VwRtns *(VwRtns *, uint32_t)>("VwGetRtns");
  auto *charOpen = symbol<VwCharFile *(VwCharFile *, const char *, uint32_t)>("VwCharBlockOpen");
  auto *charClose = symbol<int32_t(VwCharFile *)>("VwCharBlockClose");
  ASSERT_TRUE(getRtns && charOpen && charClose);
  VwRtns r{};
  getRtns(&r, 19);

  DbfBuilder t;
  t.version(0x83).field("NAME", 'C', 8).field("QTY", 'N', 4).field("NOTE", 'M', 10).field("PAID", 'L', 1);
  // Three records, the middle one deleted: Bob must leave neither cells nor a break, so eight
  // cells and two record breaks are expected below.
  t.record({"Ann", "12", "1", "Y"}).deleted({"Bob", "3", "", "N"}).record({"Cy", "", "", "f"});
  MemBlockFile file(t.bytes());
  MemBlockFile memo({'x'});
  // Answers any open with the memo file, whatever the kind or name asked for.
  file.setOpenHandler([&](VwBlockFile *out, int32_t, const void *, int32_t) {
    *out = memo.handle();
    return 0;
  });

  StreamSeen rec;
  seen = &rec;
  VwDbsProc *proc = r.allocProc();
  ASSERT_NE(proc, nullptr);
  VwCharFile *reader = nullptr;
  EXPECT_EQ(r.localUp(file.handle(), &reader, proc), file.handle());
  ASSERT_NE(reader, nullptr);
  r.setUser(0xCAFE, 0xF00D, proc);
  registerOutputRoutines(r, proc, {&onBreak, &onCell, &onColumn});

  VwOpenInfo info{};
  ASSERT_EQ(r.streamOpen(reader, VW_TYPE_DBASE4, 0, &info, proc), 0);
  EXPECT_EQ(info.typeMark, 122);
  EXPECT_STREQ(info.typeName, "DBase IV/V");
  EXPECT_EQ(r.streamSection(reader, proc), 0);
  int32_t rc = 0;
  // Zero means there is more to read and 1 means the end. The guard turns a stream that never ends
  // into a failed check on rc instead of a hang.
  for (int guard = 0; guard < 100 && (rc = r.streamRead(reader, proc)) == 0; ++guard) {
  }
  EXPECT_EQ(rc, 1);

  EXPECT_EQ(rec.columns, (std::vector<std::string>{"NAME", "QTY", "NOTE", "PAID"}));
  using Cell = std::optional<std::string>;
  // Blank QTY comes out as a null cell, while a blank NOTE still gives the memo text.
  EXPECT_EQ(rec.cells, (std::vector<Cell>{"Ann", "12", "(Memo File)", "YES", "Cy", std::nullopt, "(Memo File)", "FALSE"}));
  EXPECT_EQ(rec.breaks, (std::vector<std::pair<int32_t, uint32_t>>{
                            {VW_BREAK_RECORD, t.position(0)}, {VW_BREAK_RECORD, t.position(2)}, {VW_BREAK_END, 0}}));
  EXPECT_EQ(rec.user1, 0xCAFEu);
  EXPECT_EQ(rec.user2, 0xF00Du);

  // The memo file beside the table, opened through the table's reader.
  VwCharFile *memoReader = charOpen(reader, "orders.dbt", 0);
  // Failure is reported as a special pointer value, so a test against null would not catch it.
  ASSERT_NE(memoReader, VW_CHAR_OPEN_FAILED);
  EXPECT_EQ(charClose(memoReader), 0);
  EXPECT_EQ(memo.count(kClose), 1u);

  // The instance is freed last because streamClose and localDown both still take it; localDown
  // hands back the file handle that localUp was given.
  VwBlockFile back = nullptr;
  r.streamClose(reader, proc);
  r.localDown(reader, &back, proc);
  EXPECT_EQ(back, file.handle());
  EXPECT_EQ(file.count(kClose), 0u);  // the host's table file stays open
  r.freeProc(proc);
  // rec is a local, so the global must not outlive it.
  seen = nullptr;
}
