// What dbfview reads and where it writes, when they misbehave: a table
// that shrinks while it is read, streams that are not tables or never end,
// standard descriptors that are closed, a table whose own name holds
// characters that other systems take as separators; and the CPUs it may
// run on, which set how many threads it takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "dbfbuilder.h"
#include "files.h"
#include "run.h"

namespace dbfview::test {
namespace {

namespace fs = std::filesystem;
using vwtest::DbfBuilder;
using vwtest::readText;
using vwtest::TempFolder;

const std::string kSample = std::string(SAMPLES_DIR) + "/staff.dbf";

// Starts dbfview with descriptor i of the child set to fds[i]: -1 closes it.
pid_t start(const std::vector<std::string> &args, const int (&fds)[3]) {
  std::vector<std::string> store = {DBFVIEW};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Above 2 first, so that moving one into place never closes another.
    int high[3];
    for (int i = 0; i < 3; ++i) high[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD_CLOEXEC, 10) : -1;
    for (int i = 0; i < 3; ++i) {
      if (high[i] >= 0) dup2(high[i], i);
      else close(i);
    }
    signal(SIGPIPE, SIG_DFL);
    execv(store[0].c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- A table that shrinks while it is read ------------------------------------

// dbfview prints the records the file still holds, says that the file
// changed, and fails: not one row is made up from bytes that are gone.  One
// job and several stop at the last whole record.
TEST(DbfviewInput, ATableThatShrinksWhileReadStopsAtItsRealEnd) {
  TempFolder dir;
  DbfBuilder t;
  t.field("ID", 'N', 8).field("TEXT", 'C', 92);
  const uint32_t records = 200000, kept = 60000;
  const std::string text(92, 'x');
  for (uint32_t i = 1; i <= records; ++i) t.record({std::to_string(i), text});
  const std::vector<uint8_t> bytes = t.bytes();
  const uint32_t cut = t.naturalHeaderLength() + kept * t.naturalRecordLength() + 50;

  for (const char *jobs : {"1", "4"}) {
    const std::string table = dir.write("t.dbf", bytes);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = start({"--format", "csv", "--jobs", jobs, table}, {in, out[1], err});
    close(out[1]);
    close(err);
    close(in);
    // The first bytes of output: dbfview now waits for the pipe, at most a
    // few megabytes into a table of 20.
    std::string got;
    char buf[65536];
    ssize_t n = read(out[0], buf, 1);
    ASSERT_EQ(n, 1);
    got.append(buf, 1);
    ASSERT_EQ(truncate(table.c_str(), cut), 0);
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    const int status = finish(pid);
    const std::string message = readText(dir.path("err"));

    EXPECT_EQ(status, 3) << jobs << ": " << message;  // a failure part way, not a usage error
    EXPECT_NE(message.find("changed while it was read"), std::string::npos) << jobs << ": " << message;
    const std::vector<std::string> rows = lines(got);
    EXPECT_EQ(rows.size(), kept + 1) << jobs << ": the heading and the records the file holds";
    ASSERT_LE(rows.size(), kept + 1) << jobs;
    for (uint32_t i = 1; i < rows.size(); ++i)
      ASSERT_EQ(rows[i], std::to_string(i) + "," + text + "\r") << jobs << ": row " << i;
  }
}

// ---- The CPUs it may run on ------------------------------------------------------

// The threads of a dbfview run printing `table` to a pipe nobody reads,
// started by this thread pinned to `cpus` (null: as it is), after `args`:
// counted once output has begun, while it waits for the pipe.
long threadsWhileWriting(const std::string &table, const std::vector<std::string> &args, const cpu_set_t *cpus) {
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return -1;
  if (cpus != nullptr && sched_setaffinity(0, sizeof *cpus, cpus) != 0) return -1;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--format", "csv", table});
  const pid_t pid = start(all, {quiet, out[1], quiet});  // the child takes this thread's CPUs
  (void)sched_setaffinity(0, sizeof mine, &mine);
  close(out[1]);
  close(quiet);
  char byte;
  long threads = -1;
  // The first byte comes after any workers have started; the rest (megabytes)
  // cannot pass the pipe, so none of them has ended.
  if (read(out[0], &byte, 1) == 1) {
    threads = 0;
    for ([[maybe_unused]] const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++threads;
  }
  close(out[0]);  // dbfview ends on the closed pipe
  finish(pid);
  return threads;
}

// With no --jobs, dbfview converts on as many threads as it has CPUs to run
// on, not as the machine has: pinned to one, it makes no worker, on a table
// big enough for several.
TEST(DbfviewInput, DefaultJobsCountTheCpusItMayRunOn) {
  TempFolder dir;
  DbfBuilder t;
  t.field("ID", 'N', 8).field("TEXT", 'C', 92);
  const std::string text(92, 'x');
  for (uint32_t i = 1; i <= 100000; ++i) t.record({std::to_string(i), text});  // 10 MB of records
  const std::string table = dir.write("t.dbf", t.bytes());
  cpu_set_t mine, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &one);
      break;
    }
  const long alone = threadsWhileWriting(table, {"--jobs", "1"}, nullptr);
  ASSERT_GT(alone, 0);
  EXPECT_EQ(threadsWhileWriting(table, {}, &one), alone);
  // Free to run on several, it takes them: the count above is not one by chance.
  if (CPU_COUNT(&mine) > 1) {
    EXPECT_GT(threadsWhileWriting(table, {}, nullptr), alone);
  }
}

// ---- Streams that are not tables ----------------------------------------------

// Feeds `bytes` (repeated up to `total`) to dbfview's standard input
// through a pipe; the bytes the pipe took before dbfview went away.
uint64_t feed(const std::vector<std::string> &args, const std::string &head, char filler, uint64_t total,
              int *status, std::string *output, std::string *message) {
  TempFolder dir;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) std::abort();
  const int out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = start(args, {in[0], out, err});
  close(in[0]);
  close(out);
  close(err);
  signal(SIGPIPE, SIG_IGN);
  uint64_t fed = 0;
  std::string block = head;
  while (fed < total) {
    if (block.empty()) block.assign(65536, filler);
    const ssize_t w = write(in[1], block.data(), std::min<uint64_t>(block.size(), total - fed));
    if (w <= 0) break;
    fed += static_cast<uint64_t>(w);
    block.erase(0, static_cast<size_t>(w));
  }
  close(in[1]);
  *status = finish(pid);
  *output = readText(dir.path("out"));
  *message = readText(dir.path("err"));
  return fed;
}

TEST(DbfviewInput, AStreamIsGivenUpWhereItsHeaderEnds) {
  constexpr uint64_t kMiB = 1024 * 1024, kTotal = 64 * kMiB;
  DbfBuilder t;
  t.field("NAME", 'C', 10).record({"Ann"}).record({"Bob"});
  std::vector<uint8_t> table = t.bytes();
  table.pop_back();  // the end-of-file byte: garbage follows instead
  struct Case {
    const char *what;
    std::string head;
    char filler;
    int status;
    const char *says;  // on standard error
  } cases[] = {
      {"zeros", "", '\0', 1, "unknown version byte 0x00"},
      {"text", "", 'a', 1, "unknown version byte 0x61"},
      {"a table and garbage after it", std::string(table.begin(), table.end()), 'a', 0, ""},
  };
  for (const Case &c : cases) {
    int status = -1;
    std::string out, err;
    const uint64_t fed = feed({"--format", "csv", "-"}, c.head, c.filler, kTotal, &status, &out, &err);
    EXPECT_EQ(status, c.status) << c.what << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
    EXPECT_LT(fed, 2 * kMiB) << c.what << ": dbfview read on after the header";
    if (c.status == 0) {
      EXPECT_EQ(out, "NAME\r\nAnn\r\nBob\r\n") << c.what;
    }
  }
}

// ---- Tables that stream in ------------------------------------------------------

// A stream's rows are printed as they arrive: a header that claims
// 0xFFFFFFFF records followed by records that never end is shown at once,
// and nothing of it is held but a window.  A producer that sends a few
// records and then waits shows that dbfview does not wait for more than it
// prints; one that writes without end shows how much dbfview took.
TEST(DbfviewInput, AnEndlessStreamIsPrintedAsItArrives) {
  DbfBuilder t;
  t.field("N", 'C', 10).recordCount(0xFFFFFFFF).eofMarker(false);
  const std::vector<uint8_t> header = t.bytes();
  auto record = [](uint64_t i) {
    std::string r = " " + std::to_string(i);
    r.resize(11, ' ');
    return r;
  };
  TempFolder dir, tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);  // whatever the child puts there, it puts here
  signal(SIGPIPE, SIG_IGN);
  for (const bool endless : {false, true}) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const int out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = start({"--format", "csv", "--limit", "5", "-"}, {in[0], out, err});
    close(in[0]);
    close(out);
    close(err);
    std::string sent(header.begin(), header.end());
    uint64_t fed = 0, n = 0;
    // Few: 7 records, then the pipe stays open until dbfview is gone.
    // Endless: records until dbfview closes the pipe, or 256 MiB.
    const uint64_t most = endless ? 256u << 20 : 0;
    for (n = 1; n <= 7; ++n) sent += record(n);
    int status = -1;
    for (;;) {
      if (!sent.empty()) {
        const ssize_t w = write(in[1], sent.data(), sent.size());
        if (w <= 0) break;
        fed += static_cast<uint64_t>(w);
        sent.erase(0, static_cast<size_t>(w));
      }
      if (sent.empty() && endless && fed < most)
        for (int k = 0; k < 4096; ++k) sent += record(n++);
      if (sent.empty() && !endless) {
        // dbfview must finish with the pipe still open; were it waiting
        // for more, this would wait for ever: give up after a minute.
        for (int tries = 0; tries < 6000 && status < 0; ++tries) {
          int st = 0;
          if (waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          else usleep(10000);
        }
        if (status < 0) kill(pid, SIGKILL);
        break;
      }
      if (sent.empty() && fed >= most) break;
    }
    close(in[1]);
    if (status < 0) status = finish(pid);
    const char *what = endless ? "endless" : "seven records, then waiting";
    EXPECT_EQ(status, 0) << what << ": " << readText(dir.path("err"));
    EXPECT_EQ(readText(dir.path("out")), "N\r\n1\r\n2\r\n3\r\n4\r\n5\r\n") << what;
    EXPECT_EQ(readText(dir.path("err")), "") << what;
    // The pipe holds 64 KiB, the code-page sample takes 1 MiB at most and
    // the window 2 MiB: far less than the 256 MiB offered.
    EXPECT_LT(fed, 8u << 20) << what << ": dbfview read on after the rows it printed";
    EXPECT_TRUE(fs::is_empty(tmp.path())) << what;
  }
  unsetenv("TMPDIR");
}

// A table through a pipe prints what the same bytes print from a file
// given as standard input (neither has a folder, so neither a memo file):
// every table of the corpus, in the formats that show every byte, and the
// ways of reading that go back in the stream (--deleted reads flags ahead,
// --skip returns to where it stopped, --at jumps forward).
TEST(DbfviewInput, StreamsPrintAsFilesDo) {
  const fs::path corpus = VS_DBS_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<std::string> tables;
  for (const auto &e : fs::recursive_directory_iterator(corpus)) {
    std::string ext = e.path().extension().string();
    for (char &c : ext) c = static_cast<char>(tolower(c));
    if (e.is_regular_file() && ext == ".dbf") tables.push_back(e.path().string());
  }
  std::sort(tables.begin(), tables.end());
  ASSERT_GT(tables.size(), 50u);
  auto same = [](const std::vector<std::string> &args, const std::string &table) {
    RunOptions file, pipe;
    file.inputFile = table;
    pipe.pipeFile = table;
    const RunResult a = run(DBFVIEW, args, file), b = run(DBFVIEW, args, pipe);
    EXPECT_EQ(a.status, b.status) << table << ": " << b.err;
    EXPECT_EQ(a.out, b.out) << table;
    EXPECT_EQ(a.err, b.err) << table;
  };
  for (const std::string &table : tables) {
    same({"--format", "jsonl", "--cells", "filter", "-"}, table);
    same({"--format", "csv", "--deleted", "--record-positions", "-"}, table);
  }
  for (const char *name : {"codebase/CB6DEMO.DBF", "dbffile-js/PYACFL.DBF"}) {
    const std::string table = (corpus / name).string();
    same({"--format", "csv", "--skip", "7", "--limit", "20", "-"}, table);
    same({"--format", "tsv", "--deleted", "--skip", "3", "-"}, table);
  }
  // Named, a table without memo fields prints the same as from a pipe.
  const std::string plain = (corpus / "codebase/CB6DEMO.DBF").string();
  RunOptions pipe;
  pipe.pipeFile = plain;
  EXPECT_EQ(run(DBFVIEW, {"--format", "csv", plain}).out, run(DBFVIEW, {"--format", "csv", "-"}, pipe).out);
  EXPECT_EQ(run(DBFVIEW, {"--format", "csv", "--at", "1000", plain}).out,
            run(DBFVIEW, {"--format", "csv", "--at", "1000", "-"}, pipe).out);
}

// A stream that ends before the records its header counts ends the table
// there: the whole records are printed, one it ends inside is not, and a
// note says so; the run succeeds, as a file of those bytes prints them.
// --jobs takes one job on a stream and says so.
TEST(DbfviewInput, AStreamThatEndsEarlyEndsTheTable) {
  DbfBuilder t;
  t.field("NAME", 'C', 10);
  for (const char *n : {"Ann", "Bob", "Cy", "Di", "Ed"}) t.record({n});
  const std::vector<uint8_t> whole = t.bytes();
  const size_t records = t.naturalHeaderLength();
  const char *all = "NAME\r\nAnn\r\nBob\r\nCy\r\nDi\r\nEd\r\n";
  struct Case {
    const char *what;
    size_t keep;  // bytes sent
    std::vector<std::string> args;
    const char *out, *says;
  } cases[] = {
      {"all of it", whole.size(), {}, all, ""},
      {"no end-of-file byte", whole.size() - 1, {}, all, ""},
      {"two whole records", records + 22, {}, "NAME\r\nAnn\r\nBob\r\n",
       "standard input ended after 2 whole records of the 5 its header counts\n"},
      {"inside the third", records + 27, {}, "NAME\r\nAnn\r\nBob\r\n",
       "standard input ended after 2 whole records of the 5 its header counts; record 3, cut short (5 of its 11 "
       "bytes came), is not shown\n"},
      {"the header alone", records, {}, "NAME\r\n", "standard input ended after 0 whole records of the 5"},
      {"several jobs asked", whole.size(), {"--jobs", "4"}, all,
       "--jobs: standard input is a stream, read as it arrives by one job"},
  };
  for (const Case &c : cases) {
    RunOptions o;
    o.input.assign(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    std::vector<std::string> args = {"--format", "csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-");
    const RunResult r = run(DBFVIEW, args, o);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    if (c.says[0] == '\0') {
      EXPECT_EQ(r.err, "") << c.what;
    }
  }
}

TEST(DbfviewInput, DevicesAreRefusedAtOnce) {
  for (const char *device : {"/dev/zero", "/dev/urandom"}) {
    RunOptions asInput;
    asInput.inputFile = device;
    for (const RunResult &r : {run(DBFVIEW, {device}), run(DBFVIEW, {"-"}, asInput)}) {
      EXPECT_EQ(r.status, 1) << device << ": " << r.err;
      EXPECT_NE(r.err.find("not a dBase table"), std::string::npos) << device << ": " << r.err;
    }
  }
}

// ---- Standard descriptors -------------------------------------------------------

TEST(DbfviewInput, ClosedStandardDescriptors) {
  TempFolder dir;
  const std::string expected = run(DBFVIEW, {"--format", "csv", kSample}).out;
  RunOptions piped;
  piped.inputFile = kSample;
  const std::string expectedFromStdin = run(DBFVIEW, {"--format", "csv", "-"}, piped).out;
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char *what;
    bool closeIn, closeOut, closeErr, fromStdin;
    int status;
    const char *says;
  } cases[] = {
      {"output closed, table piped in", false, true, false, true, 2, "standard output is closed"},
      {"output closed, table named", false, true, false, false, 2, "standard output is closed"},
      {"input closed, reading it", true, false, false, true, 2, "standard input is closed"},
      {"input closed, table named", true, false, false, false, 0, ""},
      {"error closed", false, false, true, true, 0, ""},
  };
  for (const Case &c : cases) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const int out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = start({"--format", "csv", c.fromStdin ? "-" : kSample},
                            {c.closeIn ? -1 : in[0], c.closeOut ? -1 : out, c.closeErr ? -1 : err});
    close(in[0]);
    close(out);
    close(err);
    const std::string table = readText(kSample);
    signal(SIGPIPE, SIG_IGN);
    (void)!write(in[1], table.data(), table.size());
    close(in[1]);
    EXPECT_EQ(finish(pid), c.status) << c.what;
    EXPECT_NE(readText(dir.path("err")).find(c.says), std::string::npos) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(readText(dir.path("out")), c.fromStdin ? expectedFromStdin : expected) << c.what;
    }
  }
}

// ---- Names ------------------------------------------------------------------------

// --info names the memo file beside the table by the table's own name: in
// "a:staff.dbf" the ":" is part of the name, and staff.dbt is another table's.
TEST(DbfviewInput, InfoFindsTheMemoFileByTheTablesOwnName) {
  TempFolder dir;
  DbfBuilder t;
  t.version(0x83).field("NAME", 'C', 10).field("NOTES", 'M', 10).record({"Ann", "1"});
  const std::string table = dir.write("a:staff.dbf", t.bytes());
  dir.write("staff.dbt", std::vector<uint8_t>(512, 0));
  auto memoLine = [&] {
    const RunResult r = run(DBFVIEW, {"--info", table});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &line : lines(r.out))
      if (line.rfind("memo file:", 0) == 0) return line;
    return std::string("no memo line");
  };
  EXPECT_NE(memoLine().find("none found"), std::string::npos) << memoLine();
  dir.write("a:staff.dbt", std::vector<uint8_t>(1024, 0));
  const std::string own = memoLine();
  EXPECT_NE(own.find("a:staff.dbt (1024 bytes"), std::string::npos) << own;
}

// A memo file that is there but is not used says what it is and why, in
// the note and in --info, rather than that there is none; a table whose
// name holds control characters finds its memo by those bytes, and every
// message shows the name escaped.
TEST(DbfviewInput, AMemoFileNotUsedSaysWhatItIs) {
  DbfBuilder t;
  t.version(0x83).field("NAME", 'C', 10).field("NOTES", 'M', 10).record({"Ann", "         1"});
  std::vector<uint8_t> memo(1024, 0);
  memo[0] = 2;  // the next free block
  const std::string text = "hello";
  std::copy(text.begin(), text.end(), memo.begin() + 512);
  memo[512 + text.size()] = memo[513 + text.size()] = 0x1A;
  auto memoLine = [](const std::string &out) {
    for (const std::string &line : lines(out))
      if (line.rfind("memo file:", 0) == 0) return line;
    return std::string("no memo line");
  };
  struct Case {
    const char *what;
    std::function<void(const TempFolder &)> place;
    const char *says;
  } cases[] = {
      {"a link", [&](const TempFolder &d) { d.write("other", memo);
                                             ASSERT_EQ(symlink("other", d.path("t.dbt").c_str()), 0); },
       "t.dbt: a symbolic link"},
      {"a FIFO", [](const TempFolder &d) { ASSERT_EQ(mkfifo(d.path("t.dbt").c_str(), 0600), 0); }, "t.dbt: a FIFO"},
      {"a folder", [](const TempFolder &d) { ASSERT_EQ(mkdir(d.path("t.dbt").c_str(), 0700), 0); }, "t.dbt: a folder"},
      {"4 GiB", [](const TempFolder &d) {
         d.write("t.dbt", "");
         ASSERT_EQ(truncate(d.path("t.dbt").c_str(), off_t{1} << 32), 0);  // sparse: no space taken
       },
       "t.dbt: 4 GiB or more"},
      {"two in other cases", [&](const TempFolder &d) { d.write("T.DBT", memo); d.write("t.Dbt", memo); },
       "t.dbt: no file of that exact name, and 2 match it ignoring case"},
  };
  for (const Case &c : cases) {
    TempFolder dir;
    const std::string table = dir.write("t.dbf", t.bytes());
    c.place(dir);
    const RunResult r = run(DBFVIEW, {"--format", "csv", table});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "NAME,NOTES\r\nAnn,(Memo File)\r\n") << c.what;
    EXPECT_NE(r.err.find("the memo file beside the table is not used: "), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    const std::string info = memoLine(run(DBFVIEW, {"--info", table}).out);
    EXPECT_NE(info.find("none used: "), std::string::npos) << c.what << ": " << info;
    EXPECT_NE(info.find(c.says), std::string::npos) << c.what << ": " << info;
  }

  // Control characters in the name: the memo is found, names are escaped.
  TempFolder dir;
  const std::string name = "a\x01\x1b]2;x\x07";
  const std::string table = dir.write(name + ".dbf", t.bytes());
  dir.write(name + ".dbt", memo);
  const RunResult r = run(DBFVIEW, {"--format", "csv", table});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME,NOTES\r\nAnn,hello\r\n");
  const RunResult info = run(DBFVIEW, {"--info", table});
  EXPECT_NE(memoLine(info.out).find(".dbt (1024 bytes)"), std::string::npos) << memoLine(info.out);
  dir.write(name + ".dbt", "");  // too short: a message that names it
  const RunResult shortMemo = run(DBFVIEW, {"--format", "csv", table});
  EXPECT_NE(shortMemo.err.find("too short for a memo file"), std::string::npos) << shortMemo.err;
  for (const std::string &text : {info.out, info.err, shortMemo.err}) {
    EXPECT_EQ(text.find_first_of("\x01\x07\x1b"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dbfview::test
