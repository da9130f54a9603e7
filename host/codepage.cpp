#include "codepage.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "hex.h"
#include "icu.h"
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

struct DetectorClose {
  void operator()(UCharsetDetector *d) const { icuDetection().close(d); }
};

struct Match {
  const char *iconv;
  std::string icu;
  int32_t confidence;
};

// ICU's most confident answer among the trusted ones, if it gives any.
std::optional<Match> bestTrusted(const std::string &text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> detector(icuDetection().open(&status));
  if (U_FAILURE(status)) return std::nullopt;
  icuDetection().setText(detector.get(), text.data(), static_cast<int32_t>(text.size()), &status);
  int32_t count = 0;
  const UCharsetMatch **matches = icuDetection().detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return std::nullopt;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char *name = icuDetection().name(matches[i], &s);
    const int32_t confidence = icuDetection().confidence(matches[i], &s);
    if (U_FAILURE(s) || name == nullptr || confidence < kMinConfidence) continue;
    for (const Trusted &t : kTrusted)
      if (std::string_view(name) == t.icu && known(t.iconv)) return Match{t.iconv, name, confidence};
  }
  return std::nullopt;
}

std::string joined(const TextSample &sample) {
  std::string text;
  for (const std::string &cell : sample.cells()) {
    text += cell;
    text += '\n';
  }
  return text;
}

// The Windows code page that ICU's ISO answer is nearly a subset of: text
// in it that holds bytes 0x80..0x9F reads as C1 controls in the ISO page.
const char *windowsSibling(const std::string &encoding) {
  if (encoding == "ISO-8859-2") return "CP1250";
  if (encoding == "ISO-8859-7") return "CP1253";
  if (encoding == "ISO-8859-8") return "CP1255";
  return nullptr;
}

// The DOS code pages the text may be in, in the order a tie is broken in.
constexpr const char *kDosPages[] = {"CP437", "CP850", "CP852", "CP857", "CP865", "CP866", "CP874"};

// Each byte >= 0x80 of a single-byte code page as the code point it
// decodes to; U+FFFD where it decodes to none.
struct PageMap {
  UChar32 of[128];
};
// The map of a code page the C library knows that is single-byte with its
// ASCII bytes ASCII; nullopt for any other.  One Decoder both answers
// whether it is such a page and gives its bytes.
std::optional<PageMap> singleBytePageMap(const std::string &encoding) {
  if (!known(encoding)) return std::nullopt;
  Decoder decoder(encoding);
  if (!decoder.asciiCompatible() || !decoder.singleByte()) return std::nullopt;
  PageMap m;
  std::string utf8;
  for (int b = 0x80; b < 0x100; ++b) {
    const char in = static_cast<char>(b);
    decoder.decode(std::string_view(&in, 1), utf8);
    UChar32 c = U_SENTINEL;
    int32_t i = 0;
    if (!utf8.empty()) U8_NEXT(reinterpret_cast<const uint8_t *>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    m.of[b - 0x80] = c < 0 || i != static_cast<int32_t>(utf8.size()) ? 0xFFFD : c;
  }
  return m;
}

// Letters and the marks that join them.  The ordinal indicators, the micro
// sign and the spacing modifiers (ˇ, ˝, ʼ) are letters to ICU but stand for
// signs in text: Windows pages hold the accents alone.
bool wordChar(UChar32 c) {
  if (c == 0xAA || c == 0xBA || c == 0xB5 || (c >= 0x2B0 && c <= 0x2FF)) return false;
  const int8_t t = icuCommon().charType(c);
  return icuCommon().isAlpha(c) || t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

bool sameScript(UChar32 a, UChar32 b) {
  UErrorCode s = U_ZERO_ERROR;
  const UScriptCode x = icuCommon().script(a, &s), y = icuCommon().script(b, &s);
  if (U_FAILURE(s)) return true;
  const auto any = [](UScriptCode k) { return k == USCRIPT_COMMON || k == USCRIPT_INHERITED; };
  return x == y || any(x) || any(y);
}

// Signs that real words hold inside them: apostrophes, the Catalan middle
// dot, the soft hyphen and dashes.
bool joiner(UChar32 c) {
  return c == 0x2019 || c == 0x2018 || c == 0x02BC || c == 0xB7 || c == 0xAD || (c >= 0x2010 && c <= 0x2015);
}

// How one character from a byte >= 0x80 reads beside its neighbours (-1
// for none): +1 a letter inside a word of its own script and case, -1 what
// text does not hold (U+FFFD, controls, box drawing, shapes, the technical
// signs DOS pages drew with such as ⌐ and ⌡, a letter of another script
// inside a word, a sign inside a word), 0 the rest (a letter alone, a sign
// or blank outside words, a capital after a small letter).
int readingOf(UChar32 c, UChar32 prev, UChar32 next) {
  if (c == 0xFFFD || icuCommon().isCntrl(c) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2500 && c <= 0x25FF)) return -1;
  const bool lp = prev >= 0 && wordChar(prev), ln = next >= 0 && wordChar(next);
  if (wordChar(c)) {
    if (!lp && !ln) return 0;
    if ((lp && !sameScript(c, prev)) || (ln && !sameScript(c, next))) return -1;
    if (icuCommon().isUpper(c) && lp && icuCommon().isLower(prev)) return 0;
    if (icuCommon().isLower(c) && lp && icuCommon().isUpper(prev) && ln && icuCommon().isUpper(next)) return 0;
    return 1;
  }
  if (icuCommon().isWhiteSpace(c) || joiner(c)) return 0;
  return lp && ln ? -1 : 0;
}

// The sum of readingOf over the sample's bytes >= 0x80, and how many there are.
long readingSum(const TextSample &sample, const PageMap &m, size_t &count) {
  long sum = 0;
  count = 0;
  const auto at = [&](const std::string &cell, size_t i) -> UChar32 {
    const auto b = static_cast<unsigned char>(cell[i]);
    return b < 0x80 ? static_cast<UChar32>(b) : m.of[b - 0x80];
  };
  for (const std::string &cell : sample.cells())
    for (size_t i = 0; i < cell.size(); ++i) {
      if (static_cast<unsigned char>(cell[i]) < 0x80) continue;
      ++count;
      sum += readingOf(at(cell, i), i > 0 ? at(cell, i - 1) : -1, i + 1 < cell.size() ? at(cell, i + 1) : -1);
    }
  return sum;
}

// The converter is asked, not a Decoder built: its table is not needed here.
bool usable(const std::string &encoding) { return Decoder::knownAsciiCompatible(encoding); }

std::string fixed2(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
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
  // Read in place where the file holds the records; this room only where it does not.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t{perChunk} * id.recordLength]);  // no zeros: read into
  for (uint32_t first = 0; first < records && !sample.full(); first += perChunk) {
    const uint32_t n = std::min(perChunk, records - first);
    auto got = table.readView(id.headerLength + first * id.recordLength, n * id.recordLength, buffer.get());
    if (!got) break;
    const std::string_view all(reinterpret_cast<const char *>(got->data()), got->size());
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

namespace {

std::optional<std::string> cpgName(std::string_view contents) {
  if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);
  contents = contents.substr(0, contents.find_first_of(std::string_view("\r\n\0", 3)));
  while (!contents.empty() && (contents.front() == ' ' || contents.front() == '\t')) contents.remove_prefix(1);
  while (!contents.empty() && (contents.back() == ' ' || contents.back() == '\t')) contents.remove_suffix(1);
  if (contents.empty()) return std::nullopt;
  // Names are printable ASCII; anything else names nothing.  The C library
  // takes a name that it reduces to nothing ("(", ",", "//TRANSLIT", DEL)
  // for the locale's code page, never what a table holds: a name needs a
  // letter or digit before any "/".
  for (char c : contents)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  if (!isAscii(contents)) return std::nullopt;
  const std::string_view stem = contents.substr(0, contents.find('/'));
  if (std::none_of(stem.begin(), stem.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return std::nullopt;

  // The upper-case name without blanks, dashes and underscores: "ANSI 1252",
  // "8859_1" and "utf-8" become "ANSI1252", "88591", "UTF8".
  std::string squeezed;
  for (char c : contents)
    if (c != ' ' && c != '-' && c != '_') squeezed += upper(c);
  if (squeezed == "UTF8") return "UTF-8";
  // The C library's Shift_JIS reads 0x5C as a yen sign; the writers that
  // say so mean Windows' code page 932, whose 0x5C is a backslash.
  if (squeezed == "SHIFTJIS" || squeezed == "SJIS") return ifKnown("CP932");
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

}  // namespace

std::optional<std::string> cpgEncoding(std::string_view contents) {
  // A table's ASCII bytes are ASCII in any code page a table is written in:
  // a .cpg naming UTF-16 or EBCDIC is wrong about the table.
  std::optional<std::string> e = cpgName(contents);
  if (e && !usable(*e)) return std::nullopt;
  return e;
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

TextScores scoreText(const TextSample &sample, const std::string &named) {
  TextScores out;
  out.windowsReason = "default";
  if (sample.empty()) return out;
  struct Candidate {
    std::string encoding;
    PageMap map;
  };
  std::vector<Candidate> candidates;
  const auto add = [&](const std::string &e) {
    if (std::any_of(candidates.begin(), candidates.end(), [&](const Candidate &c) { return c.encoding == e; })) return;
    if (std::optional<PageMap> m = singleBytePageMap(e)) candidates.push_back({e, *m});
  };
  if (!named.empty()) add(named);
  std::string windows = kLastResortEncoding;
  if (std::optional<Match> m = bestTrusted(joined(sample))) {
    windows = m->iconv;
    out.windowsReason = "detected by ICU: " + m->icu;
  }
  out.windowsPage = windows;
  add(windows);
  if (const char *sibling = windowsSibling(windows)) add(sibling);
  // Among the Windows pages ICU's models of languages decide, not this
  // score: Cyrillic in CP1251 reads as Latin letters in CP1252.
  for (const char *e : kDosPages) add(e);

  // The byte values the sample holds: pages that agree on all of them read it alike.
  bool present[128] = {};
  for (const std::string &cell : sample.cells())
    for (char c : cell)
      if (static_cast<unsigned char>(c) >= 0x80) present[static_cast<unsigned char>(c) - 0x80] = true;
  struct Scored {
    PageScore page;
    PageMap map;
    long sum;
  };
  std::vector<Scored> scored;
  for (const Candidate &c : candidates) {
    const std::string &e = c.encoding;
    const PageMap &m = c.map;
    auto same = std::find_if(scored.begin(), scored.end(), [&](const Scored &s) {
      for (int b = 0; b < 128; ++b)
        if (present[b] && s.map.of[b] != m.of[b]) return false;
      return true;
    });
    if (same != scored.end()) {
      same->page.alike.push_back(e);
      continue;
    }
    Scored s{{e, 0, {}}, m, 0};
    s.sum = readingSum(sample, m, out.characters);
    scored.push_back(std::move(s));
  }
  // Sums over the same characters: a tie is exact, and keeps the order of preference.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) { return a.sum > b.sum; });
  for (Scored &s : scored) {
    s.page.score = out.characters == 0 ? 0 : static_cast<double>(s.sum) / static_cast<double>(out.characters);
    out.pages.push_back(std::move(s.page));
  }
  return out;
}

bool TextScores::thin() const {
  const double m = margin();
  return m < kThinMargin && m * static_cast<double>(characters) < kThinLead;
}

Detection detectEncoding(const TextSample &sample) {
  if (sample.empty()) return {kLastResortEncoding, "default", ""};
  size_t multiByte = 0;
  const bool utf8 = std::all_of(sample.cells().begin(), sample.cells().end(),
                                [&](const std::string &c) { return utf8Cell(c, multiByte); });
  if (utf8 && multiByte > 0) return {"UTF-8", "detected: UTF-8", ""};
  const TextScores scores = scoreText(sample);
  if (scores.pages.empty()) return {kLastResortEncoding, "default", ""};
  Detection d;
  const PageScore &best = scores.pages[0];
  const auto isWindows = [&](const PageScore &p) {
    return p.encoding == scores.windowsPage ||
           std::find(p.alike.begin(), p.alike.end(), scores.windowsPage) != p.alike.end();
  };
  // A page that reads the text no better than poorly is no evidence
  // against the Windows page: such text is in none of the candidates.
  if (isWindows(best) || best.score < kReadsWell) {
    d.encoding = scores.windowsPage;
    d.reason = scores.windowsReason;
  } else {
    d.encoding = best.encoding;
    d.reason = "detected: " + best.encoding;
  }
  if (d.encoding == best.encoding && best.score >= kReadsWell && scores.thin()) {
    const PageScore &next = scores.pages[1];
    d.note = "the text reads nearly as well in " + next.encoding + " as in " + best.encoding + " (scores " +
             fixed2(next.score) + " and " + fixed2(best.score) + "); --encoding " + next.encoding + " reads it so";
  }
  return d;
}

namespace {

// A page the table names is kept, but when another reads its text clearly
// better (by scoreText) the note says which.  Multi-byte pages are not
// scored: the score has no model of their characters.
std::string betterPage(const CodePageChoice &choice, const TextSample &sample) {
  const std::optional<PageMap> map = singleBytePageMap(choice.encoding);
  if (!map) return {};
  // Scores reach 1 at most: text the named page reads well enough cannot
  // read clearly better in another, and the other candidates (and ICU's
  // detection, most of the cost) need not be asked.
  size_t characters = 0;
  const long namedSum = readingSum(sample, *map, characters);
  if (characters == 0 || static_cast<double>(namedSum) / static_cast<double>(characters) > 1.0 - kClearLead) return {};
  const TextScores scores = scoreText(sample, choice.encoding);
  if (scores.pages.size() < 2) return {};
  const PageScore &best = scores.pages[0];
  auto named = std::find_if(scores.pages.begin(), scores.pages.end(), [&](const PageScore &p) {
    return p.encoding == choice.encoding;
  });
  if (named == scores.pages.begin() || named == scores.pages.end()) return {};
  if (best.score - named->score < kClearLead) return {};
  const std::string source = choice.reason == ".cpg file" ? "the .cpg file" : "the " + choice.reason;
  return source + " names " + choice.encoding + ", but the text reads better in " + best.encoding + " (score " +
                fixed2(best.score) + " against " + fixed2(named->score) + "); --encoding " + best.encoding +
                " reads it so";
}

}  // namespace

CodePageChoice chooseCodePage(const CodePageInputs &in) {
  CodePageChoice choice;
  auto addNote = [&](const std::string &note) {
    if (note.empty()) return;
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
      if (in.sample != nullptr && !in.sample->empty()) addNote(betterPage(choice, *in.sample));
      return choice;
    }
    std::string_view line = *in.cpg;
    line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
    addNote("the .cpg file says \"" + terminalSafe(line) + "\", which names no code page known here");
  }
  const std::string driver = "language driver " + vwhost::hexByte(in.languageDriver);
  if (const LanguageDriver *d = languageDriver(in.languageDriver)) {
    if (d->iconvName != nullptr && usable(d->iconvName)) {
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
    if (auto e = driverNameEncoding(in.driverName); e && usable(*e)) {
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
      else if (in.languageDriver != 0x68 && in.languageDriver != 0x69)  // already noted
        addNote(betterPage(choice, *in.sample));
    }
    return choice;
  }
  static const TextSample kNone;
  Detection d = detectEncoding(in.sample != nullptr ? *in.sample : kNone);
  choice.encoding = std::move(d.encoding);
  choice.reason = std::move(d.reason);
  if (!d.note.empty()) addNote(d.note);
  return choice;
}

}  // namespace vwhost
