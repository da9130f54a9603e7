// Block files over real files and memory, as the filter sees them through
// the handle, and the opening of companion files beside a table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "block_file.h"
#include "filter_library.h"

namespace vwhost {
namespace {

// A fresh folder under the temporary directory, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/vwhost-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string write(const std::string &rel, const std::string &bytes) const {
    std::ofstream(path_ + "/" + rel, std::ios::binary) << bytes;
    return path_ + "/" + rel;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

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
      {"memo.dbt", "memo"},   {"MEMO.DBT", "memo"},     {"upper.dbt", "upper"}, {"alias.dbt", "memo"},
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
  EXPECT_NE(why.error().find("leads outside"), std::string::npos) << why.error();
}

// Kind 1 takes absolute paths only: the host never reads the working directory.
TEST(BlockFile, KindOneOpensAbsolutePathsOnly) {
  TempFolder dir;
  const std::string memo = dir.write("memo.dbt", "memo");
  auto table = FileBlock::open(dir.write("t.dbf", "table"));
  ASSERT_TRUE(table);
  VwBlockFile h = (*table)->handle();
  VwBlockFile out = nullptr;
  ASSERT_EQ(h->open(&out, VW_OPEN_BY_NAME, memo.c_str(), 1), 0);
  EXPECT_EQ(readAll(out), "memo");
  out->close(out);
  EXPECT_NE(h->open(&out, VW_OPEN_BY_NAME, "memo.dbt", 1), 0);
  EXPECT_NE(h->open(&out, 3, memo.c_str(), 1), 0) << "unknown kind";
  // Closing a file the host made itself leaves it usable.
  EXPECT_EQ(h->close(h), 0);
  EXPECT_EQ(readAll(h), "table");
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

}  // namespace
}  // namespace vwhost
