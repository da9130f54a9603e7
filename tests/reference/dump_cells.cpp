// Streams one table file through the filter, as a host would, and prints
// what the host was told as JSON lines, for comparison with another reader:
//
//   {"columns":["NAME",...],"headerLength":H,"recordLength":R}
//   {"pos":P,"cells":[null,"text",...]}      one line per record break
//   {"end":N}                               after the end break: N records
//
// A cell is null for a null pointer, else its bytes up to the NUL, each as
// the code point of the same number (latin-1), as the filter hands out
// bytes and leaves their decoding to the viewer.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

using namespace vwtest;

namespace {

std::string json(const std::string &bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TABLE.dbf\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Harness h(std::move(bytes));
  h.readAll();

  std::string line = "{\"columns\":[";
  bool first = true;
  for (const Event &e : h.events) {
    if (e.kind != Event::kColumn) continue;
    line += first ? "" : ",";
    line += json(std::string(e.column.name));
    first = false;
  }
  line += "],\"headerLength\":" + std::to_string(h.proc->headerLength) +
          ",\"recordLength\":" + std::to_string(h.proc->recordLength) + "}";
  std::puts(line.c_str());

  const auto rows = h.rows();
  const auto positions = h.breakPositions();
  for (size_t i = 0; i < rows.size(); ++i) {
    line = "{\"pos\":" + std::to_string(positions[i]) + ",\"cells\":[";
    for (size_t j = 0; j < rows[i].size(); ++j) {
      if (j != 0) line += ",";
      line += rows[i][j] ? json(*rows[i][j]) : "null";
    }
    std::puts((line + "]}").c_str());
  }
  std::printf("{\"end\":%zu}\n", rows.size());
  return h.endBreaks() == 1 ? 0 : 1;
}
