#include "text.h"

#include <cerrno>
#include <cstring>

#include "scan.h"

namespace dbfview {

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

// Whether `bytes`, converted from a fresh state, give exactly `bytes`.
bool decodesToItself(iconv_t cd, std::string_view bytes) {
  char out[64];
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
bool asciiCompatible(iconv_t cd) {
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    if (!decodesToItself(cd, std::string_view(&c, 1))) return false;
  }
  static constexpr std::string_view kShifts[] = {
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

// The length of the well-formed UTF-8 sequence at s[i] (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0 when there is none.
size_t utf8Length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else
    return 0;
  if (s.size() - i < n) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  return n;
}

// One UTF-8 code point at s[i]; advances i.  Input is valid UTF-8 (iconv made it).
char32_t next(std::string_view s, size_t &i) {
  const auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> extra);
  while (extra-- > 0 && i < s.size()) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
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

Decoder::Decoder(const std::string &encoding) {
  // An empty name would be the locale's code page: never what a table holds.
  cd_ = encoding.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", encoding.c_str());
  if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", kLastResortEncoding);
  asciiCompatible_ = dbfview::asciiCompatible(cd_);
  if (asciiCompatible_) buildTable();
}

// Each byte alone, from a fresh state, must give its character at once:
// a byte that is the start of a longer sequence (EINVAL), or one that is
// held back to be combined with what follows (as Vietnamese code pages
// do), means the code page is not single-byte.  A byte that does not
// decode is U+FFFD, as in decode().
void Decoder::buildTable() {
  std::vector<char> table(8 * 256);
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b), out[16];
    char *ip = &in, *op = out;
    size_t il = 1, ol = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const size_t rc = iconv(cd_, &ip, &il, &op, &ol);
    size_t n = static_cast<size_t>(op - out);
    if (rc == static_cast<size_t>(-1)) {
      if (errno != EILSEQ) return;
      std::memcpy(out, kReplacement, 3);
      n = 3;
    } else if (n == 0 || n > 7) {
      return;
    }
    table[8 * b] = static_cast<char>(n);
    std::memcpy(&table[8 * b + 1], out, n);
  }
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  table_ = std::move(table);
}

Decoder::~Decoder() { iconv_close(cd_); }

void Decoder::decode(std::string_view bytes, std::string &out) {
  out.clear();
  if (asciiCompatible_ && isAscii(bytes)) {
    out.assign(bytes);
    return;
  }
  if (!table_.empty()) {
    out.resize(bytes.size() * 7);
    char *o = out.data();
    for (const char c : bytes) {
      const char *entry = &table_[8 * static_cast<unsigned char>(c)];
      std::memcpy(o, entry + 1, 4);  // the entry's bytes, then as many as it has
      if (entry[0] > 4) std::memcpy(o + 4, entry + 5, 3);
      o += entry[0];
    }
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
}

int codePointWidth(char32_t c) {
  // Combining marks and zero-width characters.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
      (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x0E31 && c <= 0x0E3A && c != 0x0E32 && c != 0x0E33) ||
      (c >= 0x0E47 && c <= 0x0E4E) || (c >= 0x200B && c <= 0x200F) || (c >= 0x20D0 && c <= 0x20FF) ||
      (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF)
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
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
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return true;
      ++i;
      continue;
    }
    const size_t n = utf8Length(utf8, i);
    if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0)) return true;
    i += n;
  }
  return false;
}

void appendTerminalSafe(std::string_view utf8, std::string &out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t from = 0;  // start of the run not yet copied
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    size_t n = c < 0x80 ? 1 : utf8Length(utf8, i);
    const bool c0 = c < 0x20 || c == 0x7F;
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    if (!c0 && !c1 && n != 0) {
      i += n;
      continue;
    }
    out.append(utf8, from, i - from);
    if (c0) {
      // U+2400 + c, and U+2421 for DEL.
      const unsigned p = c == 0x7F ? 0x21 : c;
      out += "\xE2\x90";
      out += static_cast<char>(0x80 + p);
    } else if (c1) {
      const auto b = static_cast<unsigned char>(utf8[i + 1]);
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += kReplacement;
      n = 1;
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

}  // namespace dbfview
