// The filter alone over a table file: the routine table, a host that reads
// the file and callbacks that only count.  For timing side by side with
// other readers and with `cat` (see compare.sh).
//   dbfcount [--host-buffer BYTES] FILE   (0: every 2048-byte read is a read(2))
//   dbfcount --map FILE                   (reads served from a mapping of the file)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts.h"

using namespace vwbench;

int main(int argc, char **argv) {
  uint32_t hostBuffer = 256u << 10;
  bool map = false;
  const char *path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host-buffer" && i + 1 < argc) hostBuffer = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    else if (a == "--map") map = true;
    else if (path == nullptr && !a.empty() && a[0] != '-') path = argv[i];
    else path = nullptr, i = argc;
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: dbfcount [--host-buffer BYTES | --map] FILE\n");
    return 2;
  }
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  auto stream = [](VwBlockFile file) {
    CountingInstance s(file);
    gCounts.reset();
    if (s.open() != 0) return false;
    s.section();
    s.readToEnd();
    return true;
  };
  HostCalls calls;
  if (map) {
    MappedFile mapped(fd);
    if (mapped.data == nullptr) {
      std::perror(path);
      return 1;
    }
    MemHost host(mapped.data, mapped.size);
    if (!stream(host.handle())) return 1;
    calls = host.calls;
  } else {
    FileHost host(fd, hostBuffer);
    if (!stream(host.handle())) return 1;
    calls = host.calls;
  }
  ::close(fd);
  std::printf("%llu records, %llu cells; host reads %llu, tells %llu, seeks %llu\n",
              static_cast<unsigned long long>(gCounts.records), static_cast<unsigned long long>(gCounts.cells),
              static_cast<unsigned long long>(calls.reads), static_cast<unsigned long long>(calls.tells),
              static_cast<unsigned long long>(calls.seeks));
  return 0;
}
