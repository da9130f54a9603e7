// Runs the fuzz target's input function without libFuzzer, so that any
// compiler's build replays the seeds and the past crashes as a plain test.
//
//   fuzz_replay [--generated] [--write-seeds DIR] PATH...
//
// --generated runs the tables of seeds.cpp; --write-seeds writes them to DIR
// (for libFuzzer to start from) and does nothing else; each PATH is a file
// or a folder read recursively.  A PATH that does not exist is skipped.
// An invariant that fails aborts, naming the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

void run(const std::vector<uint8_t> &input, const std::string &name) {
  std::fprintf(stderr, "%s\n", name.c_str());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<fs::path> files;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write-seeds" && i + 1 < argc) {
      const fs::path dir = argv[++i];
      fs::create_directories(dir);
      const auto seeds = vwfuzz::seeds();
      for (size_t k = 0; k < seeds.size(); ++k) {
        std::ofstream out(dir / ("seed-" + std::to_string(k)), std::ios::binary);
        out.write(reinterpret_cast<const char *>(seeds[k].data()), static_cast<std::streamsize>(seeds[k].size()));
      }
      std::printf("wrote %zu seeds to %s\n", seeds.size(), dir.c_str());
      return 0;
    }
    if (arg == "--generated") {
      const auto seeds = vwfuzz::seeds();
      for (size_t k = 0; k < seeds.size(); ++k) run(seeds[k], "generated seed " + std::to_string(k));
      count += seeds.size();
      continue;
    }
    for (fs::path &f : vwfuzz::filesUnder(arg)) files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end());
  for (const auto &f : files) run(vwtest::readBytes(f), f.string());
  count += files.size();
  std::printf("replayed %zu inputs, all invariants held\n", count);
  return 0;
}
