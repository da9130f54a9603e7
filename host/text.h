// Text for the terminal: which code page a table's bytes are in, their
// decoding to UTF-8 with iconv, how many terminal columns text takes, and
// text that cannot drive the terminal.
#ifndef VWHOST_TEXT_H
#define VWHOST_TEXT_H

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scan.h"

namespace vwhost {

// A language driver id (header byte 29) that names a code page.
struct LanguageDriver {
  uint8_t id;
  const char *iconvName;  // as the C library's iconv knows it; nullptr when it has none
  const char *label;      // what the id is called
};
// The entry for an id, or nullptr when the id names no code page (0 included).
const LanguageDriver *languageDriver(uint8_t id);

// The last resort, for tables whose text says nothing (or nothing sure):
// most tables that name no code page and hold non-ASCII text are in it.
inline constexpr const char *kLastResortEncoding = "CP1252";

// A single-byte code page's decoding as a table, for writers that decode
// straight into their own buffer: byte b's UTF-8 at entries[8 * b + 1],
// its length (1 to 7) at entries[8 * b]; 8 readable bytes follow the last.  Every byte from 0x80 up gives
// only bytes from 0x80 up, so a format's rule that looks at ASCII bytes
// finds the same ones in the text as in its UTF-8.
struct ByteTable {
  const char *entries = nullptr;
  uint8_t longest = 0;  // the longest entry
};

// Byte c's UTF-8 from `entries` (a ByteTable's, held in a register by the
// caller: the stores may not change it) at o, as one 8-byte copy; past it.
[[gnu::always_inline]] inline char *putEntry(char *o, const char *entries, unsigned c) {
  const char *e = entries + 8 * c;
  std::memcpy(o, e + 1, 8);
  return o + static_cast<unsigned char>(e[0]);
}

// 1 for each byte of S below 0x80, from `first` up (1: a NUL ends a text
// rather than stopping it).
template <scan::StopSet S, int first>
constexpr std::array<uint8_t, 256> kStopBytes = [] {
  std::array<uint8_t, 256> a{};
  for (int c = first; c < 128; ++c) a[static_cast<size_t>(c)] = S.has(static_cast<uint8_t>(c)) ? 1 : 0;
  return a;
}();

// Decodes the NUL-terminated text through t into dst, as Decoder::decode
// does, in one pass with no branch a byte but the terminator's: dst has
// room for max * t.longest + 8 bytes (each entry is copied as 8 bytes).
// Its length, or scan::kNotPlain (dst then means nothing) when the text is
// longer than max bytes or holds a byte of S below 0x80, which the format
// must escape; *stopped says which of the two.
template <scan::StopSet S>
size_t decodeInto(char *dst, const char *text, size_t max, const ByteTable &t, bool *stopped) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const char *const entries = t.entries;
  const uint8_t *const stops = kStopBytes<S, 1>.data();
  char *o = dst;
  unsigned stop = 0;
  size_t k = 0;
  for (; k < max; ++k) {
    const unsigned c = p[k];
    if (c == 0) break;
    stop |= stops[c];
    o = putEntry(o, entries, c);
  }
  *stopped = stop != 0;
  if (stop != 0 || (k == max && p[k] != 0)) return scan::kNotPlain;
  return static_cast<size_t>(o - dst);
}

// The same for `bytes` of known length (a memo's text), which may hold
// NULs: dst has room for bytes.size() * t.longest + 8 bytes.
template <scan::StopSet S>
size_t decodeInto(char *dst, std::string_view bytes, const ByteTable &t, bool *stopped) {
  // A memo's text is mostly ASCII: its plain start is found 16 bytes a
  // step and copied, the rest goes through the table.
  static constexpr scan::StopSet kPlain{S.below, true, S.count, {S.exact[0], S.exact[1], S.exact[2], S.exact[3]}};
  const size_t plain = scan::findStop<kPlain>(bytes);
  std::memcpy(dst, bytes.data(), plain);
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const char *const entries = t.entries;
  const uint8_t *const stops = kStopBytes<S, 0>.data();
  char *o = dst + plain;
  unsigned stop = 0;
  for (size_t k = plain; k < bytes.size(); ++k) {
    const unsigned c = p[k];
    stop |= stops[c];
    o = putEntry(o, entries, c);
  }
  *stopped = stop != 0;
  return stop != 0 ? scan::kNotPlain : static_cast<size_t>(o - dst);
}

// The same, for CSV's quoted form: the text between quote marks, each of
// its quote marks doubled (so dst has room for 2 + max * max(t.longest, 2)
// + 8 bytes).  Its length; kNotPlain when longer than max bytes.
size_t decodeQuoted(char *dst, const char *text, size_t max, const ByteTable &t);
// And for bytes of known length (room for 2 + bytes.size() * max(t.longest, 2) + 8).
size_t decodeQuoted(char *dst, std::string_view bytes, const ByteTable &t);

// Bytes in one code page to UTF-8.  A byte that does not decode becomes
// U+FFFD, one for each byte, so nothing is dropped, and what comes out is
// always valid UTF-8: a table in UTF-8 is checked, not copied.
class Decoder {
 public:
  // An error message when `encoding` is empty (iconv would take the
  // locale's code page for it) or the C library does not know it.
  static std::string check(const std::string &encoding);
  // An encoding that check() refuses decodes as kLastResortEncoding: a
  // caller checks names from the user first.
  explicit Decoder(const std::string &encoding);
  // Whether the C library knows `encoding` and a Decoder for it would be
  // asciiCompatible(): asked of the converter alone, without the table a
  // Decoder builds.  False for a name check() refuses.
  static bool knownAsciiCompatible(const std::string &encoding);
  ~Decoder();
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Replaces out with the UTF-8 of bytes.
  void decode(std::string_view bytes, std::string &out);
  // Every run of bytes below 0x80 decodes to itself, so ASCII text needs no
  // decoding.  False for code pages where some of those bytes are other
  // characters (EBCDIC, Shift_JIS's yen sign), are half of a unit (UTF-16,
  // UTF-32) or switch a state (ISO-2022-*, UTF-7, HZ).
  bool asciiCompatible() const { return asciiCompatible_; }
  // Each byte is one character whatever stands around it, so text is
  // decoded through a table made once rather than through iconv.
  bool singleByte() const { return !table_.empty(); }
  // The table of a single-byte code page whose bytes from 0x80 up all
  // decode to non-ASCII bytes (decodeInto()); null otherwise.
  const ByteTable *byteTable() const { return byteTable_.entries != nullptr ? &byteTable_ : nullptr; }

 private:
  void adoptTable(const char *table);
  iconv_t cd_;
  bool asciiCompatible_;
  bool utf8_ = false;  // the code page is UTF-8: checked here, not by iconv
  // For single-byte code pages: the UTF-8 of byte b at table_[8 * b + 1],
  // its length at table_[8 * b]; empty otherwise.
  std::vector<char> table_;
  ByteTable byteTable_;
};

// Terminal columns of one code point, by ICU's properties: 0 for combining
// marks and variation selectors (U+FE0F), invisible format characters
// (zero-width joiner, byte order mark) and the Hangul vowels and final
// consonants that join a syllable; 2 for East Asian wide and full-width
// characters (CJK, the emoji of U+1F300 to U+1FAFF); else 1, control
// characters included.
int codePointWidth(char32_t c);
// Columns of UTF-8 text.
size_t displayWidth(std::string_view utf8);
// The longest prefix of utf8 that takes at most `columns` columns.
size_t prefixForWidth(std::string_view utf8, size_t columns, size_t *width);

// Text a table supplies, made fit for a terminal: C0 controls and DEL
// become their control pictures (U+2400..U+2421, one column each), C1
// controls the escape \u0080..\u009F, the controls that reorder or hide
// text the escapes \u061C, \u200E, \u200F, \u202A..\u202E,
// \u2066..\u2069 and, for the tag characters, \U000E0000..\U000E007F, and
// bytes that are not UTF-8 U+FFFD, one for each byte; everything else is
// copied.  For messages, --info, --browse and the table format; CSV, TSV,
// JSON and the loads keep these characters, with escaping rules of their own.
std::string terminalSafe(std::string_view utf8);
// The same, appended to out.
void appendTerminalSafe(std::string_view utf8, std::string &out);
// Whether terminalSafe would change the text (a quick scan).
bool needsTerminalSafe(std::string_view utf8);

// Whether every byte of s is below 0x80.
bool isAscii(std::string_view s);

}  // namespace vwhost

#endif  // VWHOST_TEXT_H
