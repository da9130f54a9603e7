// Block files over real files and memory, as the filter sees them through
// the handle, and the opening of companion files beside a table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "block_file.h"
#include "dbfbuilder.h"
#include "deletion_flags.h"
#include "files.h"
#include "filter_library.h"
#include "identify.h"
#include "render.h"
#include "session.h"

namespace vwhost {
namespace {

using vwtest::TempFolder;

std::string readAll(VwBlockFile bf) {
  std::string out;
  char buf[7];  // an odd size: reads end mid-way
  for (;;) {
    uint32_t n = 0;
    if (bf->read(bf, buf, sizeof buf, &n) != 0 || n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Opens name beside `table` through slot 6 with kind 9, as the filter does.
VwBlockFile openBeside(BlockFile &table, const std::string &name) {
  VwBlockOpenSpec request{};
  request.fileHandle = table.handle();
  std::snprintf(request.baseName, sizeof request.baseName, "%s", name.c_str());
  VwBlockFile out = nullptr;
  VwBlockFile h = table.handle();
  return h->open(&out, VW_OPEN_BY_SPEC, &request, 1) == 0 ? out : nullptr;
}

template <class MakeFile>
void checkContract(MakeFile make) {
  std::unique_ptr<BlockFile> f = make("0123456789");
  VwBlockFile h = f->handle();
  EXPECT_EQ(BlockFile::from(h), f.get());
  EXPECT_EQ(readAll(h), "0123456789");
  uint32_t n = 99, pos = 0;
  char c = 0;
  EXPECT_EQ(h->read(h, &c, 1, &n), 0);
  EXPECT_EQ(n, 0u) << "0 bytes at the end";
  EXPECT_EQ(h->seek(h, VW_SEEK_END, 0), 0);
  EXPECT_EQ(h->tell(h, &pos), 0);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(h->seek(h, VW_SEEK_SET, 3), 0);
  EXPECT_EQ(h->read(h, &c, 1, &n), 0);
  EXPECT_EQ(c, '3');
  EXPECT_EQ(h->seek(h, VW_SEEK_SET, 100), 0) << "beyond the end is a position";
  EXPECT_EQ(h->read(h, &c, 1, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(h->seek(h, VW_SEEK_END, 0xFFFFFFFFu), 0) << "past 32 bits";
  EXPECT_NE(h->seek(h, 7, 0), 0) << "unknown origin";
  auto size = f->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 10u);
}

TEST(BlockFile, FileAndMemoryKeepTheSlotContracts) {
  TempFolder dir;
  checkContract([&](const std::string &bytes) -> std::unique_ptr<BlockFile> {
    auto f = FileBlock::open(dir.write("t.dbf", bytes));
    EXPECT_TRUE(f) << f.error();
    return std::move(*f);
  });
  checkContract([](const std::string &bytes) -> std::unique_ptr<BlockFile> {
    return std::make_unique<MemoryBlock>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  });
}

TEST(BlockFile, OpenRefusesWhatIsNotARegularFile) {
  TempFolder dir;
  auto missing = FileBlock::open(dir.path() + "/none.dbf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none.dbf: No such file"), std::string::npos) << missing.error();
  auto folder = FileBlock::open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("is a directory"), std::string::npos) << folder.error();
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = FileBlock::open(fifo);  // must not hang waiting for a writer
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().find("not a regular file"), std::string::npos) << pipe.error();
}

// Kind 9: the base name in the table's folder, never outside it.
TEST(BlockFile, CompanionsOpenOnlyInTheTablesFolder) {
  TempFolder dir;
  TempFolder outside;
  outside.write("secret.dbt", "secret");
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  dir.write("sub/deep.dbt", "deep");
  dir.write("memo.dbt", "memo");
  dir.write("UPPER.DBT", "upper");
  dir.write("twin.dbt", "a");
  dir.write("TWIN.DBT", "b");
  ASSERT_EQ(symlink((outside.path() + "/secret.dbt").c_str(), (dir.path() + "/link.dbt").c_str()), 0);
  ASSERT_EQ(symlink("memo.dbt", (dir.path() + "/alias.dbt").c_str()), 0);
  auto table = FileBlock::open(dir.write("t.dbf", "table"));
  ASSERT_TRUE(table);

  struct Case {
    const char *name;
    const char *content;  // nullptr: refused
  } cases[] = {
      {"memo.dbt", "memo"},   {"MEMO.DBT", "memo"},     {"upper.dbt", "upper"}, {"alias.dbt", nullptr},
      {"twin.dbt", "a"},      {"Twin.dbt", nullptr},    {"link.dbt", nullptr},  {"..", nullptr},
      {".", nullptr},         {"", nullptr},            {"sub/deep.dbt", nullptr}, {"sub", nullptr},
      {"../t.dbf", nullptr},  {"sub\\deep.dbt", nullptr}, {"none.dbt", nullptr},
  };
  for (const Case &c : cases) {
    VwBlockFile f = openBeside(**table, c.name);
    if (c.content == nullptr) {
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(readAll(f), c.content) << c.name;
    EXPECT_EQ(f->close(f), 0);  // frees it: ASan reports a leak otherwise
  }
  auto why = (*table)->openBeside("link.dbt");
  ASSERT_FALSE(why);
  EXPECT_NE(why.error().find("symbolic link"), std::string::npos) << why.error();
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.dbt").c_str(), 0600), 0);
  EXPECT_EQ(openBeside(**table, "fifo.dbt"), nullptr) << "not a regular file, and the open must not hang";
}

// The folder is held from the moment the table is opened: a new folder put
// at the same path later lends the table none of its files.
TEST(BlockFile, CompanionsComeFromTheFolderTheTableWasOpenedIn) {
  TempFolder root;
  ASSERT_EQ(mkdir((root.path() + "/d").c_str(), 0700), 0);
  root.write("d/memo.dbt", "first");
  auto table = FileBlock::open(root.write("d/t.dbf", "table"));
  ASSERT_TRUE(table);
  ASSERT_EQ(rename((root.path() + "/d").c_str(), (root.path() + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir((root.path() + "/d").c_str(), 0700), 0);
  root.write("d/memo.dbt", "second");
  root.write("d/new.dbt", "new");
  VwBlockFile memo = openBeside(**table, "memo.dbt");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(readAll(memo), "first");
  memo->close(memo);
  EXPECT_EQ(openBeside(**table, "new.dbt"), nullptr);
}

// A name swapped between a regular file and a link to a file outside, as
// fast as another thread can: the lookup opens the folder's own file or
// nothing, never the file outside.
TEST(BlockFile, ASwappedLinkNeverLeadsOutside) {
  TempFolder dir, outside;
  const std::string secret = outside.write("secret", "secret");
  const std::string plain = dir.write("plain", "plain");
  auto table = FileBlock::open(dir.write("t.dbf", "table"));
  ASSERT_TRUE(table);
  const std::string name = dir.path() + "/memo.dbt", tmp = dir.path() + "/swap";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool link = false; !stop.load(); link = !link) {
      if (link) (void)symlink(secret.c_str(), tmp.c_str());
      else (void)::link(plain.c_str(), tmp.c_str());
      (void)rename(tmp.c_str(), name.c_str());
    }
  });
  int opened = 0, leaked = 0;
  for (int i = 0; i < 2000; ++i) {
    VwBlockFile f = openBeside(**table, "memo.dbt");
    if (f == nullptr) continue;
    ++opened;
    leaked += readAll(f) != "plain";
    f->close(f);
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << "of " << opened << " opened";
}

// Kind 1 opens only in the folder of the file whose table it came through:
// a plain name there, or an absolute path to that folder.
TEST(BlockFile, KindOneOpensOnlyInTheFilesFolder) {
  TempFolder dir, outside;
  const std::string memo = dir.write("memo.dbt", "memo");
  const std::string secret = outside.write("secret.dbt", "secret");
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  dir.write("sub/deep.dbt", "deep");
  ASSERT_EQ(symlink(dir.path().c_str(), (outside.path() + "/again").c_str()), 0);
  auto table = FileBlock::open(dir.write("t.dbf", "table"));
  ASSERT_TRUE(table);
  struct Case {
    std::string name;
    const char *content;  // nullptr: refused
  } cases[] = {
      {memo, "memo"},
      {"memo.dbt", "memo"},
      {outside.path() + "/again/memo.dbt", "memo"},  // another path to the same folder
      {secret, nullptr},
      {"/etc/passwd", nullptr},
      {dir.path() + "/sub/deep.dbt", nullptr},
      {"sub/deep.dbt", nullptr},
      {dir.path() + "/sub/../memo.dbt", "memo"},  // the folder is the same directory
      {outside.path() + "/../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.dbt", nullptr},
      {dir.path() + "/", nullptr},
      {"", nullptr},
  };
  VwBlockFile h = (*table)->handle();
  for (const Case &c : cases) {
    VwBlockFile out = nullptr;
    const int32_t rc = h->open(&out, VW_OPEN_BY_NAME, c.name.c_str(), 1);
    if (c.content == nullptr) {
      EXPECT_NE(rc, 0) << c.name;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.name;
    EXPECT_EQ(readAll(out), c.content) << c.name;
    // A companion's own table confines kind 1 the same way.
    VwBlockFile again = nullptr;
    EXPECT_NE(out->open(&again, VW_OPEN_BY_NAME, secret.c_str(), 1), 0) << c.name;
    EXPECT_EQ(out->open(&again, VW_OPEN_BY_NAME, "memo.dbt", 1), 0) << c.name;
    if (again != nullptr) again->close(again);
    out->close(out);
  }
  VwBlockFile out = nullptr;
  EXPECT_NE(h->open(&out, 3, memo.c_str(), 1), 0) << "unknown kind";
  // Closing a file the host made itself leaves it usable.
  EXPECT_EQ(h->close(h), 0);
  EXPECT_EQ(readAll(h), "table");
  // A file with no folder (a temporary copy) opens nothing by name.
  const int fd = ::open(memo.c_str(), O_RDONLY);
  auto lone = FileBlock::adopt(fd, "copy");
  ASSERT_TRUE(lone);
  EXPECT_NE((*lone)->handle()->open(&out, VW_OPEN_BY_NAME, memo.c_str(), 1), 0);
}

// Every open file knows its own folder, however many are open: the ones past
// what the open entries can tell apart refuse kind 1 but still open kind 9.
TEST(BlockFile, ManyOpenFilesEachKeepTheirFolder) {
  TempFolder a, b;
  a.write("memo.dbt", "a");
  b.write("memo.dbt", "b");
  const std::string ta = a.write("t.dbf", "t"), tb = b.write("t.dbf", "t");
  std::vector<std::unique_ptr<FileBlock>> files;
  for (int i = 0; i < 300; ++i) {
    auto f = FileBlock::open(i % 2 == 0 ? ta : tb);
    ASSERT_TRUE(f) << f.error();
    files.push_back(std::move(*f));
  }
  int byName = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const char *want = i % 2 == 0 ? "a" : "b";
    VwBlockFile out = nullptr;
    if (files[i]->handle()->open(&out, VW_OPEN_BY_NAME, "memo.dbt", 1) == 0) {
      ++byName;
      EXPECT_EQ(readAll(out), want) << i;
      out->close(out);
    }
    VwBlockFile beside = openBeside(*files[i], "memo.dbt");
    ASSERT_NE(beside, nullptr) << i;
    EXPECT_EQ(readAll(beside), want) << i;
    beside->close(beside);
  }
  EXPECT_GE(byName, 200);
  // Entries are given back: a file opened now has one again.
  files.clear();
  auto f = FileBlock::open(ta);
  ASSERT_TRUE(f);
  VwBlockFile out = nullptr;
  ASSERT_EQ((*f)->handle()->open(&out, VW_OPEN_BY_NAME, "memo.dbt", 1), 0);
  out->close(out);
}

// The memo file of a table is found by the table's own POSIX name: ":" and
// "\\" are characters of it like any other.
TEST(BlockFile, CompanionByTheTablesOwnName) {
  TempFolder dir;
  dir.write("staff.dbt", "other table's memo");
  dir.write("b\\x.dbt", "b-x memo");
  dir.write("plain.DBT", "plain memo");
  dir.write("archive.tar.dbt", "archive memo");
  struct Case {
    const char *table, *extension, *content;  // content nullptr: none found
  } cases[] = {
      {"a:staff.dbf", ".dbt", nullptr}, {"b\\x.dbf", ".dbt", "b-x memo"}, {"plain.dbf", ".dbt", "plain memo"},
      {"plain", ".dbt", "plain memo"},  {"archive.tar.dbf", ".dbt", "archive memo"}, {"plain.dbf", ".fpt", nullptr},
  };
  for (const Case &c : cases) {
    auto table = FileBlock::open(dir.write(c.table, "t"));
    ASSERT_TRUE(table) << c.table;
    auto memo = (*table)->openCompanion(c.extension);
    if (c.content == nullptr) {
      EXPECT_FALSE(memo) << c.table;
      continue;
    }
    ASSERT_TRUE(memo) << c.table << ": " << memo.error();
    EXPECT_EQ(readAll((*memo)->handle()), c.content) << c.table;
  }
  dir.write("a:staff.dbt", "its own memo");
  auto table = FileBlock::open(dir.path() + "/a:staff.dbf");
  ASSERT_TRUE(table);
  auto memo = (*table)->openCompanion(".dbt");
  ASSERT_TRUE(memo) << memo.error();
  EXPECT_EQ(readAll((*memo)->handle()), "its own memo");
}

// Through the filter's own VwBlockOpen: kind 1 with the name, then kind 9
// with its base name, which this host finds beside the table.
TEST(BlockFile, FilterOpensCompanionByBaseName) {
  auto lib = FilterLibrary::load(VS_DBS_LIBRARY);
  ASSERT_TRUE(lib) << lib.error();
  const BlockRoutines &b = (*lib)->blockRoutines();
  ASSERT_NE(b.open, nullptr);
  TempFolder dir;
  dir.write("memo.dbt", "memo");
  auto table = FileBlock::open(dir.write("t.dbf", "table"));
  ASSERT_TRUE(table);
  for (const char *name : {"memo.dbt", "elsewhere/memo.dbt", "../memo.dbt", "C:memo.dbt"}) {
    VwBlockFile f = b.open((*table)->handle(), name, 0);
    ASSERT_NE(f, VW_OPEN_FAILED) << name;
    EXPECT_EQ(readAll(f), "memo") << name;
    b.close(f);
  }
  EXPECT_EQ(b.open((*table)->handle(), "other.dbt", 0), VW_OPEN_FAILED);
}

// ---- Large-block reads --------------------------------------------------------

// Bytes that differ at every offset, so a read from the wrong place shows.
std::string patternBytes(size_t n) {
  std::string b(n, '\0');
  uint32_t x = 12345;
  for (char &c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return b;
}

// The system reads of the file under test go through here: counted, cut
// short, interrupted or failed as a case asks.
struct ReadSeam {
  static inline int calls = 0;
  static inline int failAt = 0;        // this call fails with EIO (0: none)
  static inline int interruptAt = 0;   // this call fails with EINTR
  static inline size_t most = 0;       // no call places more (0: no limit)
  static void reset() { calls = failAt = interruptAt = 0, most = 0; }
  static ssize_t read(int fd, void *buf, size_t n, off_t offset) {
    ++calls;
    if (calls == failAt) return errno = EIO, -1;
    if (calls == interruptAt) return errno = EINTR, -1;
    return ::pread(fd, buf, most != 0 && n > most ? most : n, offset);
  }
};

// The filter's own pattern: a tell, a seek when the position is not the
// one it wants, and a 2 KiB read, window after window.
std::string readAsTheFilterDoes(VwBlockFile h, uint32_t from, uint32_t window = 2048) {
  std::string out;
  std::vector<char> buf(window);
  uint32_t want = from;
  for (;;) {
    uint32_t here = 0, n = 0;
    if (h->tell(h, &here) != 0 || here != want) h->seek(h, VW_SEEK_SET, want);
    if (h->read(h, buf.data(), window, &n) != 0 || n == 0) break;
    out.append(buf.data(), n);
    want += n;
  }
  return out;
}

TEST(BlockFile, LargeBlocksServeTheFiltersReadsWithFewSystemCalls) {
  TempFolder dir;
  const std::string bytes = patternBytes(3 * FileBlock::kBufferSize + 12345);
  auto f = FileBlock::open(dir.write("t.dbf", bytes));
  ASSERT_TRUE(f);
  EXPECT_EQ(readAsTheFilterDoes((*f)->handle(), 0), bytes);
  EXPECT_LE((*f)->systemReads(), bytes.size() / FileBlock::kBufferSize + 2);
  // Windows of another size, from an odd place.
  (*f)->seek(VW_SEEK_SET, 0);
  EXPECT_EQ(readAsTheFilterDoes((*f)->handle(), 777, 1000), bytes.substr(777));
}

// The filter's 2 KiB reads with a renderer's 64 KiB reads running a
// little ahead of them, as when each record is rendered before its cells
// come: each buffer's bytes are still read from the file once.
TEST(BlockFile, TwoReadersALittleApartCostOneSystemReadPerBuffer) {
  TempFolder dir;
  const std::string bytes = patternBytes(8 * FileBlock::kBufferSize + 999);
  auto f = FileBlock::open(dir.write("t.dbf", bytes));
  ASSERT_TRUE(f);
  auto readAt = [&](uint32_t offset, uint32_t size) {
    std::string got(size, '\0');
    uint32_t n = 0;
    EXPECT_EQ((*f)->seek(VW_SEEK_SET, offset), 0);
    EXPECT_EQ((*f)->read(got.data(), size, &n), 0);
    got.resize(n);
    EXPECT_EQ(got, bytes.substr(offset, size)) << offset << "+" << size;
  };
  for (uint32_t at = 0; at < bytes.size(); at += 2048) {
    if (at % 65536 == 0 && at + 1000 < bytes.size()) readAt(at + 1000, 65536);  // the renderer's window, from the next record on
    readAt(at, 2048);
  }
  EXPECT_LE((*f)->systemReads(), bytes.size() / FileBlock::kBufferSize + 2);
}

// The real filter over a table of some megabytes: the same cells and
// positions from the file as from memory, at one system read per buffer,
// also when the host stops it after every few records and it resumes.
TEST(BlockFile, TheFilterStreamsATableAtOneSystemReadPerBuffer) {
  auto lib = FilterLibrary::load(VS_DBS_LIBRARY);
  ASSERT_TRUE(lib) << lib.error();
  vwtest::DbfBuilder t;
  t.field("ID", 'N', 7).field("NAME", 'C', 30).field("BORN", 'D', 8);
  for (int i = 0; i < 60000; ++i) {
    if (i % 97 == 0) t.deleted({std::to_string(i), "gone", "19991231"});
    else t.record({std::to_string(i), "name " + std::to_string(i * 7), "20000229"});
  }
  const std::vector<uint8_t> bytes = t.bytes();
  struct Log final : Sink {
    std::string text;
    int stopEvery = 0, count = 0;
    void cell(const char *c) override { text.append(c != nullptr ? c : "(null)").push_back('|'); }
    bool record(uint32_t position) override {
      text.append(std::to_string(position)).push_back('\n');
      return stopEvery != 0 && ++count % stopEvery == 0;
    }
  };
  auto stream = [&](BlockFile &file, int stopEvery) {
    Log log;
    log.stopEvery = stopEvery;
    auto s = Session::create(*lib, file);
    EXPECT_TRUE(s) << s.error();
    (*s)->setSink(&log);
    EXPECT_TRUE((*s)->open(VW_TYPE_DBASE3));
    EXPECT_TRUE((*s)->section());
    while ((*s)->read() == ReadResult::kStopped) (void)(*s)->restorePoint((*s)->takePoint());
    return log.text;
  };
  MemoryBlock memory(bytes);
  const std::string expected = stream(memory, 0);
  TempFolder dir;
  const std::string path = dir.write("t.dbf", std::string(bytes.begin(), bytes.end()));
  for (int stopEvery : {0, 333}) {
    auto f = FileBlock::open(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(stream(**f, stopEvery), expected) << stopEvery;
    EXPECT_LE((*f)->systemReads(), bytes.size() / FileBlock::kBufferSize + 2) << stopEvery;
  }
}

// Reads at many offsets and sizes, in an order that jumps back and forth,
// give what the bytes hold, as a memory file over the same bytes gives them;
// and the same when every system read places few bytes or is interrupted.
TEST(BlockFile, LargeBlockReadsMatchDirectReads) {
  TempFolder dir;
  const std::string bytes = patternBytes(2 * FileBlock::kBufferSize + 999);
  const std::string path = dir.write("t.dbf", bytes);
  const uint32_t sizes[] = {1, 7, 2048, 4096, 65536, FileBlock::kBufferSize - 1, FileBlock::kBufferSize,
                            FileBlock::kBufferSize + 1, 3 * FileBlock::kBufferSize};
  const size_t limits[] = {0, 1000};
  for (size_t most : limits) {
    auto f = FileBlock::open(path);
    ASSERT_TRUE(f);
    ReadSeam::reset();
    ReadSeam::most = most;
    ReadSeam::interruptAt = 3;
    (*f)->setSystemRead(&ReadSeam::read);
    MemoryBlock direct(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::mt19937 rng(most + 1);
    for (int i = 0; i < 400; ++i) {
      const uint32_t size = sizes[rng() % std::size(sizes)];
      const uint32_t offset = i % 10 == 0 ? static_cast<uint32_t>(bytes.size() - rng() % 3000) : rng() % (bytes.size() + 10);
      std::string got(size, '\x55'), want(size, '\x55');
      uint32_t n = 0, m = 0;
      ASSERT_EQ((*f)->seek(VW_SEEK_SET, offset), 0);
      ASSERT_EQ(direct.seek(VW_SEEK_SET, offset), 0);
      ASSERT_EQ((*f)->read(got.data(), size, &n), 0) << offset << "+" << size;
      ASSERT_EQ(direct.read(want.data(), size, &m), 0);
      ASSERT_EQ(n, m) << "most " << most << ", " << offset << "+" << size;
      ASSERT_EQ(got, want) << "most " << most << ", " << offset << "+" << size;
      uint32_t at = 0;
      (*f)->tell(&at);
      ASSERT_EQ(at, offset + n);
    }
  }
}

// A view gives what readAt() copies and leaves the same position; bytes
// one buffer holds are not copied, and cost the one system read that
// readAt() would have made.  A span no buffer holds whole, or one that
// meets the end, is read into the scratch room instead.
TEST(BlockFile, ViewsGiveWhatReadAtCopies) {
  TempFolder dir;
  const uint32_t kB = FileBlock::kBufferSize;
  const std::string bytes = patternBytes(2 * kB + 999);
  const std::string path = dir.write("t.dbf", bytes);
  MemoryBlock direct(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  struct Case {
    uint32_t offset, n;
    bool inPlace;
  };
  const Case cases[] = {
      {0, 4096, true},          {kB - 4096, 4096, true},  {100, kB, true},
      {size - 500, 500, true},  {size - 500, 900, false}, {size, 10, false},
      {size + 10, 10, false},   {7, kB + 1, false},
  };
  for (const Case &c : cases) {
    auto f = FileBlock::open(path);
    ASSERT_TRUE(f);
    ReadSeam::reset();
    (*f)->setSystemRead(&ReadSeam::read);
    std::vector<uint8_t> scratch(c.n), copied(c.n);
    auto view = (*f)->readView(c.offset, c.n, scratch.data());
    auto want = direct.readAt(c.offset, copied.data(), c.n);
    ASSERT_TRUE(view && want) << c.offset << "+" << c.n;
    EXPECT_EQ(std::string(view->begin(), view->end()), std::string(copied.begin(), copied.begin() + *want))
        << c.offset << "+" << c.n;
    uint32_t at = 0, directAt = 0;
    (*f)->tell(&at);
    direct.tell(&directAt);
    EXPECT_EQ(at, directAt) << c.offset << "+" << c.n;
    EXPECT_EQ(view->data() != scratch.data(), c.inPlace) << c.offset << "+" << c.n;
    if (c.inPlace) {
      EXPECT_EQ(ReadSeam::calls, 1) << c.offset << "+" << c.n;
    }
  }
}

// A failed system read fails the read that needed it, also when the buffer
// held the first bytes asked, and leaves the position; the next read tries
// again and gets the bytes.
TEST(BlockFile, AFailedSystemReadFailsThatReadOnly) {
  TempFolder dir;
  const std::string bytes = patternBytes(FileBlock::kBufferSize + 5000);
  auto f = FileBlock::open(dir.write("t.dbf", bytes));
  ASSERT_TRUE(f);
  (*f)->setSystemRead(&ReadSeam::read);
  // From the start (nothing buffered), then across the buffer's end.
  for (uint32_t from : {0u, FileBlock::kBufferSize - 100}) {
    ReadSeam::reset();
    ReadSeam::failAt = 1;
    ASSERT_EQ((*f)->seek(VW_SEEK_SET, from), 0);
    std::string got(2048, '\0');
    uint32_t n = 99, at = 0;
    EXPECT_NE((*f)->read(got.data(), 2048, &n), 0) << from;
    EXPECT_EQ(n, 0u) << from;
    (*f)->tell(&at);
    EXPECT_EQ(at, from);
    ASSERT_EQ((*f)->read(got.data(), 2048, &n), 0) << from;
    EXPECT_EQ(got, bytes.substr(from, 2048)) << from;
    EXPECT_FALSE((*f)->changed()) << "a failed read is not a changed file";
  }
}

// ---- Files that change while they are read ----------------------------------

// Resizes the file at `path` to n bytes.
void resize(const std::string &path, off_t n) { ASSERT_EQ(truncate(path.c_str(), n), 0); }

TEST(BlockFile, AFileThatShrinksEndsInAFailureAtWhatIsLeft) {
  TempFolder dir;
  // A header of 65 bytes, then records of 100: the file is cut in the
  // middle of the 20th record, long after it was opened.
  const std::string bytes = patternBytes(65 + 5000 * 100);
  const uint32_t cut = 65 + 19 * 100 + 37;
  for (bool records : {false, true}) {
    const std::string path = dir.write("t.dbf", bytes);
    auto f = FileBlock::open(path);
    ASSERT_TRUE(f);
    if (records) (*f)->endAtWholeRecords(65, 100);
    resize(path, cut);
    const uint32_t end = records ? 65 + 19 * 100 : cut;
    VwBlockFile h = (*f)->handle();
    std::string got;
    char buf[2048];
    uint32_t n = 0;
    int32_t rc = 0;
    while ((rc = h->read(h, buf, sizeof buf, &n)) == 0 && n != 0) got.append(buf, n);
    EXPECT_NE(rc, 0) << "the end comes as a failure, not as the end of the file";
    EXPECT_EQ(got, bytes.substr(0, end));
    EXPECT_TRUE((*f)->changed());
    EXPECT_EQ((*f)->endFound(), end);
    EXPECT_NE((*f)->changeMessage().find("changed while it was read"), std::string::npos);
    // Every read past that end fails, also once the file has grown back.
    resize(path, static_cast<off_t>(bytes.size()));
    ASSERT_EQ((*f)->seek(VW_SEEK_SET, end + 500), 0);
    EXPECT_NE(h->read(h, buf, sizeof buf, &n), 0);
    // Bytes before it are still there, and past the size at open is the end.
    ASSERT_EQ((*f)->seek(VW_SEEK_SET, 10), 0);
    ASSERT_EQ(h->read(h, buf, 5, &n), 0);
    EXPECT_EQ(std::string(buf, n), bytes.substr(10, 5));
    ASSERT_EQ((*f)->seek(VW_SEEK_SET, static_cast<uint32_t>(bytes.size())), 0);
    ASSERT_EQ(h->read(h, buf, 5, &n), 0);
    EXPECT_EQ(n, 0u);
  }
}

// A read reaching past where a shrunk file now ends gives the bytes before
// that end, so the deleted flags of the records still there are answered
// (a chunk of --jobs asks for them a block at a time, across the end).
TEST(BlockFile, AReadAcrossTheEndOfAShrunkFileGivesWhatIsLeft) {
  TempFolder dir;
  std::string bytes(65 + 5000 * 100, ' ');
  bytes[65 + 2 * 100] = '*';   // record 3
  bytes[65 + 18 * 100] = '*';  // record 19, the last one left whole
  const std::string path = dir.write("t.dbf", bytes);
  auto f = FileBlock::open(path);
  ASSERT_TRUE(f);
  (*f)->endAtWholeRecords(65, 100);
  resize(path, 65 + 19 * 100 + 37);
  DeletionFlags flags(**f, 65, 100, 5000);
  for (uint32_t n : {1u, 3u, 18u, 19u}) {
    auto deleted = flags.deleted(n);
    ASSERT_TRUE(deleted) << n << ": " << deleted.error();
    EXPECT_EQ(*deleted, n == 3 || n == 19) << n;
  }
  EXPECT_TRUE((*f)->changed());
  auto got = (*f)->readAt(60, 3000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 65u + 19 * 100 - 60);
  // Nothing at all is left past the end: that read fails.
  EXPECT_FALSE((*f)->readAt(65 + 19 * 100, 10));
}

TEST(BlockFile, AFileThatGrowsIsReadAsItWasOpened) {
  TempFolder dir;
  const std::string bytes = patternBytes(5000);
  const std::string path = dir.write("t.dbf", bytes);
  auto f = FileBlock::open(path);
  ASSERT_TRUE(f);
  std::ofstream(path, std::ios::binary | std::ios::app) << patternBytes(FileBlock::kBufferSize);
  EXPECT_EQ(readAll((*f)->handle()), bytes);
  EXPECT_FALSE((*f)->changed());
  auto size = (*f)->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, bytes.size());
}

TEST(BlockFile, MemoryFilesFindEachOtherInTheirFolder) {
  auto folder = MemoryFolder::create();
  folder->add("T.DBF", {'t'});
  folder->add("T.DBT", {'m'});
  auto table = folder->open("t.dbf");
  ASSERT_TRUE(table);
  VwBlockFile memo = openBeside(**table, "t.dbt");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(readAll(memo), "m");
  memo->close(memo);
  EXPECT_EQ(openBeside(**table, "x.dbt"), nullptr);
  EXPECT_EQ(openBeside(**table, "../T.DBT"), nullptr);
  VwBlockFile out = nullptr;
  VwBlockFile h = (*table)->handle();
  EXPECT_NE(h->open(&out, VW_OPEN_BY_NAME, "T.DBT", 1), 0) << "memory files have no names outside a folder";
  MemoryBlock lone({'x'});
  EXPECT_EQ(openBeside(lone, "T.DBT"), nullptr);
}

// The renderer reads records in place from the file's buffer while that
// buffer holds them, and never once a read has filled it with other bytes.
TEST(BlockFile, HeldBytesAreReadInPlaceUntilARefillReplacesThem) {
  vwtest::DbfBuilder b;
  b.field("D", 'D', 8);
  const uint32_t records = 80000;  // 720 KB: more than both buffers hold
  for (uint32_t i = 0; i < records; ++i) b.record({std::to_string(1000 + i % 8999) + "0101"});
  TempFolder dir;
  auto file = FileBlock::open(dir.write("t.dbf", b.bytes()));
  ASSERT_TRUE(file);
  auto id = identify(**file);
  ASSERT_TRUE(id && id->ok());
  auto renderer = FieldRenderer::create(**file, *id, nullptr);
  auto dateAt = [&](uint32_t i) {
    EXPECT_TRUE(renderer->load(b.position(i)));
    return std::string(renderer->cell(0).text());
  };
  auto readOne = [&](uint32_t at) {
    uint8_t byte = 0;
    uint32_t got = 0;
    ASSERT_EQ((*file)->seek(VW_SEEK_SET, at), 0);
    ASSERT_EQ((*file)->read(&byte, 1, &got), 0);
  };
  readOne(b.position(0));  // a buffer now holds the first records
  const BlockFile::Held held = (*file)->held(b.position(1));
  ASSERT_NE(held.bytes, nullptr);
  // Both buffers start on a page: the kernel copies into them at full speed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(held.bytes) % 4096, 0u);
  const uint64_t generation = *held.generation;
  EXPECT_EQ(dateAt(1), "1001-01-01");
  readOne(300000);  // the other buffer
  EXPECT_EQ(*held.generation, generation);
  ASSERT_NE((*file)->held(300000).bytes, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>((*file)->held(300000).bytes) % 4096, 0u);
  EXPECT_EQ(dateAt(2), "1002-01-01");
  readOne(600000);  // the first one again, with other bytes
  EXPECT_NE(*held.generation, generation);
  EXPECT_EQ(dateAt(3), "1003-01-01");
  EXPECT_EQ(dateAt(70000), std::to_string(1000 + 70000 % 8999) + "-01-01");
}

// A companion found ignoring case belongs to the one table of that name:
// beside a namesake in another case it is the namesake's.
TEST(BlockFile, ACompanionInAnotherCaseIsTheNamesakesWhenThereIsOne) {
  TempFolder dir;
  dir.write("report.dbf", "mine");
  dir.write("REPORT.DBF", "theirs");
  dir.write("REPORT.DBT", "their memo");
  dir.write("solo.dbf", "alone");
  dir.write("SOLO.DBT", "its memo");
  auto mine = FileBlock::open(dir.path("report.dbf"));
  ASSERT_TRUE(mine);
  bool missing = true;
  auto memo = (*mine)->openBeside("report.dbt", &missing);
  ASSERT_FALSE(memo);
  EXPECT_NE(memo.error().find("namesake"), std::string::npos) << memo.error();
  EXPECT_FALSE(missing);  // there is one; it is not ours
  auto cpg = (*mine)->openBeside("report.cpg", &missing);  // none in any case
  ASSERT_FALSE(cpg);
  EXPECT_TRUE(missing);
  EXPECT_NE(cpg.error().find("no such file"), std::string::npos) << cpg.error();
  auto theirs = FileBlock::open(dir.path("REPORT.DBF"));
  ASSERT_TRUE(theirs);
  EXPECT_TRUE((*theirs)->openBeside("REPORT.DBT"));  // its own, exactly
  auto solo = FileBlock::open(dir.path("solo.dbf"));
  ASSERT_TRUE(solo);
  EXPECT_TRUE((*solo)->openBeside("solo.dbt"));  // no namesake: any case
}

// A stream read forward: a read at the front places what has come (whole
// records once the layout is known) without waiting for all it asked; the
// header is kept for good and the last window's bytes are read again in
// place; a byte the window has left fails to read and says so; where the
// stream ends inside a record, the file ends before that record.
TEST(BlockFile, AStreamIsServedAsItArrives) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const std::vector<uint8_t> head(40, 'h');
  constexpr uint32_t kRecord = 10;
  const uint32_t size = 40 + 1000000 * kRecord + 1;  // as a header of 1,000,000 records promises
  auto f = FileBlock::adoptStream(p[0], "standard input", head, size);
  ASSERT_TRUE(f->isStream());
  f->endAtWholeRecords(40, kRecord);
  auto put = [&](const std::string &s) { ASSERT_EQ(write(p[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); };
  auto readFrom = [&](uint32_t at, uint32_t n) {
    std::string out(n, '\0');
    uint32_t got = 0;
    if (f->seek(VW_SEEK_SET, at) != 0 || f->read(out.data(), n, &got) != 0) return std::string("failed");
    out.resize(got);
    return out;
  };
  EXPECT_EQ(readFrom(0, 2048), std::string(40, 'h'));  // the header, without waiting
  put("0123456789abcdefghijABCDE");  // two records and half of one
  EXPECT_EQ(readFrom(40, 2048), "0123456789abcdefghij");
  // Nothing more for now: with patience the read places 0 bytes, the stream goes on.
  f->setPatience(20);
  EXPECT_EQ(readFrom(60, 2048), "");
  f->setPatience(0);
  EXPECT_FALSE(f->streamEnded());
  put("FGHIJ");
  EXPECT_EQ(readFrom(60, 2048), "ABCDEFGHIJ");
  const BlockFile::Held held = f->held(45);
  ASSERT_NE(held.bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(held.bytes) + (45 - held.start), 5), "56789");

  // More than a window: the first records are gone, the header is not.
  const std::string block((FileBlock::kStreamWindow / kRecord + 1) * kRecord, 'x');  // whole records
  std::thread writer([&] { put(block); put("tail-12345"); put("cut"); close(p[1]); });
  std::string all;
  for (uint32_t at = 70;;) {
    const std::string got = readFrom(at, 65536);
    ASSERT_NE(got, "failed");
    if (got.empty()) break;
    at += static_cast<uint32_t>(got.size());
    all += got;
  }
  writer.join();
  EXPECT_EQ(all.size(), block.size() + 10);
  EXPECT_EQ(all.substr(all.size() - 10), "tail-12345");
  EXPECT_TRUE(f->streamEnded());
  EXPECT_EQ(f->streamCut(), 3u);
  EXPECT_EQ(f->endFound(), 70 + block.size() + 10);
  EXPECT_FALSE(f->changed()) << "a stream that ends is no change";
  EXPECT_EQ(readFrom(0, 4), "hhhh");
  EXPECT_EQ(readFrom(40, 10), "failed");
  EXPECT_TRUE(f->changed());
  EXPECT_NE(f->changeMessage().find("byte 40 was asked for again after it had passed"), std::string::npos)
      << f->changeMessage();
  EXPECT_FALSE(f->duplicate());
}

}  // namespace
}  // namespace vwhost
