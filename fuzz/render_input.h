// The framing of fuzz_render's input: one byte string that holds a table,
// its memo file, its .cpg text and the host's choices.
//
//   byte 0     choices (kMemoUpper ... kNoRender below)
//   byte 1     more choices (kPlainSink ...)
//   4 bytes    n, little-endian: the table's length (cut to what is left)
//   n bytes    the table, "t.dbf"
//   4 bytes    m, little-endian: the memo file's length (cut to what is left)
//   m bytes    the memo file, "t.fpt" or "t.dbt"
//   the rest   the .cpg file's text, "t.cpg"
//
// A memo file or .cpg file of no bytes is there only when its choice says
// so; an input cut anywhere still reads (what is missing is empty).
#ifndef VWFUZZ_RENDER_INPUT_H
#define VWFUZZ_RENDER_INPUT_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace vwfuzz {

// Byte 0.
inline constexpr uint8_t kMemoDbt = 1;       // the memo file is named .dbt, not .fpt
inline constexpr uint8_t kMemoUpper = 2;     // its name is upper case (T.FPT): found ignoring case
inline constexpr uint8_t kUntyped = 4;       // RowReader::Options::typed off
inline constexpr uint8_t kBinaryBytes = 8;   // RowReader::Options::binaryBytes on
inline constexpr uint8_t kLiveRange = 16;    // the read by position leaves deleted records out
inline constexpr uint8_t kReverse = 32;      // the fields selected in reverse order
inline constexpr uint8_t kNoRender = 64;     // RowReader::Options::render off
inline constexpr uint8_t kDropFirst = 128;   // the first visible field left out of the selection
// Byte 1.
inline constexpr uint8_t kPlainSink = 1;     // the sink takes the quick way wherever it may
inline constexpr uint8_t kEmptyMemo = 2;     // a memo file of no bytes is there
inline constexpr uint8_t kEmptyCpg = 4;      // a .cpg file of no bytes is there

struct RenderInput {
  uint8_t choices = 0, more = 0;
  std::string_view table, memo, cpg;
};

inline RenderInput splitRenderInput(const uint8_t *data, size_t size) {
  RenderInput in;
  const auto *p = reinterpret_cast<const char *>(data);
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  auto length = [&]() -> size_t {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t{byte()} << (8 * i);
    return n < size - at ? n : size - at;
  };
  auto part = [&](size_t n) {
    std::string_view v(p + at, n);
    at += n;
    return v;
  };
  in.choices = byte();
  in.more = byte();
  in.table = part(length());
  in.memo = part(length());
  in.cpg = part(size - at);
  return in;
}

inline std::vector<uint8_t> frameRenderInput(uint8_t choices, uint8_t more, std::string_view table,
                                             std::string_view memo, std::string_view cpg) {
  std::vector<uint8_t> out{choices, more};
  auto put = [&](std::string_view v, bool counted) {
    if (counted)
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v.size() >> (8 * i)));
    out.insert(out.end(), v.begin(), v.end());
  };
  put(table, true);
  put(memo, true);
  put(cpg, false);
  return out;
}

}  // namespace vwfuzz

#endif  // VWFUZZ_RENDER_INPUT_H
