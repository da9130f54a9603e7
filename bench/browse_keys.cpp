// How fast dbfview --browse answers its keys on a big table, measured as a
// person meets it: dbfview runs on a pseudo-terminal, a key is written, and
// the answer is the time until the screen's last byte for it has come
// (the terminal then stays quiet for 50 ms).
//
//   browse_keys DBFVIEW TABLE [ROUNDS] [--where EXPR] [--search TEXT]...
//
// Reports, per key, the median and the worst answer, and each as a ratio
// to Down (j), which reads one record: End (G), a jump to a record number
// anywhere in the table (N g), Up after a jump (k), Home (g).  With
// --where the viewer shows only the records EXPR is true of: End is timed
// once at the start, then the keys are timed once it has counted them.  Each --search TEXT is then timed
// from the first record (/TEXT Enter), ROUNDS times at most and no longer
// than a minute, with the table's bytes a second that makes, which is the
// search's speed when the text is in the last record or nowhere.  Ends
// with the viewer's peak resident memory.
//
// The answer to a key that scans long (a search, End on a filtered view)
// comes with progress on the status line every 0.1 s: those keys are
// timed to the last byte before 0.3 s of quiet.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Viewer {
  pid_t pid = -1;
  int fd = -1;
};

Viewer start(const char *dbfview, const char *table, const char *where) {
  Viewer v;
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 120;
  v.pid = forkpty(&v.fd, nullptr, nullptr, &ws);
  if (v.pid == 0) {
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    if (where != nullptr) execl(dbfview, dbfview, "--browse", "--where", where, table, static_cast<char *>(nullptr));
    else execl(dbfview, dbfview, "--browse", table, static_cast<char *>(nullptr));
    _exit(127);
  }
  return v;
}

// Reads until the terminal has been quiet for `quiet`; the time of the
// last byte (of the call when none came).
Clock::time_point drain(int fd, std::chrono::milliseconds quiet, bool *any = nullptr) {
  Clock::time_point last = Clock::now();
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return last;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return last;
    last = Clock::now();
    if (any != nullptr) *any = true;
  }
}

double answer(const Viewer &v, const std::string &keys, std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) {
  drain(v.fd, std::chrono::milliseconds(5));
  const Clock::time_point sent = Clock::now();
  if (write(v.fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
  const Clock::time_point last = drain(v.fd, quiet);
  return std::chrono::duration<double, std::milli>(last - sent).count();
}

long peakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

uint32_t recordCount(const char *table) {
  std::ifstream f(table, std::ios::binary);
  unsigned char h[8] = {};
  f.read(reinterpret_cast<char *>(h), 8);
  return h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
}

struct Series {
  std::string name;
  std::vector<double> ms;
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: browse_keys DBFVIEW TABLE [ROUNDS] [--where EXPR] [--search TEXT]...\n");
    return 2;
  }
  int rounds = 20;
  const char *where = nullptr;
  std::vector<std::string> searches;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--where" && i + 1 < argc) where = argv[++i];
    else if (a == "--search" && i + 1 < argc) searches.push_back(argv[++i]);
    else if (i == 3 && std::atoi(argv[i]) > 0) rounds = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "browse_keys: what is %s?\n", argv[i]);
      return 2;
    }
  }
  const uint32_t records = recordCount(argv[2]);
  std::ifstream probe(argv[2], std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<unsigned long long>(probe.tellg());

  const Clock::time_point opened = Clock::now();
  Viewer v = start(argv[1], argv[2], where);
  if (v.pid < 0) {
    std::perror("forkpty");
    return 1;
  }
  const double firstScreen =
      std::chrono::duration<double, std::milli>(drain(v.fd, std::chrono::milliseconds(200)) - opened).count();
  // A filtered view counts its matches while no key comes, and says how
  // far twice a second: the keys are timed once that is over.  End before
  // it is, with nothing found out about the table's end yet, is timed first.
  double counted = firstScreen, firstEnd = 0;
  if (where != nullptr) {
    firstEnd = answer(v, "G", std::chrono::milliseconds(300));
    answer(v, "g", std::chrono::milliseconds(300));
    bool any = false;
    const Clock::time_point last = drain(v.fd, std::chrono::milliseconds(1500), &any);
    if (any) counted = std::chrono::duration<double, std::milli>(last - opened).count();
  }
  const auto quiet = std::chrono::milliseconds(where != nullptr ? 300 : 50);

  Series down{"Down (j)", {}}, end{"End (G)", {}}, jump{"jump (N g)", {}}, up{"Up after a jump (k)", {}},
      home{"Home (g)", {}};
  std::mt19937 random(12345);
  for (int i = 0; i < rounds; ++i) {
    down.ms.push_back(answer(v, "j", quiet));
    end.ms.push_back(answer(v, "G", quiet));
    const uint32_t target = 1 + random() % std::max<uint32_t>(records, 1);
    jump.ms.push_back(answer(v, std::to_string(target) + "g", quiet));
    up.ms.push_back(answer(v, "k", quiet));
    home.ms.push_back(answer(v, "g", quiet));
  }
  std::vector<Series> found;
  for (const std::string &text : searches) {
    Series s{"/" + text, {}};
    const Clock::time_point begun = Clock::now();
    for (int i = 0; i < rounds && Clock::now() - begun < std::chrono::minutes(1); ++i) {
      answer(v, "g", quiet);
      s.ms.push_back(answer(v, "/" + text + "\r", std::chrono::milliseconds(300)));
    }
    found.push_back(std::move(s));
  }
  const long rss = peakRssKb(v.pid);
  (void)!write(v.fd, "q", 1);
  int status = 0;
  waitpid(v.pid, &status, 0);

  std::printf("table: %s, %u records, %llu bytes (%.2f GiB)\n", argv[2], records, bytes, bytes / 1073741824.0);
  std::printf("first screen: %.1f ms (from the start of the process)\n", firstScreen);
  if (where != nullptr)
    std::printf("where %s: End at once %.1f ms; matches counted after %.1f ms\n", where, firstEnd, counted);
  const double reference = down.median();
  std::printf("%-22s %10s %10s %14s\n", "key", "median ms", "worst ms", "median / Down");
  for (Series *s : {&down, &end, &jump, &up, &home})
    std::printf("%-22s %10.2f %10.2f %14.2f\n", s->name.c_str(), s->median(), s->worst(),
                reference > 0 ? s->median() / reference : 0);
  for (Series &s : found)
    std::printf("search %-15s %10.2f %10.2f %11.2f GB/s of table\n", s.name.c_str(), s.median(), s.worst(),
                s.median() > 0 ? bytes / (s.median() * 1e6) : 0);
  std::printf("peak resident memory: %.1f MiB\n", rss / 1024.0);
  std::printf("exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
