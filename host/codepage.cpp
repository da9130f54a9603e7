#include "codepage.h"

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "hex.h"
#include "text.h"

namespace vwhost {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool allDigits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool known(const std::string &encoding) { return Decoder::check(encoding).empty(); }

std::optional<std::string> ifKnown(std::string encoding) {
  if (known(encoding)) return encoding;
  return std::nullopt;
}

// A Windows code page number as an iconv name.
std::optional<std::string> windowsCodePage(int n) {
  if (n == 65001) return "UTF-8";
  if (n >= 28591 && n <= 28599) return ifKnown("ISO-8859-" + std::to_string(n - 28590));
  if (n == 28603 || n == 28605) return ifKnown("ISO-8859-" + std::to_string(n - 28590));
  if (n == 20866) return ifKnown("KOI8-R");
  if (n == 21866) return ifKnown("KOI8-U");
  if ((n >= 437 && n <= 950) || (n >= 1250 && n <= 1258)) return ifKnown("CP" + std::to_string(n));
  return std::nullopt;
}

// Whether the cell is UTF-8, a sequence cut by the field's width at its very
// end allowed; counts the multi-byte sequences it holds.  Overlong forms,
// surrogates and values past U+10FFFF are not UTF-8, nor is a cut sequence
// that no continuation would make well-formed.
bool utf8Cell(std::string_view s, size_t &multiByte) {
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<uint8_t>(s[i]);
    if (U8_IS_SINGLE(lead)) {
      ++i;
      continue;
    }
    // ICU counts in int32_t: it is shown one sequence's bytes at most.
    const auto n = static_cast<int32_t>(std::min<size_t>(s.size() - i, U8_MAX_LENGTH));
    int32_t k = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t *>(s.data() + i), k, n, c);
    if (c < 0) return U8_IS_LEAD(lead) && i + static_cast<size_t>(k) == s.size();  // cut, or not UTF-8
    ++multiByte;
    i += static_cast<size_t>(k);
  }
  return true;
}

// ICU's answers that are taken, with the converter used for each.  Only
// single-byte code pages: on the short, fixed-width text of tables ICU's
// multi-byte and EBCDIC recognisers answer for Latin text too, and a table
// in a CJK code page names it in its header.  ISO-8859-1 and -9 are read
// as their Windows supersets, which differ only where the ISO pages have
// control characters that real text does not hold.
struct Trusted {
  const char *icu;
  const char *iconv;
};
constexpr Trusted kTrusted[] = {
    {"ISO-8859-1", "CP1252"},   {"windows-1252", "CP1252"}, {"ISO-8859-2", "ISO-8859-2"},
    {"windows-1250", "CP1250"}, {"ISO-8859-5", "ISO-8859-5"}, {"windows-1251", "CP1251"},
    {"KOI8-R", "KOI8-R"},       {"ISO-8859-7", "ISO-8859-7"}, {"windows-1253", "CP1253"},
    {"ISO-8859-9", "CP1254"},   {"windows-1254", "CP1254"}, {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"}, {"windows-1255", "CP1255"}, {"ISO-8859-6", "ISO-8859-6"},
    {"windows-1256", "CP1256"},
};

// Below this ICU is guessing.
constexpr int32_t kMinConfidence = 10;
// The least evidence for a script of its own.
constexpr size_t kMinScriptLetters = 3;

struct DetectorClose {
  void operator()(UCharsetDetector *d) const { ucsdet_close(d); }
};

struct Match {
  const char *iconv;
  std::string icu;
  int32_t confidence;
};

// ICU's most confident answer among the trusted ones, if it gives any.
std::optional<Match> bestTrusted(const std::string &text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return std::nullopt;
  ucsdet_setText(detector.get(), text.data(), static_cast<int32_t>(text.size()), &status);
  int32_t count = 0;
  const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return std::nullopt;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char *name = ucsdet_getName(matches[i], &s);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &s);
    if (U_FAILURE(s) || name == nullptr || confidence < kMinConfidence) continue;
    for (const Trusted &t : kTrusted)
      if (std::string_view(name) == t.icu && known(t.iconv)) return Match{t.iconv, name, confidence};
  }
  return std::nullopt;
}

// Code pages of scripts that ICU's detector has no model for, though tables
// are often in them: Russian DOS programs wrote CP866, Thai ones CP874.
// Text in one of them decodes to letters of its script, in words of their
// own.  Latin text decodes to letters of these scripts too (é is Щ in 866
// and a Thai tone mark in 874), but those sit inside words of ASCII letters.
// Where ICU models the script in another code page, the text carried over
// into that one must also be what ICU finds there: other scripts' DOS pages
// (Persian ones, say) make Cyrillic-looking words too.
struct ScriptPage {
  const char *encoding;
  UScriptCode script;
  const char *sibling;  // the same script's code page that ICU knows, or nullptr
};
constexpr ScriptPage kScriptPages[] = {{"CP866", USCRIPT_CYRILLIC, "CP1251"}, {"CP874", USCRIPT_THAI, nullptr}};

// The bytes in code page `from` as the bytes of the same characters in
// `to`; a character `to` lacks becomes a blank.
std::string carryOver(const std::string &text, const char *from, const char *to) {
  char map[256];
  for (int b = 0; b < 256; ++b) map[b] = static_cast<char>(b < 0x80 ? b : ' ');
  Decoder decoder(from);
  iconv_t back = iconv_open(to, "UTF-8");
  if (back == reinterpret_cast<iconv_t>(-1)) return {};
  std::string utf8;
  for (int b = 0x80; b < 256; ++b) {
    const char in = static_cast<char>(b);
    decoder.decode(std::string_view(&in, 1), utf8);
    char out[8];
    char *ip = utf8.data(), *op = out;
    size_t il = utf8.size(), ol = sizeof out;
    iconv(back, nullptr, nullptr, nullptr, nullptr);
    if (iconv(back, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 && op - out == 1) map[b] = out[0];
  }
  iconv_close(back);
  std::string carried(text.size(), ' ');
  for (size_t i = 0; i < text.size(); ++i) carried[i] = map[static_cast<unsigned char>(text[i])];
  return carried;
}

std::string joined(const TextSample &sample) {
  std::string text;
  for (const std::string &cell : sample.cells()) {
    text += cell;
    text += '\n';
  }
  return text;
}

bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the sample reads as words of the page's script: nearly all of its
// bytes >= 0x80 are letters of that script (punctuation such as the numero
// sign or a no-break space counts neither way; box drawing, which tables do
// not hold, counts against), nearly all of those letters stand next to
// another, and nearly none of them touches an ASCII letter.
bool readsAsScript(const TextSample &sample, const ScriptPage &page) {
  // What each byte >= 0x80 is in the page: 1 of the script, 0 neutral, -1 else.
  int kind[128];
  Decoder decoder(page.encoding);
  std::string utf8;
  for (int b = 0x80; b < 0x100; ++b) {
    const char in = static_cast<char>(b);
    decoder.decode(std::string_view(&in, 1), utf8);
    UChar32 c = U_SENTINEL;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = c < 0 || c == 0xFFFD ? USCRIPT_INVALID_CODE : uscript_getScript(c, &status);
    int k = -1;
    if (U_FAILURE(status) || script == USCRIPT_INVALID_CODE) k = -1;
    else if (script == page.script) k = 1;
    else if (script == USCRIPT_COMMON && !u_isalpha(c) && !(c >= 0x2500 && c <= 0x259F)) k = 0;
    kind[b - 0x80] = k;
  }
  const auto kindAt = [&](const std::string &cell, size_t i) {
    const auto b = static_cast<unsigned char>(cell[i]);
    return b < 0x80 ? 0 : kind[b - 0x80];
  };
  size_t ofScript = 0, other = 0, alone = 0, touching = 0;
  for (const std::string &cell : sample.cells())
    for (size_t i = 0; i < cell.size(); ++i) {
      const int k = kindAt(cell, i);
      if (k < 0) ++other;
      if (k <= 0) continue;
      ++ofScript;
      const bool before = i > 0, after = i + 1 < cell.size();
      if ((before && asciiLetter(cell[i - 1])) || (after && asciiLetter(cell[i + 1]))) ++touching;
      if (!(before && kindAt(cell, i - 1) == 1) && !(after && kindAt(cell, i + 1) == 1)) ++alone;
    }
  if (ofScript < kMinScriptLetters || other * 50 > ofScript || touching * 20 > ofScript || alone * 5 > ofScript)
    return false;
  if (page.sibling == nullptr) return true;
  const std::optional<Match> m = bestTrusted(carryOver(joined(sample), page.encoding, page.sibling));
  return m && std::string_view(m->iconv) == page.sibling;
}

std::optional<Detection> icuDetection(const TextSample &sample) {
  if (std::optional<Match> best = bestTrusted(joined(sample))) return Detection{best->iconv, "detected by ICU: " + best->icu};
  return std::nullopt;
}

}  // namespace

bool TextSample::add(std::string_view cell) {
  if (full()) return false;
  if (isAscii(cell)) return true;  // the blanks trimmed below are none
  while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\0')) cell.remove_suffix(1);
  cells_.emplace_back(cell);
  bytes_ += cell.size();
  return !full();
}

TextSample sampleTable(vwhost::BlockFile &table, const vwhost::Identification &id, size_t scanLimit) {
  TextSample sample;
  uint32_t sum = 1;
  for (const vwhost::FieldDescriptor &f : id.fields) sum += f.length;
  if (id.recordLength == 0 || sum != id.recordLength || id.headerLength == 0) return sample;
  const uint32_t records = std::min<uint64_t>(id.recordsPresent, std::max<size_t>(1, scanLimit / id.recordLength));
  constexpr uint32_t kChunk = 64 * 1024;
  const uint32_t perChunk = std::max<uint32_t>(1, kChunk / id.recordLength);
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t{perChunk} * id.recordLength]);  // no zeros: read into
  for (uint32_t first = 0; first < records && !sample.full(); first += perChunk) {
    const uint32_t n = std::min(perChunk, records - first);
    auto got = table.readAt(id.headerLength + first * id.recordLength, buffer.get(), n * id.recordLength);
    if (!got) break;
    const std::string_view all(reinterpret_cast<const char *>(buffer.get()), *got);
    for (uint32_t r = 0; r < n; ++r) {
      const size_t start = size_t{r} * id.recordLength;
      if (start + id.recordLength > all.size()) break;
      // Most records are ASCII throughout: one look for the record.
      if (isAscii(all.substr(start + 1, id.recordLength - 1))) continue;
      size_t at = start + 1;  // past the deletion flag
      for (const vwhost::FieldDescriptor &f : id.fields) {
        if (f.type == 'C' && !sample.add(all.substr(at, f.length))) return sample;
        at += f.length;
      }
    }
  }
  return sample;
}

std::optional<std::string> readCpg(vwhost::BlockFile &table, std::string_view tableBaseName) {
  const size_t dot = tableBaseName.rfind('.');
  const std::string name =
      std::string(dot == std::string_view::npos || dot == 0 ? tableBaseName : tableBaseName.substr(0, dot)) + ".cpg";
  auto cpg = table.openBeside(name);
  if (!cpg) return std::nullopt;
  auto bytes = (*cpg)->readAt(0, 64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> cpgEncoding(std::string_view contents) {
  if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);
  contents = contents.substr(0, contents.find_first_of(std::string_view("\r\n\0", 3)));
  while (!contents.empty() && (contents.front() == ' ' || contents.front() == '\t')) contents.remove_prefix(1);
  while (!contents.empty() && (contents.back() == ' ' || contents.back() == '\t')) contents.remove_suffix(1);
  if (contents.empty()) return std::nullopt;
  // Names are printable ASCII; anything else names nothing.
  for (char c : contents)
    if (static_cast<unsigned char>(c) <= 0x20 && c != ' ') return std::nullopt;
  if (!isAscii(contents)) return std::nullopt;

  // The upper-case name without blanks, dashes and underscores: "ANSI 1252",
  // "8859_1" and "utf-8" become "ANSI1252", "88591", "UTF8".
  std::string squeezed;
  for (char c : contents)
    if (c != ' ' && c != '-' && c != '_') squeezed += upper(c);
  if (squeezed == "UTF8") return "UTF-8";
  if (squeezed.starts_with("LDID/")) {
    const std::string_view id = std::string_view(squeezed).substr(5);
    if (!allDigits(id) || std::stoi(std::string(id)) > 255) return std::nullopt;
    const LanguageDriver *d = languageDriver(static_cast<uint8_t>(std::stoi(std::string(id))));
    if (d == nullptr || d->iconvName == nullptr) return std::nullopt;
    return ifKnown(d->iconvName);
  }
  for (std::string_view prefix : {"ISO8859", "8859"})
    if (squeezed.starts_with(prefix)) {
      const std::string_view part = std::string_view(squeezed).substr(prefix.size());
      if (!allDigits(part) || part.size() > 2) return std::nullopt;
      return ifKnown("ISO-8859-" + std::to_string(std::stoi(std::string(part))));
    }
  // A code page number, alone or after the name of its family.
  for (std::string_view prefix : {"", "ANSI", "OEM", "WINDOWS", "CP", "IBM", "MS", "DOS"})
    if (squeezed.starts_with(prefix) && allDigits(std::string_view(squeezed).substr(prefix.size())))
      return windowsCodePage(std::stoi(squeezed.substr(prefix.size())));
  // Any other name the C library converts: "Big5", "KOI8-R", "LATIN2", ...
  return ifKnown(std::string(contents));
}

std::optional<std::string> driverNameEncoding(std::string_view name) {
  name = name.substr(0, name.find_first_of(std::string_view(" \0", 2)));
  std::string n;
  for (char c : name) n += upper(c);
  // "DB" + the OEM code page + country + variant: DB437US0, DB866RU0, DB852CZ0.
  if (n.size() == 8 && n.starts_with("DB") && allDigits(n.substr(2, 3))) return windowsCodePage(std::stoi(n.substr(2, 3)));
  // The Windows ANSI drivers of western Europe and the US.
  if (n == "DBWINUS0" || n == "DBWINWE0" || n == "DBWINES0") return ifKnown("CP1252");
  return std::nullopt;
}

Detection detectEncoding(const TextSample &sample) {
  if (sample.empty()) return {kLastResortEncoding, "default"};
  size_t multiByte = 0;
  const bool utf8 = std::all_of(sample.cells().begin(), sample.cells().end(),
                                [&](const std::string &c) { return utf8Cell(c, multiByte); });
  if (utf8 && multiByte > 0) return {"UTF-8", "detected: UTF-8"};
  for (const ScriptPage &page : kScriptPages)
    if (known(page.encoding) && readsAsScript(sample, page)) return {page.encoding, std::string("detected: ") + page.encoding};
  if (auto icu = icuDetection(sample)) return *icu;
  return {kLastResortEncoding, "default"};
}

CodePageChoice chooseCodePage(const CodePageInputs &in) {
  CodePageChoice choice;
  auto addNote = [&](const std::string &note) {
    if (!choice.note.empty()) choice.note += "; ";
    choice.note += note;
  };
  if (in.option) {
    choice.encoding = *in.option;
    choice.reason = "--encoding";
    return choice;
  }
  if (in.cpg) {
    if (auto e = cpgEncoding(*in.cpg)) {
      choice.encoding = *e;
      choice.reason = ".cpg file";
      return choice;
    }
    std::string_view line = *in.cpg;
    line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
    addNote("the .cpg file says \"" + terminalSafe(line) + "\", which names no code page known here");
  }
  const std::string driver = "language driver " + vwhost::hexByte(in.languageDriver);
  if (const LanguageDriver *d = languageDriver(in.languageDriver)) {
    if (d->iconvName != nullptr && known(d->iconvName)) {
      choice.encoding = d->iconvName;
      choice.reason = driver;
    } else if (in.languageDriver == 0x68 || in.languageDriver == 0x69) {
      // Kamenicky and Mazovia are CP437 with national letters in place of
      // some of its own: the rest of the text reads right in 437.
      choice.encoding = "CP437";
      choice.reason = driver;
      addNote(driver + " (" + d->label +
              ") has no converter here; read as CP437, which it extends, so its national letters show as others");
    } else {
      addNote(driver + " (" + d->label + ") has no converter here");
    }
  }
  if (choice.encoding.empty() && !in.driverName.empty())
    if (auto e = driverNameEncoding(in.driverName)) {
      std::string_view name = in.driverName.substr(0, in.driverName.find_first_of(std::string_view(" \0", 2)));
      choice.encoding = *e;
      choice.reason = "language driver " + terminalSafe(name);
    }
  if (!choice.encoding.empty()) {
    // A header that names a code page but holds UTF-8 is common in tables
    // that programs rewrote without updating it; say how to read it so.
    if (in.sample != nullptr && choice.encoding != "UTF-8" && !in.sample->empty()) {
      size_t multiByte = 0;
      const auto &cells = in.sample->cells();
      if (std::all_of(cells.begin(), cells.end(), [&](const std::string &c) { return utf8Cell(c, multiByte); }) &&
          multiByte > 0)
        addNote("the header names " + choice.encoding + ", but the text reads as UTF-8 (--encoding UTF-8 reads it so)");
    }
    return choice;
  }
  static const TextSample kNone;
  Detection d = detectEncoding(in.sample != nullptr ? *in.sample : kNone);
  choice.encoding = std::move(d.encoding);
  choice.reason = std::move(d.reason);
  return choice;
}

}  // namespace vwhost
