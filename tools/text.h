// Text for the terminal: which code page a table's bytes are in, their
// decoding to UTF-8 with iconv, and how many terminal columns text takes.
#ifndef DBFVIEW_TEXT_H
#define DBFVIEW_TEXT_H

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dbfview {

// A language driver id (header byte 29) that names a code page.
struct LanguageDriver {
  uint8_t id;
  const char *iconvName;  // as the C library's iconv knows it; nullptr when it has none
  const char *label;      // what the id is called
};
// The entry for an id, or nullptr when the id names no code page (0 included).
const LanguageDriver *languageDriver(uint8_t id);

// Tables without a language driver id come mostly from DOS programs, which
// stored text in the OEM code page; 437 is the original one, and every
// byte of it decodes.
inline constexpr const char *kDefaultEncoding = "CP437";

// Bytes in one code page to UTF-8.  A byte that does not decode becomes
// U+FFFD, one for each byte, so nothing is dropped.
class Decoder {
 public:
  // An error message when the C library does not know `encoding`.
  static std::string check(const std::string &encoding);
  explicit Decoder(const std::string &encoding);
  ~Decoder();
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Replaces out with the UTF-8 of bytes.
  void decode(std::string_view bytes, std::string &out);
  const std::string &encoding() const { return encoding_; }
  // Bytes below 0x80 decode to themselves, so ASCII text needs no decoding.
  bool asciiCompatible() const { return asciiCompatible_; }

 private:
  iconv_t cd_;
  std::string encoding_;
  bool asciiCompatible_;
};

// Terminal columns of one code point: 0 for combining marks, 2 for East
// Asian wide and full-width characters, else 1.
int codePointWidth(char32_t c);
// Columns of UTF-8 text.
size_t displayWidth(std::string_view utf8);
// The longest prefix of utf8 that takes at most `columns` columns.
size_t prefixForWidth(std::string_view utf8, size_t columns, size_t *width);

}  // namespace dbfview

#endif  // DBFVIEW_TEXT_H
