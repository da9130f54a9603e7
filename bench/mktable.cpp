// Writes a table for measuring, record by record, so that any size can be
// written without holding it:
//   mktable [--schema narrow|wide|char|numeric] [--records N] [--seed S] OUT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tablegen.h"

using namespace vwbench;

namespace {
// The result doubles as main's exit status: 2 for arguments that cannot be used, an oversized
// table included, against 1 when the file cannot be opened or written.
int usage() {
  std::fprintf(stderr, "usage: mktable [--schema narrow|wide|char|numeric] [--records N] [--seed S] OUT\n");
  return 2;
}
}  // namespace

int main(int argc, char **argv) {
  std::string schema = "narrow", out;
  unsigned long long records = 1'000'000, seed = 1;
  // An option given last, without its value, fails the i + 1 test and then the '-' test, so it
  // ends in usage(), as does a second output name.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--schema" && i + 1 < argc) schema = argv[++i];
    else if (a == "--records" && i + 1 < argc) records = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
    else return usage();
  }
  const TableSchema layout = schemaByName(schema);
  if (out.empty() || layout.name.empty()) return usage();
  // Checked before the output is opened, so a refused size leaves an existing file untouched.
  if (layout.fileSize(records) > 0xFFFFFFFFull) {
    std::fprintf(stderr, "mktable: %llu records do not fit a table of 4 GiB\n", records);
    return 2;
  }
  FILE *f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "mktable: %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  const std::vector<uint8_t> head = makeHeader(layout, static_cast<uint32_t>(records));
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  RecordMaker maker(layout, seed);
  const size_t rl = layout.recordLength();
  // Whole records only: 90-byte narrow records go 11650 to a chunk, and a million of them take 85
  // full chunks and one of 9750.
  const size_t perChunk = (1u << 20) / rl;  // about 1 MiB a write
  std::vector<uint8_t> chunk(perChunk * rl);
  for (unsigned long long i = 0; ok && i < records;) {
    size_t n = 0;
    for (; n < perChunk && i < records; ++n, ++i) maker.make(i, chunk.data() + n * rl);
    ok = std::fwrite(chunk.data(), 1, n * rl, f) == n * rl;
  }
  ok = ok && std::fputc(kEndMarker, f) != EOF;
  // fclose stands first so that it runs even after a failed write; its own result counts because
  // buffered bytes may reach the disk only here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "mktable: %s: write failed\n", out.c_str());
    return 1;
  }
  std::printf("%s: %s, %llu records of %zu bytes, %llu bytes\n", out.c_str(), schema.c_str(), records, rl,
              static_cast<unsigned long long>(layout.fileSize(records)));
  return 0;
}
