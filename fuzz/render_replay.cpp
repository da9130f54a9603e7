// fuzz_render's seeds, and its input function run without libFuzzer, so
// that any compiler's build replays them and the past failures as a test.
//
//   fuzz_render_replay [--write-seeds DIR] [--generated] [--tables PATH]... [PATH]...
//
// --generated runs the made-up inputs below; --tables PATH frames every
// table under PATH (a .dbf, any case) with its memo file and .cpg file
// beside it (same stem, any case) and runs it, under several choices;
// every other PATH is a file of framed input, or a folder of them, read
// recursively.  With --write-seeds the inputs of --generated and --tables
// are written to DIR instead (for libFuzzer to start from).  A PATH that
// does not exist is skipped.  An invariant that fails aborts, naming the
// input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "files.h"
#include "render_input.h"
#include "seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Seeds stay small: the fuzzer cuts longer inputs, which would leave the
// memo file out.
constexpr size_t kSeedTable = 8 * 1024, kSeedMemo = 8 * 1024;

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string text(const Bytes &b) { return {b.begin(), b.end()}; }

// Memo files whose blocks 1 to 4 hold: text, text with control bytes and
// bidi controls, code-page bytes, and (FoxPro) an object.
std::string foxMemo(uint32_t blockSize) {
  std::string m(512, '\0');
  m[6] = static_cast<char>(blockSize >> 8), m[7] = static_cast<char>(blockSize);
  const std::pair<uint32_t, std::string> memos[] = {
      {1, "memo text"}, {1, "line\r\nnext\x1b[31m\xe2\x80\xae"}, {1, "caf\xe9 \x8e\x84"}, {2, "OLE!"}};
  m.resize((m.size() + blockSize - 1) / blockSize * blockSize, '\0');
  for (const auto &[type, t] : memos) {
    m += be32(type) + be32(static_cast<uint32_t>(t.size())) + t;
    m.resize((m.size() + blockSize - 1) / blockSize * blockSize, '\0');
  }
  const std::string next = be32(static_cast<uint32_t>(m.size() / blockSize));
  m.replace(0, 4, next);
  return m;
}
std::string dbase3Memo() {
  std::string m(512, '\0');
  for (const std::string t : {"memo text", "line\r\nnext\x1b[31m", "caf\xe9 \x8e\x84", "no end"}) {
    m += t + (t == "no end" ? "" : "\x1a\x1a");
    m.resize((m.size() + 511) / 512 * 512, '\0');
  }
  m.replace(0, 4, le32(static_cast<uint32_t>(m.size() / 512)));
  return m;
}
std::string dbase4Memo() {
  std::string m(512, '\0');
  m[20] = 64;
  for (const std::string t : {"memo text", "line\r\nnext\x1b[31m", "caf\xe9 \x8e\x84", "\xff\xfe"}) {
    m += std::string("\xff\xff\x08\x00", 4) + le32(static_cast<uint32_t>(t.size() + 8)) + t;
    m.resize((m.size() + 63) / 64 * 64, '\0');
  }
  m.replace(0, 4, le32(static_cast<uint32_t>(m.size() / 64)));
  return m;
}

// Tables for those memo files: pointers as text and as 4-byte numbers, a
// bad one, every memo type, a cut record.
std::vector<std::pair<std::string, uint8_t>> memoTables() {
  std::vector<std::pair<std::string, uint8_t>> out;
  // Memo blocks 1..4 of 512 bytes (dBase III) sit at block 1..4; of 64
  // bytes (FoxPro, dBase IV) at 8..11.
  for (uint32_t first : {1u, 8u}) {
    auto ptr = [first](int k) { return std::to_string(first + k); };
    vwtest::DbfBuilder t;
    t.version(first == 1 ? 0x83 : 0xF5).languageDriver(first == 1 ? 0x00 : 0x03);
    t.field("NAME", 'C', 8).field("NOTE", 'M', 10).field("PIC", 'G', 10).field("BLOB", 'B', 10).field("P", 'P', 10);
    t.record({"a", ptr(0), ptr(3), ptr(3), ptr(3)});
    t.record({"b", ptr(1), "", "0", "x"});
    t.deleted({"c", ptr(2)});
    t.record({"d", ptr(2), "99999", "1x", ptr(0)});
    t.record({"e", "4294967296", "", "", ""});
    auto b = t.bytes();
    out.emplace_back(text(b), 0);
    b.resize(b.size() - 12);  // the last record cut inside its memo pointers
    out.emplace_back(text(b), 1);
  }
  {  // Visual FoxPro: 4-byte pointers, nullable memo, varchar
    vwtest::DbfBuilder t;
    t.version(0x30).languageDriver(0x03);
    t.field("NOTE", 'M', 4).field("BLOB", 'W', 4).field("V", 'V', 6);
    t.raw(le32(8) + le32(11) + std::string("ab\0\0\0\2", 6)).raw(le32(9) + le32(0) + "abcdef").raw(le32(123456) + le32(10) + "      ");
    out.emplace_back(text(t.bytes()), 0);
  }
  return out;
}

// Inputs made up here: the stream target's tables with no memo file and
// with one, the memo tables under every memo layout and .cpg texts.
std::vector<Bytes> generated() {
  std::vector<Bytes> out;
  const std::string cpgs[] = {"", "UTF-8", "1252\r\n", "\xEF\xBB\xBF" "ANSI 1251", "OEM 866", "88591",
                              "GBK", "UTF-16", "no such page"};
  const std::string memos[] = {foxMemo(64), dbase4Memo(), dbase3Memo(), foxMemo(1), std::string(100, '\xff')};
  size_t k = 0;
  for (const Bytes &table : vwfuzz::seeds()) {
    // Their first byte chooses the stream target's host; here it is the
    // version byte again.
    std::string t = text(table);
    static constexpr char kVersions[] = {'\x03', '\x83', '\x8b', '\xf5', '\x30'};
    if (!t.empty()) t[0] = kVersions[k % 5];
    out.push_back(vwfuzz::frameRenderInput(static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k), t,
                                           k % 3 == 0 ? memos[k % 5] : "", cpgs[k % 9]));
    ++k;
  }
  for (const auto &[table, cut] : memoTables()) {
    for (size_t m = 0; m < 5; ++m)
      for (uint8_t choices : {0x00, 0x08, 0x19, 0x26, 0x44, 0xB0}) {
        out.push_back(vwfuzz::frameRenderInput(choices, static_cast<uint8_t>(m + cut), table, memos[m], cpgs[(m + choices) % 9]));
      }
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Every table under `root` framed with its companions, under a few choices.
std::vector<std::pair<std::string, Bytes>> tablesUnder(const fs::path &root) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const fs::path &f : vwfuzz::filesUnder(root)) {
    if (lower(f.extension().string()) != ".dbf") continue;
    const std::string stem = lower(f.stem().string());
    std::string memo, cpg;
    for (const auto &e : fs::directory_iterator(f.parent_path())) {
      if (!e.is_regular_file() || lower(e.path().stem().string()) != stem) continue;
      const std::string ext = lower(e.path().extension().string());
      if (ext == ".dbt" || ext == ".fpt") memo = text(vwtest::readBytes(e.path().string()));
      if (ext == ".cpg") cpg = text(vwtest::readBytes(e.path().string()));
    }
    std::string table = text(vwtest::readBytes(f.string()));
    if (table.size() > kSeedTable) table.resize(kSeedTable);
    if (memo.size() > kSeedMemo) memo.resize(kSeedMemo);
    const uint8_t choices[] = {0x00, 0x19, 0x2C};
    for (size_t i = 0; i < std::size(choices); ++i)
      out.emplace_back(f.string() + " (choices " + std::to_string(choices[i]) + ")",
                       vwfuzz::frameRenderInput(choices[i], static_cast<uint8_t>(i), table, memo,
                                                i == 2 && cpg.empty() ? "UTF-8" : cpg));
  }
  return out;
}

void run(const Bytes &input, const std::string &name) {
  std::fprintf(stderr, "%s\n", name.c_str());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char **argv) {
  std::string seedDir;
  std::vector<std::pair<std::string, Bytes>> inputs;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write-seeds" && i + 1 < argc) {
      seedDir = argv[++i];
    } else if (arg == "--generated") {
      const auto g = generated();
      for (size_t k = 0; k < g.size(); ++k) inputs.emplace_back("generated input " + std::to_string(k), g[k]);
    } else if (arg == "--tables" && i + 1 < argc) {
      for (auto &t : tablesUnder(argv[++i])) inputs.push_back(std::move(t));
    } else {
      for (fs::path &f : vwfuzz::filesUnder(arg)) files.push_back(std::move(f));
    }
  }
  if (!seedDir.empty()) {
    fs::create_directories(seedDir);
    for (size_t k = 0; k < inputs.size(); ++k) {
      std::ofstream out(fs::path(seedDir) / ("seed-" + std::to_string(k)), std::ios::binary);
      out.write(reinterpret_cast<const char *>(inputs[k].second.data()), static_cast<std::streamsize>(inputs[k].second.size()));
    }
    std::printf("wrote %zu seeds to %s\n", inputs.size(), seedDir.c_str());
    return 0;
  }
  std::sort(files.begin(), files.end());
  for (const auto &f : files) inputs.emplace_back(f.string(), vwtest::readBytes(f.string()));
  for (const auto &[name, input] : inputs) run(input, name);
  std::printf("replayed %zu inputs, all invariants held\n", inputs.size());
  return 0;
}
