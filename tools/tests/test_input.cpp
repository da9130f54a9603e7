// What dbfview reads and where it writes, when they misbehave: a table
// that shrinks while it is read, streams that are not tables or never end,
// standard descriptors that are closed, a table whose own name holds
// characters that other systems take as separators; and the CPUs it may
// run on, which set how many threads it takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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
// job stops at the last whole record; several stop at the last whole chunk
// of records before it.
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
    if (std::string(jobs) == "1") {
      EXPECT_EQ(rows.size(), kept + 1) << "the heading and the records the file holds";
    }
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

}  // namespace
}  // namespace dbfview::test
