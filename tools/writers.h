// The delimited writers, CSV and TSV, declared where the printing sink
// can see them: their plain cells are its hot path, and it calls them
// without a virtual call so that the copy is compiled into its loop.  The
// other writers are output.cpp's own (makeWriter() makes any of them).
#ifndef DBFVIEW_WRITERS_H
#define DBFVIEW_WRITERS_H

#include <bit>
#include <cassert>
#include <cstring>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "output.h"
#include "scan.h"
#include "text.h"

namespace dbfview {

// Cells longer than this go the general way (the filter's are shorter).
inline constexpr size_t kPlainRoom = 4096;

// A numeric cell copied to dst without the spaces around it (a number
// written flush left has them behind it): its new length.
inline size_t trimInPlace(char *dst, size_t length) {
  while (length > 0 && dst[length - 1] == ' ') --length;
  size_t lead = 0;
  while (lead < length && dst[lead] == ' ') ++lead;
  if (lead > 0) std::memmove(dst, dst + lead, length - lead);
  return length - lead;
}

// The NUL-terminated text decoded through the table into dst when it is
// at most max bytes and holds no byte of S: its length is found, and the
// text checked, 16 bytes a step by the plain copy first (its copy in dst is
// then overwritten), so the decoding loop tests nothing a byte but its end.
// Its length; scan::kNotPlain (dst then means nothing) otherwise.  dst has
// room for max * t.longest + kCopySlack bytes.
template <vwhost::scan::StopSet S>
[[gnu::always_inline]] inline size_t decodeChecked(char *dst, const char *text, size_t max,
                                                   const vwhost::ByteTable &t) {
  const size_t n = vwhost::scan::copyPlain<S>(dst, text, max);
  if (n == vwhost::scan::kNotPlain) return n;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const char *const entries = t.entries;
  char *o = dst;
  for (size_t k = 0; k < n; ++k) o = vwhost::putEntry(o, entries, p[k]);
  return static_cast<size_t>(o - dst);
}

// What CSV and TSV share: the separator, the numeric columns, and the
// plain cell copied straight into the buffer after its separator.
class DelimitedWriter : public RowWriter {
 protected:
  explicit DelimitedWriter(OutBuffer &out) : out_(out) {}

  void header(const std::vector<OutColumn> &columns) override {
    numeric_.clear();
    for (const OutColumn &c : columns) numeric_.push_back(c.numeric);
    namesRow(columns);
  }

  bool numeric(size_t i) const { return i < numeric_.size() && numeric_[i] != 0 && !writingNames_; }
  // A row of one column whose cell is empty would be a blank line, which
  // CSV readers drop: the row is lost.
  bool loneColumn() const { return numeric_.size() == 1; }

  // A cell of column i that needs nothing done, after its separator;
  // false (nothing written) otherwise.  `emptyText` is what an empty cell
  // in a row of its own is written as.
  template <vwhost::scan::StopSet S>
  [[gnu::always_inline]] bool plainDelimited(char separator, size_t i, const char *text, std::string_view emptyText) {
    assert(i < numeric_.size());
    char *dst = out_.reserve(1 + kPlainRoom + vwhost::scan::kCopySlack);
    if (dst == nullptr) [[unlikely]]
      return false;
    dst[0] = separator;  // overwritten by the text in the first column
    const size_t n = i > 0 ? 1 : 0;
    size_t length = vwhost::scan::copyPlain<S>(dst + n, text, kPlainRoom);
    if (length == vwhost::scan::kNotPlain) return false;
    // Most cells are done here: not empty, and no spaces around a number.
    if (length == 0 || (numeric_[i] != 0 && (dst[n] == ' ' || dst[n + length - 1] == ' '))) [[unlikely]]
      length = oddPlain(dst + n, i, length, emptyText);
    out_.commit(n + length);
    return true;
  }

  // The rest of plainDelimited() for an empty cell or a number with spaces
  // around it, out of line so that the quick way keeps few registers: the
  // cell's length at dst when done.
  [[gnu::noinline]] size_t oddPlain(char *dst, size_t i, size_t length, std::string_view emptyText) {
    if (numeric_[i] != 0) length = trimInPlace(dst, length);
    if (length == 0 && loneColumn()) {
      emptyText.copy(dst, emptyText.size());
      length = emptyText.size();
    }
    return length;
  }

  // A short text of the row reader's own (RowWriter::shortCell) after its
  // separator: one 16-byte copy, its length from the NUL in it, no byte
  // checked; false (nothing written) for a numeric column or a text that
  // is not short.
  [[gnu::always_inline]] bool shortDelimited(char separator, size_t i, const char *text) {
    assert(i < numeric_.size());
    if (numeric_[i] != 0) [[unlikely]]
      return false;
    char *dst = out_.reserve(1 + 16);
    if (dst == nullptr) [[unlikely]]
      return false;
    dst[0] = separator;  // overwritten by the text in the first column
    const size_t n = i > 0 ? 1 : 0;
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n), block);
    const auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
    const size_t length = static_cast<size_t>(std::countr_zero(nuls | 0x10000u));
#else
    char block[16];
    std::memcpy(block, text, 16);
    std::memcpy(dst + n, block, 16);
    const void *nul = std::memchr(block, 0, 16);
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - block) : 16;
#endif
    if (length == 0 || length == 16) [[unlikely]]
      return false;
    out_.commit(n + length);
    return true;
  }

  // A text cell of column i decoded through the table after its
  // separator, when its UTF-8 holds no byte of S; else, with `quoted`
  // (CSV), between quote marks; false (nothing written) otherwise, and for
  // a numeric column or an empty text.
  template <vwhost::scan::StopSet S, bool quoted>
  bool decodedDelimited(char separator, size_t i, const char *text, const vwhost::ByteTable &table) {
    assert(i < numeric_.size());
    if (numeric_[i] != 0) return false;
    const size_t longest = table.longest > 2 ? table.longest : 2;
    char *dst = out_.reserve(3 + kPlainRoom * longest + vwhost::scan::kCopySlack);
    if (dst == nullptr) [[unlikely]]
      return false;
    dst[0] = separator;  // overwritten by the text in the first column
    const size_t n = i > 0 ? 1 : 0;
    size_t length = decodeChecked<S>(dst + n, text, kPlainRoom, table);
    if (length == vwhost::scan::kNotPlain && quoted) length = vwhost::decodeQuoted(dst + n, text, kPlainRoom, table);
    if (length == vwhost::scan::kNotPlain || length == 0) return false;
    out_.commit(n + length);
    return true;
  }

  // The same for text of known length, up to kPlainRoom bytes.
  template <vwhost::scan::StopSet S, bool quoted>
  bool decodedDelimited(char separator, size_t i, std::string_view stored, const vwhost::ByteTable &table) {
    assert(i < numeric_.size());
    if (numeric_[i] != 0 || stored.empty() || stored.size() > kPlainRoom) return false;
    const size_t longest = table.longest > 2 ? table.longest : 2;
    char *dst = out_.reserve(3 + stored.size() * longest + 8);
    if (dst == nullptr) [[unlikely]]
      return false;
    dst[0] = separator;  // overwritten by the text in the first column
    const size_t n = i > 0 ? 1 : 0;
    bool stopped = false;
    size_t length = vwhost::decodeInto<S>(dst + n, stored, table, &stopped);
    if (quoted && stopped) length = vwhost::decodeQuoted(dst + n, stored, table);
    if (length == vwhost::scan::kNotPlain) return false;
    out_.commit(n + length);
    return true;
  }

  OutBuffer &out_;

 private:
  std::vector<uint8_t> numeric_;
};

class CsvWriter final : public DelimitedWriter {
 public:
  // lf: lines end in LF (for line tools), not CRLF.
  explicit CsvWriter(OutBuffer &out, bool lf = false) : DelimitedWriter(out), lf_(lf) {}

  [[gnu::always_inline]] bool plainCell(size_t i, const char *text) override {
    return plainDelimited<vwhost::scan::kCsvPlain>(',', i, text, "\"\"");
  }
  [[gnu::always_inline]] bool shortCell(size_t i, const char *text) override { return shortDelimited(',', i, text); }

  bool byteTableCell(size_t i, const char *text, const vwhost::ByteTable &table) override {
    return decodedDelimited<vwhost::scan::kCsvQuote, true>(',', i, text, table);
  }
  bool byteTableText(size_t i, std::string_view stored, const vwhost::ByteTable &table) override {
    return decodedDelimited<vwhost::scan::kCsvQuote, true>(',', i, stored, table);
  }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &cell) override;
  // Each end a constant, so that its copy is a store, not a call.
  void endRow() override {
    if (lf_) out_.put('\n');
    else out_.put("\r\n");
  }

 private:
  bool lf_;
};

// TSV has no quoting: an empty cell alone in its row stays a blank line.
class TsvWriter final : public DelimitedWriter {
 public:
  explicit TsvWriter(OutBuffer &out) : DelimitedWriter(out) {}

  [[gnu::always_inline]] bool plainCell(size_t i, const char *text) override {
    return plainDelimited<vwhost::scan::kTsvPlain>('\t', i, text, "");
  }
  [[gnu::always_inline]] bool shortCell(size_t i, const char *text) override { return shortDelimited('\t', i, text); }

  bool byteTableCell(size_t i, const char *text, const vwhost::ByteTable &table) override {
    return decodedDelimited<vwhost::scan::kTsvEscape, false>('\t', i, text, table);
  }
  bool byteTableText(size_t i, std::string_view stored, const vwhost::ByteTable &table) override {
    return decodedDelimited<vwhost::scan::kTsvEscape, false>('\t', i, stored, table);
  }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &cell) override;
  void endRow() override { out_.put('\n'); }
};

}  // namespace dbfview

#endif  // DBFVIEW_WRITERS_H
