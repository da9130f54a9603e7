// Tables made for the fuzz target to start from: the awkward shapes that
// real tables rarely have, each under a few host behaviours (the first four
// bytes choose them, see fuzz_stream.cpp).
#include "seeds.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "dbfbuilder.h"

namespace vwfuzz {

namespace {

using vwtest::DbfBuilder;

std::vector<std::vector<uint8_t>> tables() {
  std::vector<std::vector<uint8_t>> out;
  {  // every conversion, deleted records at the head, middle and end
    DbfBuilder t;
    t.field("NAME", 'C', 10).field("QTY", 'N', 6, 2).field("RATE", 'F', 5).field("BORN", 'D', 8);
    t.field("OK", 'L', 1).field("NOTE", 'M', 10).field("PIC", 'G', 4).field("BLOB", 'B', 10).field("low", 'c', 3);
    t.deleted({"gone"}).record({"Ann", "12.50", "1", "19951012", "T", "1", "2", "3", "ab "});
    t.deleted({"x"}).deleted({"y"}).record({"  ab", " 1 2 ", "", "", "?", "", "", "", ""});
    t.record({"", "", "", "20000101", "n"}).record({"t", "", "", "", "t"}).deleted({"z"});
    out.push_back(t.bytes());
  }
  {  // records straddling the 2048-byte window, with a deleted run
    DbfBuilder t;
    t.field("ID", 'N', 5).field("TEXT", 'C', 31);
    for (int i = 0; i < 120; ++i) {
      const std::vector<std::string> row{std::to_string(i), "row " + std::to_string(i)};
      if (i % 17 == 5 || i % 17 == 6) t.deleted(row); else t.record(row);
    }
    out.push_back(t.bytes());
  }
  {  // a level 7 header: 48-byte descriptors, long names, its types, a deleted record
    DbfBuilder t;
    t.level7().field("AN_IDENTIFIER_OF_TWENTY_BYTES", '+', 4).field("TEXT", 'C', 6).field("WHEN", '@', 8);
    t.field("PRICE", 'O', 8).field("COUNT", 'I', 4).field("OK", 'L', 1);
    t.raw(std::string("\x80\0\0\x01", 4) + "first " + std::string("\x42\xcc\x41\x8b\xa9\x9a\0\0", 8) +
          std::string("\xc0\x45\xd3\x33\x33\x33\x33\x33", 8) + std::string("\x7f\xff\xff\xff", 4) + "T");
    t.raw(std::string(31, 'z'), true).raw(std::string(31, '\0'));
    out.push_back(t.bytes());
  }
  {  // more than 400 fields: the rest are stepped over
    DbfBuilder t;
    for (int i = 0; i < 402; ++i) t.field("F" + std::to_string(i), i % 2 ? 'C' : 'N', 1);
    t.record({}).record({"1", "a"});
    out.push_back(t.bytes());
  }
  {  // a header that counts more records than the file holds (cut short)
    DbfBuilder t;
    t.field("A", 'C', 4).field("D", 'D', 8);
    t.record({"one", "19991231"}).record({"two", "2001"});
    t.recordCount(4000000000u).eofMarker(false);
    auto b = t.bytes();
    b.resize(b.size() - 5);
    out.push_back(b);
  }
  {  // a header that counts fewer records than the file holds, then deleted ones
    DbfBuilder t;
    t.field("A", 'C', 2);
    t.record({"a"}).record({"b"}).deleted({"c"}).deleted({"d"}).record({"e"});
    t.recordCount(2);
    out.push_back(t.bytes());
  }
  {  // date fields shorter and longer than eight bytes, zero-length fields
    DbfBuilder t;
    t.field("D4", 'D', 4).field("D12", 'D', 12).field("Z", 'C', 0).field("ZL", 'L', 0).field("ZM", 'M', 0);
    t.raw("1995199510121234").raw("        ").raw("****************", true);
    out.push_back(t.bytes());
  }
  {  // record length 0 over deleted flags
    DbfBuilder t;
    t.field("A", 'C', 3).deleted({"a"}).deleted({"b"}).recordLength(0);
    out.push_back(t.bytes());
  }
  {  // record length shorter and longer than the fields
    DbfBuilder t;
    t.field("A", 'C', 5).field("N", 'N', 3);
    t.record({"abcde", "1"}).deleted({"x", "2"}).record({"f", "3"}).record({"gh", "4"});
    t.recordLength(6);
    out.push_back(t.bytes());
    t.recordLength(13);
    out.push_back(t.bytes());
  }
  {  // header lengths below 32 and with the top bit set
    DbfBuilder t;
    t.field("A", 'C', 1).record({"a"}).record({"b"}).headerLength(20);
    out.push_back(t.bytes());
    t.headerLength(0x8021);
    out.push_back(t.bytes());
  }
  {  // a table of NUL bytes and spaces, all fields of spaces
    DbfBuilder t;
    t.field("C", 'C', 4).field("N", 'N', 4).field("L", 'L', 2);
    t.raw(std::string(10, '\0')).raw(std::string(10, ' '));
    out.push_back(t.bytes());
  }
  {  // no records at all, and only a header that ends early
    DbfBuilder t;
    t.field("A", 'C', 8);
    out.push_back(t.bytes());
    auto b = t.bytes();
    b.resize(11);
    out.push_back(b);
  }
  out.push_back({});
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> seeds() {
  // Host behaviours in the first four bytes: plain; short reads and moves
  // with stops; failures; everything with a second instance and random stops.
  static const uint8_t hosts[][4] = {
      {0x00, 0, 0, 0}, {0x13, 7, 0x31, 1}, {0x36, 100, 0x8F, 2}, {0xFF, 3, 0x44, 3}, {0x2C, 0, 0x02, 4}};
  std::vector<std::vector<uint8_t>> out;
  for (const auto &table : tables()) {
    for (const auto &host : hosts) {
      std::vector<uint8_t> b = table;
      for (size_t i = 0; i < 4 && i < b.size(); ++i) b[i] = host[i];
      out.push_back(std::move(b));
    }
  }
  return out;
}

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path &path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (const auto &e : fs::recursive_directory_iterator(path))
      if (e.is_regular_file()) files.push_back(e.path());
  } else if (fs::is_regular_file(path, ec)) {
    files.push_back(path);
  } else {
    std::fprintf(stderr, "skipped, not found: %s\n", path.c_str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vwfuzz
