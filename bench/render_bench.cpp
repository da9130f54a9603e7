// What the field renderer adds per record: the same table streamed through
// the filter by a host session, once using the filter's cells as they are
// (the reference) and once with every record loaded into the renderer and
// every column asked for its cell.  Prints nanoseconds per record for both
// and their ratio, measured in the same run.
//
//   render_bench [LIBRARY] [RECORDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbfbuilder.h"
#include "identify.h"
#include "render.h"
#include "session.h"

namespace {

using namespace vwhost;

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

class Counter : public Sink {
 public:
  FieldRenderer *renderer = nullptr;
  size_t bytes = 0;
  void cell(const char *text) override {
    if (text) bytes += static_cast<unsigned char>(text[0]);
  }
  bool record(uint32_t position) override {
    if (renderer) {
      (void)renderer->load(position);
      for (size_t i = 0; i < renderer->columnCount(); ++i) bytes += renderer->cell(i).size;
    }
    return false;
  }
};

double run(const std::shared_ptr<const FilterLibrary> &lib, BlockFile &file, const Identification &id, bool render,
           uint32_t records, size_t *work) {
  auto r = FieldRenderer::create(file, id, nullptr);
  Counter sink;
  sink.renderer = render ? r.get() : nullptr;
  auto s = Session::create(lib, file);
  if (!s) std::exit(1);
  (*s)->setSink(&sink);
  (void)(*s)->open(id.typeId);
  (void)(*s)->section();
  const auto t0 = std::chrono::steady_clock::now();
  while ((*s)->read() == ReadResult::kStopped) {
  }
  const auto t1 = std::chrono::steady_clock::now();
  *work += sink.bytes;
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / records;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : VS_DBS_LIBRARY;
  const uint32_t records = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 200000;
  auto lib = FilterLibrary::load(path);
  if (!lib) return std::fprintf(stderr, "%s\n", lib.error().c_str()), 1;

  size_t work = 0;
  for (const bool foxPro : {false, true}) {
    vwtest::DbfBuilder t;
    if (foxPro) {
      t.version(0x30).field("NAME", 'C', 20).field("COUNT", 'I', 4).field("PRICE", 'Y', 8).field("STAMP", 'T', 8)
          .field("DAY", 'D', 8).field("RATIO", 'B', 8);
      for (uint32_t i = 0; i < records; ++i) {
        std::string name = "name " + std::to_string(i % 977);
        name.resize(20, ' ');
        t.raw(name + le32(i) + le32(i * 7) + le32(0) + le32(2459375 + i % 400) + le32(i * 1000) + "20240229" +
              std::string(8, '\x11'));
      }
    } else {
      t.field("NAME", 'C', 20).field("AMOUNT", 'N', 10, 2).field("OK", 'L', 1).field("DAY", 'D', 8);
      for (uint32_t i = 0; i < records; ++i)
        t.record({"name " + std::to_string(i % 977), std::to_string(i % 10000) + ".25", i % 2 ? "T" : "F", "20240229"});
    }
    MemoryBlock file(t.bytes(), "bench.dbf");
    auto id = identify(file);
    if (!id) return 1;
    double best[2] = {1e30, 1e30};
    for (int round = 0; round < 5; ++round)
      for (int render = 0; render < 2; ++render) {
        const double ns = run(*lib, file, *id, render != 0, records, &work);
        if (ns < best[render]) best[render] = ns;
      }
    std::printf("%-36s filter cells %7.1f ns/record, with the renderer %7.1f ns/record, ratio %.2f\n",
                foxPro ? "C, I, Y, T, D, B (Visual FoxPro):" : "C, N, L, D (dBase III):", best[0], best[1],
                best[1] / best[0]);
  }
  return work == 1 ? 2 : 0;  // the work is used, so it is not optimised away
}
