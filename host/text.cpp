#include "text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "icu.h"
#include "scan.h"

namespace vwhost {

namespace {

// The language driver ids that the dBase and FoxPro families write, with
// the code page each stands for.
constexpr LanguageDriver kDrivers[] = {
    {0x01, "CP437", "DOS USA (code page 437)"},
    {0x02, "CP850", "DOS Multilingual (code page 850)"},
    {0x03, "CP1252", "Windows ANSI (code page 1252)"},
    {0x04, "MACINTOSH", "Standard Macintosh"},
    {0x08, "CP865", "Danish OEM (code page 865)"},
    {0x09, "CP437", "Dutch OEM (code page 437)"},
    {0x0A, "CP850", "Dutch OEM (code page 850)"},
    {0x0B, "CP437", "Finnish OEM (code page 437)"},
    {0x0D, "CP437", "French OEM (code page 437)"},
    {0x0E, "CP850", "French OEM (code page 850)"},
    {0x0F, "CP437", "German OEM (code page 437)"},
    {0x10, "CP850", "German OEM (code page 850)"},
    {0x11, "CP437", "Italian OEM (code page 437)"},
    {0x12, "CP850", "Italian OEM (code page 850)"},
    {0x13, "CP932", "Japanese Shift-JIS (code page 932)"},
    {0x14, "CP850", "Spanish OEM (code page 850)"},
    {0x15, "CP437", "Swedish OEM (code page 437)"},
    {0x16, "CP850", "Swedish OEM (code page 850)"},
    {0x17, "CP865", "Norwegian OEM (code page 865)"},
    {0x18, "CP437", "Spanish OEM (code page 437)"},
    {0x19, "CP437", "English OEM, Britain (code page 437)"},
    {0x1A, "CP850", "English OEM, Britain (code page 850)"},
    {0x1B, "CP437", "English OEM, US (code page 437)"},
    {0x1C, "CP863", "French OEM, Canada (code page 863)"},
    {0x1D, "CP850", "French OEM (code page 850)"},
    {0x1F, "CP852", "Czech OEM (code page 852)"},
    {0x22, "CP852", "Hungarian OEM (code page 852)"},
    {0x23, "CP852", "Polish OEM (code page 852)"},
    {0x24, "CP860", "Portuguese OEM (code page 860)"},
    {0x25, "CP850", "Portuguese OEM (code page 850)"},
    {0x26, "CP866", "Russian OEM (code page 866)"},
    {0x37, "CP850", "English OEM, US (code page 850)"},
    {0x40, "CP852", "Romanian OEM (code page 852)"},
    {0x4D, "CP936", "Chinese GBK (code page 936)"},
    {0x4E, "CP949", "Korean (code page 949)"},
    {0x4F, "CP950", "Chinese Big5 (code page 950)"},
    {0x50, "CP874", "Thai (code page 874)"},
    {0x57, "CP1252", "ANSI (code page 1252)"},
    {0x58, "CP1252", "Western European ANSI (code page 1252)"},
    {0x59, "CP1252", "Spanish ANSI (code page 1252)"},
    {0x64, "CP852", "Eastern European MS-DOS (code page 852)"},
    {0x65, "CP866", "Russian MS-DOS (code page 866)"},
    {0x66, "CP865", "Nordic MS-DOS (code page 865)"},
    {0x67, "CP861", "Icelandic MS-DOS (code page 861)"},
    {0x68, nullptr, "Kamenicky, Czech MS-DOS (code page 895)"},
    {0x69, nullptr, "Mazovia, Polish MS-DOS (code page 620)"},
    {0x6A, "CP737", "Greek MS-DOS (code page 737)"},
    {0x6B, "CP857", "Turkish MS-DOS (code page 857)"},
    {0x6C, "CP863", "French-Canadian MS-DOS (code page 863)"},
    {0x78, "CP950", "Taiwan Big5 (code page 950)"},
    {0x79, "CP949", "Hangul (code page 949)"},
    {0x7A, "CP936", "PRC GBK (code page 936)"},
    {0x7B, "CP932", "Japanese Shift-JIS (code page 932)"},
    {0x7C, "CP874", "Thai Windows (code page 874)"},
    {0x7D, "CP1255", "Hebrew Windows (code page 1255)"},
    {0x7E, "CP1256", "Arabic Windows (code page 1256)"},
    {0x86, "CP737", "Greek OEM (code page 737)"},
    {0x87, "CP852", "Slovenian OEM (code page 852)"},
    {0x88, "CP857", "Turkish OEM (code page 857)"},
    {0x96, "MAC-CYRILLIC", "Russian Macintosh"},
    {0x97, "MAC-CENTRALEUROPE", "Eastern European Macintosh"},
    {0x98, nullptr, "Greek Macintosh"},
    {0xC8, "CP1250", "Eastern European Windows (code page 1250)"},
    {0xC9, "CP1251", "Russian Windows (code page 1251)"},
    {0xCA, "CP1254", "Turkish Windows (code page 1254)"},
    {0xCB, "CP1253", "Greek Windows (code page 1253)"},
    {0xCC, "CP1257", "Baltic Windows (code page 1257)"},
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// A single-byte table: 8 bytes an entry, and 8 past the end, since
// decodeInto() copies each entry as 8 bytes.
constexpr size_t kTableSize = 8 * 256 + 8;

// Whether `bytes`, converted from a fresh state, give exactly `bytes`.
bool decodesToItself(iconv_t cd, std::string_view bytes) {
  char out[256];  // room for twice the longest text checked
  char *ip = const_cast<char *>(bytes.data()), *op = out;
  size_t il = bytes.size(), ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
  // A stateful code page may owe a sequence at the end.
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return false;
  return static_cast<size_t>(op - out) == bytes.size() && std::memcmp(out, bytes.data(), bytes.size()) == 0;
}

// Code pages whose bytes below 0x80 are ASCII in every context; for them
// ASCII text is copied as it is, which is most cells of most tables.  Each
// byte alone must be itself (not so in EBCDIC, UTF-16, or Shift_JIS, whose
// 0x5C is a yen sign), and so must the 7-bit sequences that switch the
// state of the stateful code pages: a table in ISO-2022-JP is all bytes
// below 0x80, and its escapes must reach the decoder.
//
// The bytes are checked as one run (one call of iconv costs about as much
// as converting a hundred bytes), and the bytes that begin the shifts
// alone: for every one of the C library's code pages that decides as
// checking each byte alone did.
bool asciiCompatible(iconv_t cd) {
  char ascii[0x80];
  for (int b = 0; b < 0x80; ++b) ascii[b] = static_cast<char>(b);
  if (!decodesToItself(cd, std::string_view(ascii, sizeof ascii))) return false;
  static constexpr std::string_view kShifts[] = {
      "\x1B", "\x0E", "\x0F",  // escape, shift out and shift in, alone
      "\x1B$B0!\x1B(B",     // ISO-2022-JP: into JIS X 0208 and back
      "\x1B(J\\~",          // ISO-2022-JP: JIS X 0201 Roman (yen, overline)
      "\x1B$)C\x0E!!\x0F",  // ISO-2022-KR: designate, shift out, shift in
      "\x1B$)A\x0E!!\x0F",  // ISO-2022-CN
      "\x1B.A\x1BNA",        // ISO-2022-JP-2: G2 designation, single shift
      "\x0E!!\x0F",          // shift out and in alone (also EBCDIC's DBCS)
      "+AGE-",               // UTF-7: base64 of U+0061
      "~{!!~}a~~",           // HZ: into GB2312 and back, and its escaped tilde
  };
  for (std::string_view s : kShifts)
    if (!decodesToItself(cd, s)) return false;
  return true;
}

// The code point of the UTF-8 sequence at s[i], or a negative value when
// the bytes there are not UTF-8 (overlong forms, surrogates, values past
// U+10FFFF, cut sequences); `length` is how many bytes it took.  ICU counts
// in int32_t, so it is shown no more than one sequence's bytes.
UChar32 decodeAt(std::string_view s, size_t i, size_t &length) {
  const auto *p = reinterpret_cast<const uint8_t *>(s.data() + i);
  const auto n = static_cast<int32_t>(std::min<size_t>(s.size() - i, U8_MAX_LENGTH));
  int32_t k = 0;
  UChar32 c;
  U8_NEXT(p, k, n, c);
  length = static_cast<size_t>(k);
  return c;
}

// What terminal text shows instead of a code point, by kind.
enum class Shown : uint8_t { kItself, kPicture, kEscape, kReplaced };

// Characters that reorder or hide the text around them on a terminal that
// applies the bidirectional algorithm (embeddings, overrides, isolates, the
// marks) or that carry text nobody sees (tag characters): a cell could
// make the cells after it read differently.
constexpr bool isHiddenControl(UChar32 c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0xE0000 && c <= 0xE007F);
}

// cp as decodeAt gave it (negative when the bytes are not UTF-8).
constexpr Shown shownAs(UChar32 cp) {
  if (cp < 0) return Shown::kReplaced;
  if (cp < 0x20 || cp == 0x7F) return Shown::kPicture;
  if (cp < 0x80) return Shown::kItself;
  if (cp < 0xA0 || isHiddenControl(cp)) return Shown::kEscape;
  return Shown::kItself;
}

// Appends valid UTF-8 of s: every byte that does not begin a well-formed
// sequence (overlong forms, surrogates, values past U+10FFFF, 5- and
// 6-byte forms, cut sequences, stray continuation bytes) becomes U+FFFD,
// one for each byte.  Runs of ASCII are found 16 bytes a step.
void appendValidUtf8(std::string_view s, std::string &out) {
  size_t from = 0;  // start of the run not yet copied
  for (size_t i = 0;;) {
    i += scan::findStop<scan::kHighBytes>(s.substr(i));
    if (i == s.size()) break;
    size_t n;
    if (decodeAt(s, i, n) >= 0) {
      i += n;
      continue;
    }
    out.append(s, from, i - from);
    out += kReplacement;
    from = ++i;
  }
  out.append(s, from, s.size() - from);
}

// Whether s is UTF-8 throughout.
bool validUtf8(std::string_view s) {
  for (size_t i = 0;;) {
    i += scan::findStop<scan::kHighBytes>(s.substr(i));
    if (i == s.size()) return true;
    size_t n;
    if (decodeAt(s, i, n) < 0) return false;
    i += n;
  }
}

// One code point at s[i]; advances i.  Input is UTF-8 (iconv made it);
// anything that is not counts as U+FFFD.
char32_t next(std::string_view s, size_t &i) {
  size_t n;
  const UChar32 c = decodeAt(s, i, n);
  i += n;
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Fills `table` (kTableSize bytes) for a single-byte code page; false,
// the table then meaning nothing, for any other.  Each byte alone, from a
// fresh state, must give its character at once: a byte that is the start
// of a longer sequence (EINVAL), or one that is held back to be combined
// with what follows (as Vietnamese code pages do), means the code page is
// not single-byte.  A byte that does not decode is U+FFFD, as in decode().
bool buildTable(iconv_t cd, char *table) {
  std::memset(table, 0, kTableSize);
  // The bytes below 0x80 are themselves alone (asciiCompatible): one call
  // over all of them, which must give them back as they are, stands for
  // 128 calls; a page that holds a byte back fails it at the high half.
  // Every code page the C library knows gives the same table either way.
  char ascii[0x80], back[0x80];
  for (int b = 0; b < 0x80; ++b) ascii[b] = static_cast<char>(b);
  char *ip = ascii, *op = back;
  size_t il = sizeof ascii, ol = sizeof back;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 0 ||
      std::memcmp(back, ascii, sizeof ascii) != 0)
    return false;
  for (int b = 0; b < 0x80; ++b) {
    table[8 * b] = 1;
    table[8 * b + 1] = static_cast<char>(b);
  }
  // Each byte from a fresh state, yet with no reset before it: the loop
  // goes on only past a byte that gave its character whole (nothing held
  // back) or that did not decode, after which the state is reset, so the
  // state is fresh already; a reset costs as much as converting the byte.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  for (int b = 0x80; b < 256; ++b) {
    char in = static_cast<char>(b), out[16];
    char *ip = &in, *op = out;
    size_t il = 1, ol = sizeof out;
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    size_t n = static_cast<size_t>(op - out);
    if (rc == static_cast<size_t>(-1)) {
      if (errno != EILSEQ) return false;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      std::memcpy(out, kReplacement, 3);
      n = 3;
    } else if (n == 0 || n > 7) {
      return false;
    }
    table[8 * b] = static_cast<char>(n);
    std::memcpy(&table[8 * b + 1], out, n);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return true;
}

// What was found of the last code page this thread asked about or made a
// Decoder for, by the name it was opened by: the page chosen for a table
// is asked about while it is chosen (its table built too when the table's
// text is scored) and again when its Decoder is made, and the answers
// depend on the name alone.  Names of 64 bytes or more are not kept.
struct Remembered {
  char name[64];
  bool compatible;  // asciiCompatible()
  int8_t single;    // -1: table not built yet; 0: not single-byte; 1: `table` is its table
  char table[kTableSize];
};
thread_local Remembered remembered{};  // an empty name: none yet

// The entry for `name`, asciiCompatible() found (and remembered when the
// name is short enough); null when not remembered.
Remembered *rememberCompatible(iconv_t cd, const char *name, bool *compatible) {
  const size_t n = std::strlen(name);
  Remembered &r = remembered;
  if (n == 0 || n >= sizeof r.name) {
    *compatible = asciiCompatible(cd);
    return nullptr;
  }
  if (std::memcmp(r.name, name, n + 1) != 0) {
    r.name[0] = '\0';  // not valid until filled in
    r.compatible = asciiCompatible(cd);
    r.single = -1;
    std::memcpy(r.name, name, n + 1);
  }
  *compatible = r.compatible;
  return &r;
}

}  // namespace

const LanguageDriver *languageDriver(uint8_t id) {
  for (const LanguageDriver &d : kDrivers)
    if (d.id == id) return &d;
  return nullptr;
}

std::string Decoder::check(const std::string &encoding) {
  if (encoding.empty()) return "an empty name is not a code page";
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return "unknown encoding \"" + encoding + "\" (iconv -l lists the known ones)";
  iconv_close(cd);
  return {};
}

bool Decoder::knownAsciiCompatible(const std::string &encoding) {
  if (encoding.empty()) return false;
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool compatible = false;
  (void)rememberCompatible(cd, encoding.c_str(), &compatible);
  iconv_close(cd);
  return compatible;
}

Decoder::Decoder(const std::string &encoding) {
  // An empty name would be the locale's code page: never what a table holds.
  const char *opened = encoding.c_str();
  cd_ = encoding.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", opened);
  if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", opened = kLastResortEncoding);
  Remembered *r = rememberCompatible(cd_, opened, &asciiCompatible_);
  if (asciiCompatible_) {
    if (r != nullptr && r->single < 0) r->single = buildTable(cd_, r->table) ? 1 : 0;
    if (r != nullptr && r->single == 1) {
      adoptTable(r->table);
    } else if (r == nullptr) {
      std::vector<char> table(kTableSize);
      if (buildTable(cd_, table.data())) adoptTable(table.data());
    }
  }
  // The C library's UTF-8 takes sequences past U+10FFFF and 5- and 6-byte
  // forms as they are: UTF-8, by whatever name, is checked here instead
  // (and faster than through iconv).  Known by what it does to a 2-, 3-
  // and 4-byte sequence.
  utf8_ = asciiCompatible_ && table_.empty() && decodesToItself(cd_, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

void Decoder::adoptTable(const char *table) {
  table_.assign(table, table + kTableSize);
  // Writers decode through the table only where ASCII means the same
  // before and after, and bytes below 0x80 are themselves here already.
  uint8_t longest = 0;
  for (int b = 0; b < 256; ++b) {
    const auto n = static_cast<uint8_t>(table_[8 * b]);
    longest = std::max(longest, n);
    for (uint8_t k = 0; k < n && b >= 0x80; ++k)
      if (static_cast<unsigned char>(table_[8 * b + 1 + k]) < 0x80) return;
  }
  byteTable_ = {table_.data(), longest};
}

Decoder::~Decoder() { iconv_close(cd_); }

size_t decodeQuoted(char *dst, const char *text, size_t max, const ByteTable &t) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  char *o = dst;
  *o++ = '"';
  size_t k = 0;
  for (; k < max && p[k] != 0; ++k) {
    const unsigned c = p[k];
    if (c == '"') *o++ = '"';
    o = putEntry(o, t.entries, c);
  }
  if (k == max && p[k] != 0) return scan::kNotPlain;
  *o++ = '"';
  return static_cast<size_t>(o - dst);
}

size_t decodeQuoted(char *dst, std::string_view bytes, const ByteTable &t) {
  char *o = dst;
  *o++ = '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') *o++ = '"';
    o = putEntry(o, t.entries, c);
  }
  *o++ = '"';
  return static_cast<size_t>(o - dst);
}

void Decoder::decode(std::string_view bytes, std::string &out) {
  out.clear();
  // Only bytes below 0x80 skip the checks: ASCII is itself in these pages.
  if (asciiCompatible_ && isAscii(bytes)) {
    out.assign(bytes);
    return;
  }
  if (utf8_) {
    out.reserve(bytes.size() + 16);
    appendValidUtf8(bytes, out);
    return;
  }
  if (!table_.empty()) {
    out.resize(bytes.size() * 7 + 8);  // putEntry() stores 8 bytes an entry
    char *o = out.data();
    for (const char c : bytes) o = putEntry(o, table_.data(), static_cast<unsigned char>(c));
    out.resize(static_cast<size_t>(o - out.data()));
    return;
  }
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char *in = const_cast<char *>(bytes.data());
  size_t inLeft = bytes.size();
  out.resize(bytes.size() * 4 + 16);
  size_t used = 0;
  while (inLeft > 0) {
    char *o = out.data() + used;
    size_t oLeft = out.size() - used;
    const size_t rc = iconv(cd_, &in, &inLeft, &o, &oLeft);
    used = out.size() - oLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: this byte does not decode here; show it and go on
    // with the next, in a fresh state.
    if (out.size() - used < 3) out.resize(out.size() * 2);
    std::memcpy(out.data() + used, kReplacement, 3);
    used += 3;
    ++in;
    --inLeft;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  // Shift-state encodings may owe a final sequence.
  char *o = out.data() + used;
  size_t oLeft = out.size() - used;
  iconv(cd_, nullptr, nullptr, &o, &oLeft);
  used = out.size() - oLeft;
  out.resize(used);
  // What iconv gives is taken on trust no more than the table's bytes are
  // (its UCS-4 and UTF-16 readers, too, let some values past U+10FFFF or
  // lone surrogates through).
  if (!validUtf8(out)) {
    std::string checked;
    checked.reserve(out.size() + 16);
    appendValidUtf8(out, checked);
    out = std::move(checked);
  }
}

int codePointWidth(char32_t c) {
  // Nothing before the combining diacritics is wide or invisible, and that
  // is most text tables hold: no lookups for it.
  if (c < 0x300) return 1;
  const auto cp = static_cast<UChar32>(c);
  switch (icuCommon().charType(cp)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return 0;
    case U_FORMAT_CHAR:
      // Invisible, but for the soft hyphen and the signs that span the
      // digits after them (U+0600 ARABIC NUMBER SIGN), which terminals draw.
      return cp == 0xAD || icuCommon().hasBinaryProperty(cp, UCHAR_PREPENDED_CONCATENATION_MARK) ? 1 : 0;
    default:
      break;
  }
  // Hangul vowel and final consonant jamo join the leading consonant before
  // them in its two columns.
  const int32_t syllable = icuCommon().intPropertyValue(cp, UCHAR_HANGUL_SYLLABLE_TYPE);
  if (syllable == U_HST_VOWEL_JAMO || syllable == U_HST_TRAILING_JAMO) return 0;
  const int32_t width = icuCommon().intPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

size_t displayWidth(std::string_view utf8) {
  size_t w = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++w;
      ++i;
      continue;
    }
    w += static_cast<size_t>(codePointWidth(next(utf8, i)));
  }
  return w;
}

size_t prefixForWidth(std::string_view utf8, size_t columns, size_t *width) {
  size_t w = 0, i = 0;
  while (i < utf8.size()) {
    size_t j = i;
    const auto cw = static_cast<size_t>(codePointWidth(next(utf8, j)));
    if (w + cw > columns) break;
    w += cw;
    i = j;
  }
  *width = w;
  return i;
}

bool needsTerminalSafe(std::string_view utf8) {
  for (size_t i = 0;;) {
    i += scan::findStop<scan::kTablePlain>(utf8.substr(i));
    if (i == utf8.size()) return false;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) return true;  // a C0 control or DEL
    size_t n;
    if (shownAs(decodeAt(utf8, i, n)) != Shown::kItself) return true;
    i += n;
  }
}

void appendTerminalSafe(std::string_view utf8, std::string &out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t from = 0;  // start of the run not yet copied
  for (size_t i = 0;;) {
    // Printable ASCII, most of any text, is copied as runs.
    i += scan::findStop<scan::kTablePlain>(utf8.substr(i));
    if (i == utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[i]);
    size_t n = 1;
    const UChar32 cp = c < 0x80 ? c : decodeAt(utf8, i, n);
    const Shown shown = shownAs(cp);
    if (shown == Shown::kItself) {
      i += n;
      continue;
    }
    out.append(utf8, from, i - from);
    switch (shown) {
      case Shown::kPicture: {
        // U+2400 + c, and U+2421 for DEL.
        const unsigned p = c == 0x7F ? 0x21 : c;
        out += "\xE2\x90";
        out += static_cast<char>(0x80 + p);
        break;
      }
      case Shown::kEscape: {
        // \u and four hex digits, \U and eight past the first plane: ASCII,
        // one column a byte, and what the code point is can be read off.
        const int digits = cp > 0xFFFF ? 8 : 4;
        out += cp > 0xFFFF ? "\\U" : "\\u";
        for (int k = digits - 1; k >= 0; --k) out += kHex[(cp >> (4 * k)) & 0xF];
        break;
      }
      default:
        out += kReplacement;  // one for each byte, so nothing is dropped
        n = 1;
        break;
    }
    i += n;
    from = i;
  }
  out.append(utf8, from, utf8.size() - from);
}

std::string terminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  appendTerminalSafe(utf8, out);
  return out;
}

bool isAscii(std::string_view s) { return scan::findStop<scan::kHighBytes>(s) == s.size(); }

}  // namespace vwhost
