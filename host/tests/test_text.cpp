// Decoding to UTF-8, terminal widths and JSON numbers: the pieces of the
// formats that are easy to get subtly wrong.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <iconv.h>

#include <unicode/utf8.h>

#include "cell.h"
#include "text.h"

namespace vwhost {
namespace {

// Whether s is well-formed UTF-8, by ICU's reading of it.
bool isValidUtf8ForTest(std::string_view s) {
  const auto *p = reinterpret_cast<const uint8_t *>(s.data());
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

TEST(Decoder, DecodesAndMarksEveryByteThatDoesNotDecode) {
  struct Case {
    const char *encoding;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"CP1252", "Jos\xE9 \x80", "Jos\xC3\xA9 \xE2\x82\xAC"},
      {"CP1252", "a\x81" "b\x8D", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},          // undefined in 1252
      {"CP437", "\x82t\xE9", "\xC3\xA9t\xCE\x98"},                           // é, Θ
      {"CP866", "\x8C\xAE", "\xD0\x9C\xD0\xBE"},                             // Мо
      {"CP936", "\xD6\xD0", "\xE4\xB8\xAD"},                                 // 中
      {"CP936", "ab\xD6", "ab\xEF\xBF\xBD"},                                 // a lead byte with no trail
      {"CP936", "\xD6\xD0\xFF\xFF", "\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD"}, // two bad bytes, two marks
      {"UTF-8", "ok \xC3\xA9 \xC3", "ok \xC3\xA9 \xEF\xBF\xBD"},
      {"CP1252", "", ""},
  };
  for (const Case &c : cases) {
    Decoder d(c.encoding);
    std::string out = "stale";
    d.decode(c.bytes, out);
    EXPECT_EQ(out, c.utf8) << c.encoding << " " << c.bytes;
  }
}

// UTF-8 is checked, not copied, by whatever name it goes: every byte that
// does not begin a well-formed sequence is one U+FFFD, whatever iconv would
// let through.
TEST(Decoder, Utf8IsAlwaysValid) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"plain", "plain"},
      {"J\xC3\xA9r\xC3\xB4me \xE4\xB8\xAD \xF0\x9F\x98\x80", "J\xC3\xA9r\xC3\xB4me \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                      // U+10FFFF, the last there is
      {"x\xF4\x90\x80\x80y", "x" + r + r + r + r + "y"},               // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},                    // a 5-byte form
      {"\xFC\x84\x80\x80\x80\x80", r + r + r + r + r + r},             // a 6-byte form
      {"\xC0\x80", r + r},                                        // overlong NUL
      {"\xE0\x80\xAF", r + r + r},                                // overlong '/'
      {"\xED\xA0\x80", r + r + r},                                // a surrogate
      {"\xED\xBF\xBF\xEE\x80\x80", r + r + r + "\xEE\x80\x80"},     // the last surrogate, then U+E000
      {"a\x80\xBF" "b", "a" + r + r + "b"},                        // stray continuation bytes
      {"\xE2\x82" "a", r + r + "a"},                               // cut before its end
      {"\xFE\xFF", r + r},
  };
  for (const char *name : {"UTF-8", "utf8", "UTF8"}) {
    Decoder d(name);
    for (const Case &c : cases) {
      std::string out = "stale";
      d.decode(c.bytes, out);
      EXPECT_EQ(out, c.utf8) << name << " " << c.bytes;
    }
  }
}

// What iconv gives from the code pages that do not go through a table is
// checked as well: whatever their readers let through, no ill-formed
// UTF-8 comes out.
TEST(Decoder, OutputOfIconvIsValidUtf8) {
  struct Case {
    const char *encoding;
    std::string bytes;
  } cases[] = {
      {"UCS-4BE", std::string("\x00\x11\x00\x00\x00\x00\x00\x41", 8)},   // past U+10FFFF, then A
      {"UCS-4LE", std::string("\x00\xD8\x00\x00\x41\x00\x00\x00", 8)},   // a surrogate, then A
      {"UTF-16LE", std::string("\x00\xD8\x41\x00", 4)},                 // a lone high surrogate
      {"CP936", "\xD6\xD0\xFF"},
  };
  for (const Case &c : cases) {
    Decoder d(c.encoding);
    std::string out;
    d.decode(c.bytes, out);
    EXPECT_TRUE(isValidUtf8ForTest(out)) << c.encoding;
  }
}

// Single-byte code pages decode through a table made once; it must give
// what iconv gives for every byte in every context, and the code pages
// that are not single-byte (or that combine characters) must not use it.
TEST(Decoder, SingleByteTableAgreesWithIconv) {
  std::string all;
  for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
  all += "a\xE9\xE9z";
  struct Case {
    const char *encoding;
    bool singleByte;
  } cases[] = {{"CP1252", true}, {"CP437", true}, {"CP866", true},     {"ISO-8859-2", true},
               {"CP874", true},  {"KOI8-R", true}, {"UTF-8", false},    {"CP936", false},
               {"CP1258", false}, {"SHIFT_JIS", false}, {"ISO-2022-JP", false},
               // These hold a letter back to combine it with a mark that follows.
               {"CP1255", false}, {"TCVN5712-1", false}};
  for (const Case &c : cases) {
    Decoder d(c.encoding);
    EXPECT_EQ(d.singleByte(), c.singleByte) << c.encoding;
    if (!d.singleByte()) continue;
    std::string got;
    d.decode(all, got);
    // iconv, byte by byte from a fresh state, as the reference.
    iconv_t cd = iconv_open("UTF-8", c.encoding);
    std::string want;
    for (char byte : all) {
      char out[16], *op = out, *ip = &byte;
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) want += "\xEF\xBF\xBD";
      else want.append(out, static_cast<size_t>(op - out));
    }
    iconv_close(cd);
    EXPECT_EQ(got, want) << c.encoding;
  }
}

// Every name `iconv -l` lists: the table a Decoder builds is the one that
// converting each byte alone from a fresh state gives, it is built for the
// same code pages, and asking whether a name is ASCII-compatible without a
// Decoder answers as a Decoder does.
TEST(Decoder, TablesOfEveryCodePageTheLibraryKnows) {
  FILE *list = popen("iconv -l 2>/dev/null", "r");
  if (list == nullptr) GTEST_SKIP() << "iconv -l cannot be run";
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, list)) > 0;) text.append(buf, n);
  pclose(list);
  std::vector<std::string> names;
  std::string name;
  for (char c : text + ",") {
    if (c == ',' || c == '\n' || c == ' ') {
      while (!name.empty() && name.back() == '/') name.pop_back();
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (names.size() < 100) GTEST_SKIP() << "iconv -l lists " << names.size() << " names";
  // Asked in one order here and of the Decoders in the other, so that
  // neither answer is the one remembered from the other.
  std::vector<bool> compatible;
  for (const std::string &e : names) compatible.push_back(Decoder::knownAsciiCompatible(e));
  size_t singleByte = 0;
  for (size_t k = names.size(); k-- > 0;) {
    const std::string &e = names[k];
    iconv_t cd = iconv_open("UTF-8", e.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      EXPECT_FALSE(compatible[k]) << e;
      continue;
    }
    Decoder d(e);
    EXPECT_EQ(compatible[k], d.asciiCompatible()) << e;
    // A second Decoder of the same page, made from what the first found.
    Decoder again(e);
    EXPECT_EQ(again.asciiCompatible(), d.asciiCompatible()) << e;
    EXPECT_EQ(again.singleByte(), d.singleByte()) << e;
    EXPECT_EQ(again.byteTable() != nullptr, d.byteTable() != nullptr) << e;
    // The reference: the ASCII bytes themselves, and each byte from 0x80
    // up, after a reset, one character of 1 to 7 bytes or none at all.
    std::string want[256];
    bool single = d.asciiCompatible();
    for (int b = 0; b < 0x80; ++b) want[b] = std::string(1, static_cast<char>(b));
    for (int b = 0x80; b < 256 && single; ++b) {
      char in = static_cast<char>(b), out[16], *ip = &in, *op = out;
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const size_t rc = iconv(cd, &ip, &il, &op, &ol);
      const auto n = static_cast<size_t>(op - out);
      if (rc == static_cast<size_t>(-1) && errno == EILSEQ) want[b] = "\xEF\xBF\xBD";
      else if (rc == static_cast<size_t>(-1) || n == 0 || n > 7) single = false;
      else want[b].assign(out, n);
    }
    iconv_close(cd);
    EXPECT_EQ(d.singleByte(), single) << e;
    if (!single || !d.singleByte()) continue;
    ++singleByte;
    std::string got, gotAgain;
    for (int b = 0; b < 256; ++b) {
      d.decode(std::string(1, static_cast<char>(b)), got);
      again.decode(std::string(1, static_cast<char>(b)), gotAgain);
      EXPECT_EQ(got, want[b]) << e << " byte " << b;
      EXPECT_EQ(gotAgain, want[b]) << e << " byte " << b;
    }
  }
  EXPECT_GT(singleByte, 50u);
}

TEST(Decoder, ChecksEncodingNames) {
  EXPECT_EQ(Decoder::check("CP850"), "");
  EXPECT_NE(Decoder::check("no-such-code-page").find("unknown encoding"), std::string::npos);
  // iconv would read "" as the locale's code page.
  EXPECT_NE(Decoder::check(""), "");
}

// ASCII text skips the decoder only where that gives what the decoder
// would: never for code pages whose 7-bit bytes are other characters,
// halves of a unit, or switches of a state.
TEST(Decoder, AsciiCompatibleOnlyWhereEveryAsciiRunIsItself) {
  struct Case {
    const char *encoding;
    bool compatible;
    std::string ascii;  // 7-bit bytes, and what they decode to
    std::string utf8;
  } cases[] = {
      {"CP1252", true, "plain", "plain"},
      {"UTF-8", true, "plain", "plain"},
      {"CP437", true, "a\x1B[2J", "a\x1B[2J"},
      {"CP936", true, "~{", "~{"},
      {"ISO-2022-JP", false, "\x1B$B0!\x1B(B", "\xE4\xBA\x9C"},         // 亜
      {"ISO-2022-JP-2", false, "\x1B$B0!\x1B(B", "\xE4\xBA\x9C"},
      {"ISO-2022-JP-3", false, "\x1B$B0!\x1B(B", "\xE4\xBA\x9C"},
      {"CSISO2022JP", false, "\x1B$B0!\x1B(B", "\xE4\xBA\x9C"},          // an alias, same converter
      {"ISO-2022-KR", false, "\x1B$)C\x0E!!\x0F", "\xE3\x80\x80"},     // ideographic space
      {"ISO-2022-CN", false, "\x1B$)A\x0E!!\x0F", "\xE3\x80\x80"},
      {"UTF-7", false, "+AGE-", "a"},
      {"UTF-16LE", false, "A", "\xEF\xBF\xBD"},                           // half a unit
      {"UTF-32BE", false, std::string("\0\0\0A", 4), "A"},
      {"EBCDIC-US", false, "\xC1", "A"},                                   // not ASCII at all
      {"SHIFT_JIS", false, "\\", "\xC2\xA5"},                              // yen sign
  };
  for (const Case &c : cases) {
    Decoder d(c.encoding);
    EXPECT_EQ(d.asciiCompatible(), c.compatible) << c.encoding;
    std::string out;
    d.decode(c.ascii, out);
    EXPECT_EQ(out, c.utf8) << c.encoding;
  }
}

TEST(Text, TerminalSafeShowsControlsAsText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9 \xE4\xB8\xAD", "plain \xC3\xA9 \xE4\xB8\xAD"},
      {"", ""},
      {"\x1B[2J", "\xE2\x90\x9B[2J"},                      // ␛[2J
      {std::string("a\0b", 3), "a\xE2\x90\x80" "b"},          // ␀
      {"\t\r\n", "\xE2\x90\x89\xE2\x90\x8D\xE2\x90\x8A"},      // ␉␍␊
      {"\x1F\x7F", "\xE2\x90\x9F\xE2\x90\xA1"},                // ␟␡
      {"x\xC2\x9B" "1m", "x\\u009B1m"},                    // C1 CSI
      {"\xC2\x85\xC2\xA0", "\\u0085\xC2\xA0"},               // NEL, but not no-break space
      {"\x9B" "1m", "\xEF\xBF\xBD" "1m"},                  // a raw C1 byte is not UTF-8
      {"\xC3", "\xEF\xBF\xBD"},                            // cut sequence
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong: each byte marked
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // an emoji stays
      {"\xC2\x80\xC2\x9F", "\\u0080\\u009F"},                 // the ends of the C1 range
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xF8\x88\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // 5-byte form
      {"\xF0\x9F\x98" "a", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // cut before the end
      // Controls that reorder or hide the text after them.
      {"abc\xE2\x80\xAE" "fdp.exe", "abc\\u202Efdp.exe"},         // RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},  // embeddings, pop
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},  // isolates
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061C\\u200E\\u200F"},   // ARABIC LETTER MARK, LRM, RLM
      {"\xF3\xA0\x80\x81\xF3\xA0\x81\x81\xF3\xA0\x81\xBF", "\\U000E0001\\U000E0041\\U000E007F"},  // tags
      {"\xF3\xA0\x80\x80", "\\U000E0000"},                         // the first of their block
      // Their neighbours are text.
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"\xE2\x80\x8D\xEF\xB8\x8F\xF3\xA0\x82\x80", "\xE2\x80\x8D\xEF\xB8\x8F\xF3\xA0\x82\x80"},  // ZWJ, VS16, U+E0080
      {"\xD8\x9B\xD8\x9D", "\xD8\x9B\xD8\x9D"},                       // U+061B, U+061D
  };
  for (const Case &c : cases) {
    EXPECT_EQ(terminalSafe(c.in), c.out) << c.in;
    EXPECT_EQ(needsTerminalSafe(c.in), c.in != c.out) << c.in;
    std::string appended = "keep:";
    appendTerminalSafe(c.in, appended);
    EXPECT_EQ(appended, "keep:" + c.out);
  }
  // Each control picture takes one column, as the byte it stands for would.
  EXPECT_EQ(displayWidth(terminalSafe("\x1B\x7F")), 2u);
  // An escape is ASCII, a column a byte, so a table's columns stay aligned.
  EXPECT_EQ(displayWidth(terminalSafe("a\xE2\x80\xAE" "b")), 8u);
  EXPECT_EQ(displayWidth(terminalSafe("\xF3\xA0\x81\x81")), 10u);
}

TEST(LanguageDriver, NamesWellKnownCodePages) {
  EXPECT_EQ(languageDriver(0x00), nullptr);
  EXPECT_STREQ(languageDriver(0x03)->iconvName, "CP1252");
  EXPECT_STREQ(languageDriver(0x57)->iconvName, "CP1252");
  EXPECT_STREQ(languageDriver(0x26)->iconvName, "CP866");
  EXPECT_STREQ(languageDriver(0xC9)->iconvName, "CP1251");
  EXPECT_STREQ(languageDriver(0x4D)->iconvName, "CP936");
  EXPECT_EQ(languageDriver(0x69)->iconvName, nullptr) << "Mazovia has no iconv name";
  // Every name in the table is one the C library knows.
  for (int id = 0; id < 256; ++id)
    if (const LanguageDriver *d = languageDriver(static_cast<uint8_t>(id)); d != nullptr && d->iconvName != nullptr) {
      EXPECT_EQ(Decoder::check(d->iconvName), "") << std::hex << id;
    }
}

TEST(Text, DisplayWidths) {
  EXPECT_EQ(displayWidth("abc"), 3u);
  EXPECT_EQ(displayWidth("Jos\xC3\xA9"), 4u);
  EXPECT_EQ(displayWidth("e\xCC\x81"), 1u);             // e + combining acute
  EXPECT_EQ(displayWidth("\xE4\xB8\xAD\xE6\x96\x87"), 4u);  // 中文
  size_t w = 0;
  EXPECT_EQ(prefixForWidth("\xE4\xB8\xAD\xE6\x96\x87", 3, &w), 3u);
  EXPECT_EQ(w, 2u);
}

// Columns as a terminal gives them: whole text is displayWidth, and the
// prefix that fits must take the character only when its columns are free.
TEST(Text, CodePointWidths) {
  struct Case {
    const char *utf8;
    size_t columns;
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9", 1},              // é
      {"\xC2\x85", 1},              // a C1 control, before it is made visible
      {"\xE4\xB8\xAD", 2},          // 中
      {"\xEA\xB0\x80", 2},          // 가, a Hangul syllable
      {"\xF0\xA0\x80\x80", 2},      // U+20000, CJK beyond the BMP
      {"\xEF\xBC\xA1", 2},          // full-width A
      {"\xF0\x9F\xA4\xA0", 2},      // U+1F920, a wide emoji
      {"\xCC\x81", 0},              // combining acute
      {"\xE0\xA5\x81", 0},          // U+0941 DEVANAGARI VOWEL SIGN U
      {"\xE2\x83\x9D", 0},          // combining enclosing circle
      {"\xE2\x80\x8D", 0},          // zero-width joiner
      {"\xEF\xBB\xBF", 0},          // byte order mark
      {"\xE1\x85\xA1\xE1\x86\xA8", 0},  // Hangul vowel and final consonant
      {"\xC2\xAD", 1},              // soft hyphen: a format character terminals draw
      {"\xD8\x80", 1},              // U+0600 ARABIC NUMBER SIGN, likewise
      {"\xEF\xB8\x8F", 0},          // U+FE0F, the variation selector for emoji
      {"\xEF\xB8\x8E", 0},          // U+FE0E, for text
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 1},  // a heart, then VS16: the heart's width
      {"\xF0\x9F\x98\x80", 2},      // U+1F600, before U+1F64F
      {"\xF0\x9F\x9A\x80", 2},      // U+1F680 ROCKET, after it
      {"\xF0\x9F\xA7\x80", 2},      // U+1F9C0 CHEESE WEDGE
      {"\xF0\x9F\xA9\xB7", 2},      // U+1FA77 PINK HEART
      {"\xF0\x9F\x8F\xBD", 2},      // U+1F3FD, a skin tone alone
      {"\xF0\x9F\x87\xAE", 1},      // U+1F1EE, a regional indicator: a pair is a flag
  };
  for (const Case &c : cases) {
    const std::string_view text = c.utf8;
    EXPECT_EQ(displayWidth(text), c.columns) << text;
    size_t w = 99;
    EXPECT_EQ(prefixForWidth(text, c.columns, &w), text.size()) << text;
    EXPECT_EQ(w, c.columns) << text;
    if (c.columns > 0) {
      EXPECT_EQ(prefixForWidth(text, c.columns - 1, &w), 0u) << text;
    }
  }
  // A leading consonant and the jamo after it: one syllable, two columns.
  EXPECT_EQ(displayWidth("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"), 2u);
}

TEST(Cell, NumbersNormalised) {
  struct Case {
    const char *text;
    const char *number;  // nullptr: not a number
  } cases[] = {
      {"42", "42"},        {"12.50", "12.50"}, {"-3", "-3"},      {"+7", "7"},       {"007", "7"},
      {"0.5", "0.5"},      {".5", "0.5"},      {"-.5", "-0.5"},   {"5.", "5"},       {"1e5", "1e5"},
      {"1.5E-3", "1.5e-3"}, {"  8 ", "8"},     {"-", nullptr},    {".", nullptr},    {"1.2.3", nullptr},
      {"*****", nullptr},  {"1,5", nullptr},   {"12 3", nullptr}, {"1e", nullptr},   {"", nullptr},
  };
  std::string out;
  for (const Case &c : cases) {
    const bool number = normalizeNumber(c.text, out);
    EXPECT_EQ(number, c.number != nullptr) << c.text;
    if (number && c.number != nullptr) {
      EXPECT_EQ(out, c.number) << c.text;
    }
    // The canonical form is the one normalizeNumber() gives without an exponent.
    const std::string_view t(c.text);
    EXPECT_EQ(isCanonicalNumber(t.data(), t.size()), number && out == t && t.find('e') == t.npos) << c.text;
  }
}

}  // namespace
}  // namespace vwhost
