// Decoding to UTF-8, terminal widths and JSON numbers: the pieces of the
// formats that are easy to get subtly wrong.
#include <gtest/gtest.h>

#include "output.h"
#include "text.h"

namespace dbfview {
namespace {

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

TEST(Decoder, ChecksEncodingNames) {
  EXPECT_EQ(Decoder::check("CP850"), "");
  EXPECT_NE(Decoder::check("no-such-code-page").find("unknown encoding"), std::string::npos);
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

TEST(Json, NumbersFromNumericText) {
  struct Case {
    const char *text;
    const char *json;  // nullptr: not a number, stays a string
  } cases[] = {
      {"42", "42"},        {"12.50", "12.50"}, {"-3", "-3"},      {"+7", "7"},       {"007", "7"},
      {"0.5", "0.5"},      {".5", "0.5"},      {"-.5", "-0.5"},   {"5.", "5"},       {"1e5", "1e5"},
      {"1.5E-3", "1.5e-3"}, {"  8 ", "8"},     {"-", nullptr},    {".", nullptr},    {"1.2.3", nullptr},
      {"*****", nullptr},  {"1,5", nullptr},   {"12 3", nullptr}, {"1e", nullptr},   {"", nullptr},
  };
  for (const Case &c : cases) {
    auto j = jsonNumber(c.text);
    if (c.json == nullptr) EXPECT_FALSE(j) << c.text;
    else EXPECT_EQ(j.value_or("(none)"), c.json) << c.text;
  }
}

}  // namespace
}  // namespace dbfview
