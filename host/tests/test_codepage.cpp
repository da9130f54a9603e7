// Which code page a table is read in: the order of the sources, what .cpg
// files say, what the text itself shows, and the choice on real tables.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "codepage.h"
#include "text.h"

namespace vwhost {
namespace {

TextSample sampleOf(std::initializer_list<std::string_view> cells) {
  TextSample s;
  for (std::string_view c : cells) s.add(c);
  return s;
}

// Latin-1, UTF-8, Russian CP866 and CP1251, Thai CP874: a few cells each.
const TextSample kLatin = sampleOf({"Qu\xE9" "bec", "Lom\xE9", "Montr\xE9" "al", "Tr\xF8" "ndelag", "M\xFCnchen"});
const TextSample kUtf8 = sampleOf({"Qu\xC3\xA9" "bec", "Lom\xC3\xA9"});
const TextSample kCp866 = sampleOf({"\x8C\xAE\xE1\xAA\xA2\xA0", "\x8F\xA5\xE2\xA5\xE0\xA1\xE3\xE0\xA3",
                                    "\x8D\xAE\xA2\xAE\xE1\xA8\xA1\xA8\xE0\xE1\xAA"});  // Москва, Петербург, Новосибирск
const TextSample kCp1251 = sampleOf({"\xCC\xEE\xF1\xEA\xE2\xE0 \xE8 \xEF\xEE\xE4\xEC\xEE\xF1\xEA\xEE\xE2\xFC\xE5",
                                     "\xCF\xE5\xF2\xE5\xF0\xE1\xF3\xF0\xE3 \xED\xE0 \xCD\xE5\xE2\xE5"});
const TextSample kThai = sampleOf({"\xC3\xCD\xA7\xE0\xB7\xE9\xD2 CASUAL", "\xA1\xC3\xD8\xA7\xE0\xB7\xBE"});  // รองเท้า, กรุงเทพ

TEST(CodePage, FirstSourceThatNamesOneDecides) {
  struct Case {
    const char *what;
    std::optional<std::string> option, cpg;
    uint8_t ld;
    const TextSample *sample;
    const char *encoding, *reason;
    const char *note;  // some of the note's words, or "" for none
  } cases[] = {
      {"option over all", "CP850", "UTF-8", 0x57, &kUtf8, "CP850", "--encoding", ""},
      {".cpg over the header", {}, "UTF-8\r\n", 0x57, &kLatin, "UTF-8", ".cpg file", ""},
      {"unknown .cpg passed over", {}, "no such \x1B[2J", 0x57, &kLatin, "CP1252", "language driver 0x57", "\xE2\x90\x9B[2J"},
      // Latin words in CP1251 are Cyrillic letters among Latin ones.
      {"header", {}, {}, 0xC9, &kLatin, "CP1251", "language driver 0xC9", "reads better in CP1252"},
      {"header without converter", {}, {}, 0x98, &kUtf8, "UTF-8", "detected: UTF-8", "no converter"},
      {"Mazovia read as 437", {}, {}, 0x69, &kLatin, "CP437", "language driver 0x69", "CP437"},
      {"header but UTF-8 text", {}, {}, 0x03, &kUtf8, "CP1252", "language driver 0x03", "--encoding UTF-8"},
      {"id naming nothing", {}, {}, 0xF0, &kUtf8, "UTF-8", "detected: UTF-8", ""},
      {"UTF-8 text", {}, {}, 0x00, &kUtf8, "UTF-8", "detected: UTF-8", ""},
      {"Latin text", {}, {}, 0x00, &kLatin, "CP1252", "detected by ICU: ISO-8859-1", ""},
      {"Russian DOS text", {}, {}, 0x00, &kCp866, "CP866", "detected: CP866", ""},
      {"Russian Windows text", {}, {}, 0x00, &kCp1251, "CP1251", "detected by ICU: windows-1251", ""},
      {"Thai text", {}, {}, 0x00, &kThai, "CP874", "detected: CP874", ""},
      {"no text", {}, {}, 0x00, nullptr, "CP1252", "default", ""},
      {"empty .cpg", {}, "", 0x00, nullptr, "CP1252", "default", ".cpg"},
  };
  for (const Case &c : cases) {
    CodePageInputs in;
    in.option = c.option;
    in.cpg = c.cpg;
    in.languageDriver = c.ld;
    in.sample = c.sample;
    const CodePageChoice got = chooseCodePage(in);
    EXPECT_EQ(got.encoding, c.encoding) << c.what;
    EXPECT_EQ(got.reason, c.reason) << c.what;
    if (*c.note == '\0') EXPECT_EQ(got.note, "") << c.what;
    else EXPECT_NE(got.note.find(c.note), std::string::npos) << c.what << ": " << got.note;
    EXPECT_FALSE(needsTerminalSafe(got.note)) << c.what;
    EXPECT_EQ(Decoder::check(got.encoding), "") << c.what;
  }
}

TEST(CodePage, LevelSevenDriverNames) {
  CodePageInputs in;
  in.driverName = std::string_view("DB866RU0\0\0\0", 11);
  EXPECT_EQ(chooseCodePage(in).encoding, "CP866");
  EXPECT_EQ(chooseCodePage(in).reason, "language driver DB866RU0");
  struct Case {
    const char *name;
    std::optional<std::string> encoding;
  } cases[] = {{"DBWINUS0", "CP1252"}, {"DBWINWE0", "CP1252"}, {"DB437US0", "CP437"}, {"db850de0", "CP850"},
               {"DB0", {}},            {"DB999XX0", {}},        {"", {}}};
  for (const Case &c : cases) EXPECT_EQ(driverNameEncoding(c.name), c.encoding) << c.name;
}

// The values shapefile writers put in .cpg files, as other readers take them.
TEST(CodePage, CpgValues) {
  struct Case {
    std::string text;
    std::optional<std::string> encoding;
  } cases[] = {
      {"UTF-8", "UTF-8"},         {"utf8\r\n", "UTF-8"},       {"\xEF\xBB\xBFUTF-8\n", "UTF-8"}, {"65001", "UTF-8"},
      {"ISO-8859-1", "ISO-8859-1"}, {"88591", "ISO-8859-1"},  {"8859_1", "ISO-8859-1"},        {"8859-2", "ISO-8859-2"},
      {"ISO88591", "ISO-8859-1"}, {"885915", "ISO-8859-15"},  {"28592", "ISO-8859-2"},          {"1252", "CP1252"},
      {"ANSI 1252", "CP1252"},    {" 1250 ", "CP1250"},       {"Windows-1251", "CP1251"},       {"CP1251", "CP1251"},
      {"852", "CP852"},           {"OEM 866", "CP866"},       {"IBM437", "CP437"},              {"LDID/87", "CP1252"},
      {"LDID/38", "CP866"},       {"Big5", "Big5"},           {"KOI8-R", "KOI8-R"},             {"20866", "KOI8-R"},
      {"", {}},                   {"\r\n", {}},               {"12345", {}},                    {"LDID/0", {}},
      {"LDID/999", {}},           {"no such page", {}},       {"8859_99", {}},                  {"UTF-8\x1B[2J", {}},
      {"Qu\xE9" "bec", {}},
      // Names the C library would take for the locale's code page.
      {"\x7F", {}},               {"(", {}},                  {",", {}},                        {"//TRANSLIT", {}},
      {"UTF\x7F-8", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(cpgEncoding(c.text), c.encoding) << c.text;
}

TEST(CodePage, TextDecidesOnlyOnEvidence) {
  struct Case {
    const char *what;
    TextSample sample;
    const char *encoding;
  } cases[] = {
      {"ASCII only", sampleOf({"plain", "text"}), "CP1252"},
      {"UTF-8 cut by the field's width", sampleOf({"Lom\xC3\xA9", "abc\xE2\x82"}), "UTF-8"},
      {"overlong form is not UTF-8", sampleOf({"a\xC0\xAF" "b", "Lom\xC3\xA9"}), "CP1252"},
      {"UTF-8 with a Latin-1 cell", sampleOf({"Lom\xC3\xA9", "Qu\xE9" "bec"}), "CP1252"},
      // é inside Latin words reads as Щ in CP866 and a tone mark in CP874.
      {"Latin words are not Cyrillic or Thai", sampleOf({"Qu\xE9" "bec", "caf\xE9 cr\xE8me", "na\xEF" "ve"}), "CP1252"},
      {"one stray byte among digits", sampleOf({"1\x80" "106051", "2\x80" "1", "3\x80" "9"}), "CP1252"},
  };
  for (const Case &c : cases) EXPECT_EQ(detectEncoding(c.sample).encoding, c.encoding) << c.what;
  // A cut lead byte alone is no sign of UTF-8.
  EXPECT_NE(detectEncoding(sampleOf({"abc\xC3"})).encoding, "UTF-8");
}

// Text is taken for UTF-8 only when every cell is well-formed; a sequence
// cut at a cell's end passes only as a start that could be completed.
TEST(CodePage, Utf8OnlyWhenWellFormed) {
  struct Case {
    const char *cell;
    bool utf8;
  } cases[] = {
      {"\xF0\x9F\xA4\xA0", true},      // U+1F920
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last there is
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false}, // a 5-byte form
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x9F\xBF", false},         // overlong, three bytes
      {"\xC3\xA9\x80", false},         // a stray continuation byte
      {"ab\xF0\x9F\xA4", true},        // cut by the field's width
      {"ab\xE0\x80", false},           // cut, but no end makes it UTF-8
      {"ab\xED\xA0", false},           // cut surrogate
      {"ab\xF4\x90", false},           // cut, past U+10FFFF
      {"ab\xC0", false},               // a byte that starts nothing
  };
  for (const Case &c : cases)
    EXPECT_EQ(detectEncoding(sampleOf({"Lom\xC3\xA9", c.cell})).encoding == "UTF-8", c.utf8) << c.cell;
}

TEST(CodePage, SampleIsBounded) {
  TextSample s(10);
  EXPECT_TRUE(s.add("ascii only"));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.add("Lom\xE9   \0\0"));  // trailing padding trimmed
  EXPECT_EQ(s.cells().at(0), "Lom\xE9");
  EXPECT_FALSE(s.add("Qu\xE9" "bec"));
  EXPECT_TRUE(s.full());
  EXPECT_FALSE(s.add("Montr\xE9" "al"));
  EXPECT_EQ(s.cells().size(), 2u);
}

// The bytes are looked at eight at a time, then one by one.
TEST(CodePage, SampleTakesACellWithAHighByteAnywhere) {
  for (size_t at : {0u, 7u, 8u, 15u, 16u, 22u}) {
    std::string cell(23, 'a');
    cell[at] = '\xE9';
    TextSample s;
    EXPECT_TRUE(s.add(cell));
    EXPECT_EQ(s.cells().size(), 1u) << "at " << at;
  }
}

// A table of two character fields and a numeric one between them.
std::vector<uint8_t> smallTable(const std::vector<std::string> &rows) {
  std::vector<uint8_t> t(32, 0);
  const uint16_t headerLength = 32 + 3 * 32 + 1, recordLength = 1 + 6 + 3 + 6;
  t[0] = 0x03;
  t[4] = static_cast<uint8_t>(rows.size());
  t[8] = headerLength & 0xFF;
  t[9] = headerLength >> 8;
  t[10] = recordLength;
  const struct {
    const char *name;
    char type;
    uint8_t length;
  } fields[] = {{"A", 'C', 6}, {"N", 'N', 3}, {"B", 'C', 6}};
  for (const auto &f : fields) {
    uint8_t d[32] = {};
    std::memcpy(d, f.name, std::strlen(f.name));
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = f.length;
    t.insert(t.end(), d, d + 32);
  }
  t.push_back(0x0D);
  for (const std::string &r : rows) {
    t.push_back(' ');
    t.insert(t.end(), r.begin(), r.end());
  }
  t.push_back(0x1A);
  return t;
}

TEST(CodePage, ReadsCharacterCellsAndTheCpgBesideTheTable) {
  // The numeric field's bytes are not text: a byte >= 0x80 there is no evidence.
  const std::vector<uint8_t> table = smallTable({"Lom\xC3\xA9 \xFF\xFF\xFFQu\xC3\xA9" "b", "plain 12 abc   "});
  auto folder = vwhost::MemoryFolder::create();
  folder->add("roads.dbf", table);
  folder->add("ROADS.CPG", {'1', '2', '5', '2', '\r', '\n'});
  folder->add("big.dbf", table);
  folder->add("big.cpg", std::vector<uint8_t>(1000, 'x'));
  auto file = folder->open("roads.dbf");
  ASSERT_TRUE(file);
  auto id = vwhost::identify(**file);
  ASSERT_TRUE(id);
  ASSERT_TRUE(id->ok()) << id->problem;
  const TextSample s = sampleTable(**file, *id);
  ASSERT_EQ(s.cells().size(), 2u);
  EXPECT_EQ(s.cells()[0], "Lom\xC3\xA9");
  EXPECT_EQ(s.cells()[1], "Qu\xC3\xA9" "b");
  EXPECT_EQ(detectEncoding(s).encoding, "UTF-8");

  EXPECT_EQ(readCpg(**file, "roads.dbf"), "1252\r\n");  // any case, as memo files
  auto big = folder->open("big.dbf");
  ASSERT_TRUE(big);
  EXPECT_EQ(readCpg(**big, "big.dbf").value_or("").size(), 64u);
  EXPECT_EQ(readCpg(**file, "other.dbf"), std::nullopt);
  vwhost::MemoryBlock lone(table);
  EXPECT_EQ(readCpg(lone, "roads.dbf"), std::nullopt);
}

// UTF-8 text in a code page, with iconv; "" when it cannot say it all.
std::string encodeIn(const std::string &utf8, const char *encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 4, '\0');
  char *ip = const_cast<char *>(utf8.data()), *op = out.data();
  size_t il = utf8.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - ol);
  return out;
}

std::string decodeIn(const std::string &bytes, const std::string &encoding) {
  Decoder d(encoding);
  std::string out;
  d.decode(bytes, out);
  return out;
}

// A table of one character field of 24 bytes, a record for each cell.
std::vector<uint8_t> wordTable(const std::vector<std::string> &cells, uint8_t languageDriver = 0) {
  constexpr uint8_t kWidth = 24;
  std::vector<uint8_t> t(32, 0);
  const uint16_t headerLength = 32 + 32 + 1;
  t[0] = 0x03;
  t[4] = static_cast<uint8_t>(cells.size());
  t[8] = headerLength & 0xFF;
  t[9] = headerLength >> 8;
  t[10] = 1 + kWidth;
  t[29] = languageDriver;
  uint8_t d[32] = {'W'};
  d[11] = 'C';
  d[16] = kWidth;
  t.insert(t.end(), d, d + 32);
  t.push_back(0x0D);
  for (const std::string &c : cells) {
    t.push_back(' ');
    std::string cell = c.substr(0, kWidth);
    cell.resize(kWidth, ' ');
    t.insert(t.end(), cell.begin(), cell.end());
  }
  t.push_back(0x1A);
  return t;
}

// The choice for a table made in memory, with a .cpg beside it when given.
CodePageChoice choiceFor(const std::vector<uint8_t> &table, std::optional<std::string> cpg = {}) {
  auto folder = vwhost::MemoryFolder::create();
  folder->add("t.dbf", table);
  if (cpg) folder->add("t.cpg", std::vector<uint8_t>(cpg->begin(), cpg->end()));
  auto file = folder->open("t.dbf");
  EXPECT_TRUE(file);
  if (!file) return {};
  auto id = vwhost::identify(**file);
  EXPECT_TRUE(id && id->ok());
  if (!id) return {};
  const TextSample sample = sampleTable(**file, *id);
  CodePageInputs in;
  in.cpg = readCpg(**file, "t.dbf");
  in.languageDriver = id->languageDriver;
  in.sample = &sample;
  return chooseCodePage(in);
}

struct Words {
  const char *encoding;
  std::vector<std::string> utf8;
};
// Place names as tables in each DOS code page hold them.
const Words kDosWords[] = {
    {"CP437", {"Müller", "Größe", "Straße", "Köln", "Düsseldorf", "Bücherei", "Zürich"}},
    {"CP850", {"Córdoba", "Brasília", "Montréal", "São Paulo", "España", "Açores", "Île-de-France", "A Coruña",
               "Logroño"}},
    {"CP852", {"Střítež nad Ludinou", "Žďár nad Sázavou", "Łódź", "Kraków", "Gdańsk", "Poznań", "Brno-Líšeň"}},
    {"CP857", {"İstanbul", "Eskişehir", "Muğla", "Şanlıurfa", "Gümüşhane", "Çanakkale"}},
    {"CP865", {"Tromsø", "Bodø", "Ålesund", "Færøyane", "Sørøya", "Hønefoss"}},
    {"CP866", {"Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург", "Нижний Новгород"}},
};

// Tables that name no code page: the text says which DOS page it is in.
// Pages that read the words alike (German in 437 and 850) are the same
// answer, so what is checked is that the words come back.
TEST(CodePage, DosTextIsReadInItsPage) {
  for (const Words &w : kDosWords) {
    std::vector<std::string> cells;
    std::string expected;
    for (const std::string &word : w.utf8) {
      cells.push_back(encodeIn(word, w.encoding));
      ASSERT_FALSE(cells.back().empty()) << word << " in " << w.encoding;
      expected += word + "\n";
    }
    const CodePageChoice got = choiceFor(wordTable(cells));
    std::string decoded;
    for (const std::string &c : cells) decoded += decodeIn(c, got.encoding) + "\n";
    EXPECT_EQ(decoded, expected) << w.encoding << " read as " << got.encoding;
    EXPECT_EQ(got.reason, "detected: " + got.encoding) << w.encoding;
    EXPECT_EQ(got.note, "") << w.encoding;
    // And the same words in the script's Windows page stay in a Windows page.
    // (Russian and Turkish words this few are left to ICU's models, which
    // may not answer: they are not the DOS pages' business.)
    const char *windowsPage = w.encoding == std::string("CP852")   ? "CP1250"
                              : w.encoding == std::string("CP866") ? nullptr
                              : w.encoding == std::string("CP857") ? nullptr
                                                                   : "CP1252";
    if (windowsPage == nullptr) continue;
    std::vector<std::string> windows;
    std::string words;
    for (const std::string &word : w.utf8)
      if (std::string b = encodeIn(word, windowsPage); !b.empty()) {
        windows.push_back(b);
        words += word + "\n";
      }
    const CodePageChoice win = choiceFor(wordTable(windows));
    std::string back;
    for (const std::string &c : windows) back += decodeIn(c, win.encoding) + "\n";
    EXPECT_EQ(back, words) << w.encoding << " words in " << windowsPage << " read as " << win.encoding;
    EXPECT_FALSE(win.reason.starts_with("detected: ")) << w.encoding << " words in " << windowsPage << ": " << win.reason;
  }
}

// The scores behind the choice: the winner, its lead and the runner-up.
TEST(CodePage, ScoresRankTheCandidates) {
  std::vector<std::string> cells;
  for (const char *word : {"Córdoba", "Brasília", "Montréal"}) cells.push_back(encodeIn(word, "CP850"));
  TextSample s;
  for (const std::string &c : cells) s.add(c);
  const TextScores scores = scoreText(s);
  ASSERT_GE(scores.pages.size(), 2u);
  EXPECT_EQ(scores.characters, 3u);
  EXPECT_EQ(scores.pages[0].score, 1.0);
  // 437, 850, 852 and 865 all read ó, í and é there: one reading.
  const auto &alike = scores.pages[0].alike;
  EXPECT_EQ(scores.pages[0].encoding, "CP437");
  EXPECT_NE(std::find(alike.begin(), alike.end(), "CP850"), alike.end());
  // CP1252 has C¢rdoba, Bras¡lia, Montr‚al: signs inside words.
  const auto windows = std::find_if(scores.pages.begin(), scores.pages.end(),
                                    [](const PageScore &p) { return p.encoding == "CP1252"; });
  ASSERT_NE(windows, scores.pages.end());
  EXPECT_EQ(windows->score, -1.0);
  EXPECT_GE(scores.margin(), kThinMargin);
  EXPECT_TRUE(scoreText(TextSample()).pages.empty());
}

// A guess the text hardly decides gives a note naming the runner-up.
TEST(CodePage, ThinGuessIsNoted) {
  struct Case {
    const char *what;
    std::vector<std::string> cells;
    const char *encoding;
    const char *note;  // some of its words, or "" for none
  } cases[] = {
      {"clear", {encodeIn("Müller", "CP437")}, "CP437", ""},
      // São and Øresund are SĂo and Łresund in CP852: letters in words too.
      {"thin", {encodeIn("São Paulo", "CP850"), encodeIn("Øresund", "CP850")}, "CP850", "--encoding CP852"},
      {"no letters", {"1\x80" "106051", "2\x80" "1"}, "CP1252", ""},
  };
  for (const Case &c : cases) {
    const CodePageChoice got = choiceFor(wordTable(c.cells));
    EXPECT_EQ(got.encoding, c.encoding) << c.what << ": " << got.reason;
    if (*c.note == '\0') EXPECT_EQ(got.note, "") << c.what;
    else EXPECT_NE(got.note.find(c.note), std::string::npos) << c.what << ": " << got.note;
  }
}

// A page the .cpg or the header names is kept; when its text reads clearly
// better in another, the note names that one.
TEST(CodePage, ContradictedSourcesAreNoted) {
  const std::vector<std::string> czech = {"Střítež nad Ludinou", "Žďár nad Sázavou", "Brno-Líšeň", "Plzeň", "Třebíč"};
  const auto in = [&](const char *encoding) {
    std::vector<std::string> cells;
    for (const std::string &w : czech) cells.push_back(encodeIn(w, encoding));
    return cells;
  };
  struct Case {
    const char *what;
    std::vector<std::string> cells;
    uint8_t ld;
    std::optional<std::string> cpg;
    const char *encoding, *reason;
    const char *note;  // some of its words, or "" for none
  } cases[] = {
      {".cpg 852, text 1250", in("CP1250"), 0, "852", "CP852", ".cpg file", "--encoding CP1250"},
      {".cpg 1250, text 1250", in("CP1250"), 0, "1250", "CP1250", ".cpg file", ""},
      {".cpg 852, text 852", in("CP852"), 0, "852\r\n", "CP852", ".cpg file", ""},
      {"header 852, text 1250", in("CP1250"), 0x64, {}, "CP852", "language driver 0x64", "--encoding CP1250"},
      {"header 1250, text 852", in("CP852"), 0xC8, {}, "CP1250", "language driver 0xC8", "--encoding CP852"},
      {"header 1250, text 1250", in("CP1250"), 0xC8, {}, "CP1250", "language driver 0xC8", ""},
      {"header 866, text 866", {encodeIn("Москва", "CP866")}, 0x26, {}, "CP866", "language driver 0x26", ""},
  };
  for (const Case &c : cases) {
    const CodePageChoice got = choiceFor(wordTable(c.cells, c.ld), c.cpg);
    EXPECT_EQ(got.encoding, c.encoding) << c.what;
    EXPECT_EQ(got.reason, c.reason) << c.what;
    if (*c.note == '\0') EXPECT_EQ(got.note, "") << c.what;
    else EXPECT_NE(got.note.find(c.note), std::string::npos) << c.what << ": " << got.note;
  }
}

// ASCII bytes are ASCII in any code page a table is written in: a .cpg
// naming UTF-16 or EBCDIC is passed over, though --encoding may name them.
TEST(CodePage, SourcesNameOnlyAsciiCompatiblePages) {
  for (const char *name : {"UTF-16", "UTF-16LE", "UCS-2", "UTF-32", "CP037", "IBM037", "IBM500", "EBCDIC-US", "UTF-7"}) {
    EXPECT_EQ(cpgEncoding(name), std::nullopt) << name;
    CodePageInputs in;
    in.cpg = std::string(name);
    in.languageDriver = 0x57;
    const CodePageChoice got = chooseCodePage(in);
    EXPECT_EQ(got.encoding, "CP1252") << name;
    EXPECT_EQ(got.reason, "language driver 0x57") << name;
    EXPECT_NE(got.note.find("names no code page"), std::string::npos) << name << ": " << got.note;
  }
  EXPECT_EQ(cpgEncoding("Shift_JIS"), "CP932");  // whose 0x5C is a backslash
  CodePageInputs in;
  in.option = "UTF-16LE";
  in.cpg = "UTF-8";
  EXPECT_EQ(chooseCodePage(in).encoding, "UTF-16LE");
  EXPECT_EQ(chooseCodePage(in).reason, "--encoding");
}

// Real tables, read in place: the code page each gets and why.  Tables
// whose text is all ASCII, or whose header names a code page, are left out
// unless they show something of their own.
TEST(CodePage, CorpusTables) {
  const std::filesystem::path corpus = VS_DBS_CORPUS;
  if (!std::filesystem::exists(corpus / "MANIFEST.md")) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char *table;
    const char *encoding, *reason;
  } cases[] = {
      {"pyshp/latin1.dbf", "CP1252", "detected by ICU: ISO-8859-1"},                 // Ñandú
      {"ruby-dbf/dbase_03_cyrillic.dbf", "UTF-8", "detected: UTF-8"},                // id 0xF0 names nothing
      {"javadbf/060.dbf", "CP866", "detected: CP866"},                               // Местные звонки
      {"javadbf/a3.dbf", "CP866", "detected: CP866"},                                // МОСКАЛЕНКО
      {"php-xbase/cbrf_122019N1.dbf", "CP866", "detected: CP866"},                   // АО ЮниКредит Банк
      {"dbfdatareader/INNAKLKVT20180904.dbf", "CP1251", "detected by ICU: windows-1251"},
      {"dbffile-js/WSPMST.DBF", "CP874", "detected: CP874"},                         // รองเท้า
      {"shapelib/mpatch3.dbf", "CP1252", "language driver 0x57"},                    // Föryngringsskog
      {"javadbf/gbk.dbf", "CP936", "language driver 0x7A"},
      {"ruby-dbf/cp1251.dbf", "CP1251", "language driver 0xC9"},
      {"ruby-dbf/mazovia.dbf", "CP437", "language driver 0x69"},
      {"harbour/test.dbf", "CP1252", "default"},                                     // ASCII only
      {"ruby-dbf/dbase_f5.dbf", "CP437", "detected: CP437"},                         // catòlic, vélez (850 alike)
      {"dbase-rs/cp850.dbf", "CP1252", "language driver 0x03"},                      // Äöü§ in 850: a note
      // A Persian DOS page: no candidate reads it well, so the default stays.
      {"dbfdatareader/MS__KHDM.DBF", "CP1252", "default"},
      {"dbffile-js/dbase_not_latin1.dbf", "CP1252", "detected by ICU: ISO-8859-1"},  // none reads it well
  };
  for (const Case &c : cases) {
    auto file = vwhost::FileBlock::open((corpus / c.table).string());
    ASSERT_TRUE(file) << file.error();
    auto id = vwhost::identify(**file);
    ASSERT_TRUE(id) << c.table;
    const TextSample sample = sampleTable(**file, *id);
    CodePageInputs in;
    in.languageDriver = id->languageDriver;
    in.sample = &sample;
    in.cpg = readCpg(**file, std::filesystem::path(c.table).filename().string());
    const CodePageChoice got = chooseCodePage(in);
    EXPECT_EQ(got.encoding, c.encoding) << c.table;
    EXPECT_EQ(got.reason, c.reason) << c.table;
  }
}

// Every table of the corpus, read as dbfview reads it: a note only where
// the text contradicts what the table names (or a guess is thin).  The
// outcome of each is printed, for a reader weighing the rule.
TEST(CodePage, EveryCorpusTableNotesOnlyWhatItShould) {
  const std::filesystem::path corpus = VS_DBS_CORPUS;
  if (!std::filesystem::exists(corpus / "MANIFEST.md")) GTEST_SKIP() << "no corpus at " << corpus;
  // The notes that are right, by some of the words of each.
  const std::map<std::string, std::string> noted = {
      {"dbase-rs/cp850.dbf", "reads better in CP850"},     // header 0x03, text Äöü§ in CP850
      {"php-xbase/socios.dbf", "--encoding UTF-8"},        // header 0x03, text UTF-8
      {"ruby-dbf/mazovia.dbf", "read as CP437"},           // no converter for Mazovia
  };
  std::vector<std::filesystem::path> tables;
  for (const auto &e : std::filesystem::recursive_directory_iterator(corpus)) {
    std::string ext = e.path().extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && ext == ".dbf") tables.push_back(e.path());
  }
  std::sort(tables.begin(), tables.end());
  size_t scored = 0;
  for (const std::filesystem::path &path : tables) {
    const std::string name = std::filesystem::relative(path, corpus).generic_string();
    auto file = vwhost::FileBlock::open(path.string());
    ASSERT_TRUE(file) << file.error();
    auto id = vwhost::identify(**file);
    if (!id) continue;
    const TextSample sample = sampleTable(**file, *id);
    CodePageInputs in;
    in.languageDriver = id->languageDriver;
    in.sample = &sample;
    in.cpg = readCpg(**file, path.filename().string());
    std::string driverName;
    if ((id->version & 0x07) == 0x04)
      if (auto bytes = (*file)->readAt(32, 32); bytes) driverName.assign(bytes->begin(), bytes->end());
    in.driverName = driverName;
    const CodePageChoice got = chooseCodePage(in);
    const TextScores scores = scoreText(sample, got.encoding);
    std::string outcome = name + ": " + got.encoding + ", " + got.reason;
    if (!scores.pages.empty()) {
      ++scored;
      char margin[64];
      std::snprintf(margin, sizeof margin, "; reads best in %s (%.2f), %.2f ahead of %s", scores.pages[0].encoding.c_str(),
                    scores.pages[0].score, scores.margin(),
                    scores.pages.size() > 1 ? scores.pages[1].encoding.c_str() : "none");
      outcome += margin;
    }
    if (!got.note.empty()) outcome += "; note: " + got.note;
    std::printf("%s\n", outcome.c_str());
    const auto expected = noted.find(name);
    if (expected == noted.end()) EXPECT_EQ(got.note, "") << name;
    else EXPECT_NE(got.note.find(expected->second), std::string::npos) << name << ": " << got.note;
  }
  EXPECT_GT(scored, 0u);
}

}  // namespace
}  // namespace vwhost
