// Memo files as a user meets them: long memo text printed whole up to
// --memo-limit and marked where it is cut, in every format; --memo naming
// the memo file of a table from standard input or of another name; and a
// memo file that shrinks while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "files.h"
#include "run.h"

namespace dbfview::test {
namespace {

using vwtest::DbfBuilder;
using vwtest::readText;
using vwtest::TempFolder;

const std::string kEllipsis = "\xE2\x80\xA6";

RunResult dbfview(const std::vector<std::string> &args, const RunOptions &options = {}) {
  return run(DBFVIEW, args, options);
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// Memo files of each layout with `texts` in blocks 1, 2, ... of the file's
// own numbering; firstBlock gives the block of the first text.
struct Memo {
  std::string bytes;
  std::vector<uint32_t> blocks;
};

Memo foxMemo(const std::vector<std::string> &texts, uint32_t blockSize = 64) {
  Memo m;
  m.bytes.assign(512, '\0');
  m.bytes[6] = static_cast<char>(blockSize >> 8);
  m.bytes[7] = static_cast<char>(blockSize);
  for (const std::string &t : texts) {
    m.blocks.push_back(static_cast<uint32_t>(m.bytes.size() / blockSize));
    m.bytes += be32(1) + be32(static_cast<uint32_t>(t.size())) + t;
    m.bytes.resize((m.bytes.size() + blockSize - 1) / blockSize * blockSize, '\0');
  }
  m.bytes.replace(0, 4, be32(static_cast<uint32_t>(m.bytes.size() / blockSize)));
  return m;
}

Memo dbase3Memo(const std::vector<std::string> &texts) {
  Memo m;
  m.bytes.assign(512, '\0');
  for (const std::string &t : texts) {
    m.blocks.push_back(static_cast<uint32_t>(m.bytes.size() / 512));
    m.bytes += t + "\x1A\x1A";
    m.bytes.resize((m.bytes.size() + 511) / 512 * 512, '\0');
  }
  m.bytes.replace(0, 4, le32(static_cast<uint32_t>(m.bytes.size() / 512)));
  return m;
}

Memo dbase4Memo(const std::vector<std::string> &texts) {
  Memo m;
  m.bytes.assign(512, '\0');
  m.bytes[20] = 0;
  m.bytes[21] = 2;  // 512-byte blocks
  for (const std::string &t : texts) {
    m.blocks.push_back(static_cast<uint32_t>(m.bytes.size() / 512));
    m.bytes += std::string("\xFF\xFF\x08\x00", 4) + le32(static_cast<uint32_t>(t.size() + 8)) + t;
    m.bytes.resize((m.bytes.size() + 511) / 512 * 512, '\0');
  }
  m.bytes.replace(0, 4, le32(static_cast<uint32_t>(m.bytes.size() / 512)));
  return m;
}

std::string pointer(uint32_t block) {
  const std::string p = std::to_string(block);
  return std::string(10 - p.size(), ' ') + p;
}

// Letters and digits that differ along the text, with no byte any format
// escapes: the cell's text is the memo's text, byte for byte.
std::string memoText(size_t n, uint32_t seed = 1) {
  std::string s(n, ' ');
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint32_t x = seed;
  for (char &c : s) {
    x = x * 1103515245u + 12345u;
    c = kAlphabet[(x >> 16) % 62];
  }
  return s;
}

// One M field: a table whose records point at the memo's blocks in turn.
std::string tableWithMemo(const TempFolder &dir, const std::string &name, uint8_t version, const Memo &memo) {
  DbfBuilder t;
  t.version(version).field("NOTE", 'M', 10);
  for (uint32_t b : memo.blocks) t.raw(pointer(b));
  return dir.write(name, t.bytes());
}

struct Layout {
  const char *what;
  uint8_t version;
  const char *memoName;
  Memo (*make)(const std::vector<std::string> &);
};
const Layout kLayouts[] = {
    {"FoxPro", 0xF5, "t.fpt", [](const std::vector<std::string> &t) { return foxMemo(t); }},
    {"dBase III", 0x83, "t.dbt", dbase3Memo},
    {"dBase IV", 0x8B, "t.dbt", dbase4Memo},
};

// ---- Memo text whole, and marked where the limit cuts it ----------------------

// A memo of 1 MiB prints whole by default, byte for byte its text, in each
// layout (it stopped at 64 KiB before).
TEST(DbfviewMemo, AMemoOfOneMebibytePrintsWhole) {
  const std::string text = memoText(1 << 20);
  for (const Layout &l : kLayouts) {
    SCOPED_TRACE(l.what);
    TempFolder dir;
    const Memo memo = l.make({text});
    dir.write(l.memoName, memo.bytes);
    const std::string table = tableWithMemo(dir, "t.dbf", l.version, memo);
    const RunResult r = dbfview({"--format", "csv", "--lf", table});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), 5 + text.size() + 1);
    EXPECT_TRUE(r.out == "NOTE\n" + text + "\n") << "the text differs";
  }
}

// Past --memo-limit the cell ends in a mark that says how much of how much
// it shows, in every format, and one note names the column, the count of
// cut cells, the first record and the option.  A dBase III memo's length is
// found past the cut.  The table format fits a cell to its column, so there
// the column's own ellipsis stands for it.
TEST(DbfviewMemo, ACutMemoIsMarkedInEveryFormat) {
  const std::string longText = memoText(3000), shortText = "short memo";
  const std::string shown = longText.substr(0, 1024) + kEllipsis + " (cut at 1024 bytes of 3000)";
  for (const Layout &l : kLayouts) {
    SCOPED_TRACE(l.what);
    TempFolder dir;
    const Memo memo = l.make({shortText, longText, longText});
    dir.write(l.memoName, memo.bytes);
    const std::string table = tableWithMemo(dir, "t.dbf", l.version, memo);
    for (const char *format : {"table", "csv", "tsv", "jsonl", "sql", "sqlite", "xlsx"}) {
      SCOPED_TRACE(format);
      const std::string file = dir.path(std::string("out.") + format);
      std::vector<std::string> args = {"--memo-limit", "1K", "--format", format, "--table", "t", table};
      const bool toFile = std::string(format) == "sqlite" || std::string(format) == "xlsx";
      if (toFile) args.insert(args.begin(), {"--output", file});
      if (std::string(format) != "sql" && !toFile) args.erase(args.begin() + 4, args.begin() + 6);
      const RunResult r = dbfview(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string out = r.out;
      if (std::string(format) == "sqlite") out = dbfview::test::run("/usr/bin/sqlite3", {file, "select * from t"}).out;
      if (std::string(format) == "xlsx")
        out = dbfview::test::run("/usr/bin/unzip", {"-p", file, "xl/worksheets/sheet1.xml"}).out;
      const std::string mark = std::string(format) == "table" ? kEllipsis + "\n" : shown;
      size_t at = out.find(mark), count = 0;
      for (; at != std::string::npos; at = out.find(mark, at + 1)) ++count;
      EXPECT_EQ(count, 2u) << out.substr(0, 300);
      EXPECT_NE(out.find(shortText), std::string::npos);
      EXPECT_EQ(out.find(longText.substr(0, 1025)), std::string::npos) << "no cell shows more than the limit";
      const std::vector<std::string> notes = lines(r.err);
      ASSERT_EQ(notes.size(), 1u) << r.err;
      for (const char *part : {"NOTE: 2 cells, the first in record 2", "--memo-limit", "1024 bytes"})
        EXPECT_NE(notes[0].find(part), std::string::npos) << part << " in " << notes[0];
    }
  }
}

// Memory follows the longest memo up to the limit, once a job: 40 memo
// cells of 2 MiB each in a record make 80 MiB of output, not of memory.
TEST(DbfviewMemo, MemoryIsBoundedByTheLimitNotByTheMemoCells) {
  TempFolder dir;
  const std::string text = memoText(2 << 20);
  const Memo memo = foxMemo({text});
  dir.write("t.fpt", memo.bytes);
  DbfBuilder t;
  t.version(0xF5);
  std::string record;
  for (int i = 0; i < 40; ++i) {
    t.field("M" + std::to_string(i), 'M', 10);
    record += pointer(memo.blocks[0]);
  }
  t.raw(record);
  const std::string table = dir.write("t.dbf", t.bytes());
  RunOptions o;
  o.countOnly = true;
  const RunResult r = dbfview({"--format", "csv", "--memo-limit", "4M", table}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(r.outBytes, 40u * text.size());
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory is no measure of ours
  EXPECT_LT(r.maxRssKb, 48 * 1024) << "peak " << r.maxRssKb << " KiB";
#endif
}

TEST(DbfviewMemo, MemoLimitTakesSizesFromOneByteTo4G) {
  TempFolder dir;
  const Memo memo = foxMemo({"abcdef"});
  dir.write("t.fpt", memo.bytes);
  const std::string table = tableWithMemo(dir, "t.dbf", 0xF5, memo);
  struct Case {
    const char *limit;
    int status;
    const char *out;
  } cases[] = {
      {"4", 0, "NOTE\nabcd\xE2\x80\xA6 (cut at 4 bytes of 6)\n"},
      {"1k", 0, "NOTE\nabcdef\n"},
      {"4G", 0, "NOTE\nabcdef\n"},
      {"0", 2, ""},
      {"5G", 2, ""},
      {"12Q", 2, ""},
      {"1KB", 2, ""},
      {"-1", 2, ""},
  };
  for (const Case &c : cases) {
    const RunResult r = dbfview({"--format", "csv", "--lf", "--memo-limit", c.limit, table});
    EXPECT_EQ(r.status, c.status) << c.limit << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.limit;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("--memo-limit: '" + std::string(c.limit) + "'"), std::string::npos) << r.err;
    }
  }
}

// The SQL script's note on NUL bytes left out of memo text is said once, and
// only when a row it is about is printed, on one job or several.
TEST(DbfviewMemo, TheSqlNoteOnNulBytesIsSaidForRowsPrinted) {
  TempFolder dir;
  const Memo memo = foxMemo({std::string("a\0b", 3), "plain", std::string("c\0d", 3)});
  dir.write("t.fpt", memo.bytes);
  const std::string table = tableWithMemo(dir, "t.dbf", 0xF5, memo);
  const std::string said = "NUL bytes in its text are left out";
  struct Case {
    std::vector<std::string> args;
    size_t notes;
  } cases[] = {
      {{}, 1},
      {{"--skip", "1", "--limit", "1"}, 0},
      {{"--skip", "1"}, 1},
      {{"--limit", "1"}, 1},
      {{"--skip", "1", "--deleted"}, 1},
  };
  for (const Case &c : cases)
    for (const char *jobs : {"1", "2"}) {
      std::vector<std::string> args = {"--format", "sql", "--table", "t", "--jobs", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(table);
      const RunResult r = dbfview(args);
      const std::string what = std::string("jobs ") + jobs + ", " + std::to_string(c.args.size()) + " more: " + r.err;
      EXPECT_EQ(r.status, 0) << what;
      size_t count = 0;
      for (size_t at = r.err.find(said); at != std::string::npos; at = r.err.find(said, at + 1)) ++count;
      EXPECT_EQ(count, c.notes) << what;
    }
}

// ---- --memo FILE --------------------------------------------------------------

// A table from standard input, or one whose memo file has another name,
// reads the memo named; its layout comes from its header, not its name.
// What is not a regular file is refused, saying so.
TEST(DbfviewMemo, MemoNamesTheMemoFile) {
  TempFolder dir;
  const Memo memo = foxMemo({"first memo", "second memo"});
  const std::string memoPath = dir.write("notes.dbt", memo.bytes);
  const std::string table = tableWithMemo(dir, "t.dbf", 0xF5, memo);
  const std::string want = "NOTE\nfirst memo\nsecond memo\n";

  RunOptions in;
  in.inputFile = table;
  RunResult r = dbfview({"--format", "csv", "--lf", "-"}, in);
  EXPECT_EQ(r.out, "NOTE\n(Memo File)\n(Memo File)\n") << "none without --memo";
  r = dbfview({"--format", "csv", "--lf", "--memo", memoPath, "-"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  r = dbfview({"--format", "csv", "--lf", "--jobs", "2", "--memo", memoPath, table});
  EXPECT_EQ(r.out, want) << r.err;

  // --info names the memo file given, from standard input or beside a table.
  struct InfoCase {
    const char *what;
    std::vector<std::string> args;
    RunOptions options;
  } infos[] = {
      {"standard input", {"--info", "--memo", memoPath, "-"}, in},
      {"a named table", {"--info", "--memo", memoPath, table}, {}},
  };
  for (const InfoCase &c : infos) {
    r = dbfview(c.args, c.options);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::string says = "memo file:        " + memoPath + " (" + std::to_string(memo.bytes.size()) + " bytes, named by --memo)\n";
    EXPECT_NE(r.out.find(says), std::string::npos) << c.what << ": " << r.out;
  }

  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  struct Refused {
    std::string path, says;
  } refused[] = {
      {dir.path(), "is a directory"},
      {dir.path("fifo"), "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir.path("missing.fpt"), "No such file"},
  };
  for (const Refused &f : refused) {
    r = dbfview({"--format", "csv", "--memo", f.path, "-"}, in);
    EXPECT_EQ(r.status, 2) << f.path << ": " << r.err;
    EXPECT_NE(r.err.find("--memo: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// ---- A memo file that shrinks while it is read ----------------------------------

pid_t start(const std::vector<std::string> &args, int out, int err) {
  std::vector<std::string> store = {DBFVIEW};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGPIPE, SIG_DFL);
    execv(store[0].c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The run stops at the last record whose memo the file still holds, says
// that the file changed, and fails as a table that shrinks does; one job and
// four print the same, since every worker reads the memo file that was
// opened (not the one by that name now).
TEST(DbfviewMemo, AMemoThatShrinksWhileReadStopsAtTheLastWholeRecord) {
  TempFolder dir;
  const uint32_t records = 200000, kept = 60000;
  std::vector<std::string> texts;
  for (uint32_t i = 1; i <= records; ++i) texts.push_back("memo " + std::to_string(i));
  const Memo memo = foxMemo(texts, 32);
  DbfBuilder t;
  t.version(0xF5).field("ID", 'N', 8).field("NOTE", 'M', 10).field("PAD", 'C', 80);
  const std::string pad(80, 'p');
  for (uint32_t i = 0; i < records; ++i) t.raw(pointer(i + 1).substr(2) + pointer(memo.blocks[i]) + pad);
  const std::string table = dir.write("t.dbf", t.bytes());
  // Inside the memo of record kept + 1: its head is there, its text is not.
  const off_t cut = static_cast<off_t>(memo.blocks[kept]) * 32 + 10;

  std::string outputs[2];
  const char *jobs[2] = {"1", "4"};
  for (int k = 0; k < 2; ++k) {
    const std::string memoPath = dir.write("t.fpt", memo.bytes);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = start({"--format", "csv", "--lf", "--jobs", jobs[k], table}, out[1], err);
    close(out[1]);
    close(err);
    // Output has begun: dbfview now waits for the pipe, far before record kept.
    std::string got;
    char buf[65536];
    ssize_t n = read(out[0], buf, 1);
    ASSERT_EQ(n, 1);
    got.append(buf, 1);
    ASSERT_EQ(truncate(memoPath.c_str(), cut), 0);
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string message = readText(dir.path("err"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << jobs[k] << ": " << message;
    EXPECT_NE(message.find("t.fpt: the file changed while it was read"), std::string::npos) << jobs[k] << ": " << message;
    const std::vector<std::string> rows = lines(got);
    ASSERT_EQ(rows.size(), kept + 1) << jobs[k] << ": the heading and the records whose memo is whole";
    EXPECT_EQ(rows.back(), std::to_string(kept) + ",memo " + std::to_string(kept) + "," + pad);
    outputs[k] = got;
  }
  EXPECT_TRUE(outputs[0] == outputs[1]) << "one job and four differ";
}

}  // namespace
}  // namespace dbfview::test
