// Which code page a table's text is read in, and why.
//
// The first of these that names a code page iconv knows decides:
//   1. --encoding, so that a mislabelled table can be read right;
//   2. a .cpg file beside the table (the shapefile convention: "UTF-8",
//      "1252", "ANSI 1252", "88591", "ISO-8859-2", "OEM 866", ...);
//   3. the header's language driver byte (or, in level 7 headers, the
//      language driver name);
//   4. the table's own text: valid UTF-8 that has multi-byte sequences is
//      UTF-8; text that reads as words of Cyrillic in CP866 or of Thai in
//      CP874 (code pages ICU has no model for) is in that one; otherwise
//      ICU's charset detector, whose answer is taken only when it is a
//      single-byte code page of the kind tables are written in;
//   5. CP1252, which most tables that name nothing and hold non-ASCII text
//      turn out to be in.
// Kamenicky and Mazovia headers, which no converter reads, are read as
// CP437, the code page both extend.
// A step that names something unusable (a .cpg value no converter knows, a
// language driver without one) is passed over with a note.
#ifndef VWHOST_CODEPAGE_H
#define VWHOST_CODEPAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block_file.h"
#include "identify.h"
#include "text.h"

namespace vwhost {

// Bytes of a table's character cells, for the detector: whole cells that
// hold a byte >= 0x80 (trailing blanks and NULs trimmed), up to a bound.
class TextSample {
 public:
  explicit TextSample(size_t limit = 16 * 1024) : limit_(limit) {}
  // Adds one cell; false once the sample is full (later cells are ignored).
  bool add(std::string_view cell);
  bool full() const { return bytes_ >= limit_; }
  bool empty() const { return cells_.empty(); }
  const std::vector<std::string> &cells() const { return cells_; }

 private:
  size_t limit_;
  size_t bytes_ = 0;
  std::vector<std::string> cells_;
};

// Reads the character fields of the table's first records (at most
// `scanLimit` bytes of records) into a sample.  Empty when the fields do not
// add up to the record length, since the cells could not be told apart.
TextSample sampleTable(vwhost::BlockFile &table, const vwhost::Identification &id,
                       size_t scanLimit = 1024 * 1024);

// The contents of the .cpg file beside the table: at most 64 bytes of it,
// nullopt when there is none (or it cannot be read).  `tableBaseName` is the
// table's own file name without its folder ("roads.dbf"); the .cpg has the
// same stem in any case.  A table read from standard input has none.
std::optional<std::string> readCpg(vwhost::BlockFile &table, std::string_view tableBaseName);

// The iconv name for what a .cpg file says, or nullopt when it names no code
// page that the C library converts.  Reads the first line, ignoring case,
// blanks and a byte order mark.
std::optional<std::string> cpgEncoding(std::string_view contents);

// The language driver name of a level 7 header (bytes 32..63, "DBWINUS0",
// "DB866RU0", ...) as an iconv name; nullopt when it names none known.
std::optional<std::string> driverNameEncoding(std::string_view name);

// What the text of a table that names no code page is in (steps 4 and 5);
// reason as in CodePageChoice.
struct Detection {
  std::string encoding;
  std::string reason;
};
Detection detectEncoding(const TextSample &sample);

struct CodePageInputs {
  std::optional<std::string> option;  // --encoding, already checked
  std::optional<std::string> cpg;     // a .cpg file's contents (readCpg)
  uint8_t languageDriver = 0;         // header byte 29
  std::string_view driverName;        // level 7 headers' driver name, else ""
  const TextSample *sample = nullptr; // the table's text (sampleTable), or none
};

struct CodePageChoice {
  std::string encoding;  // an iconv name
  // What --info says decided it: "--encoding", ".cpg file",
  // "language driver 0x57", "language driver DB866RU0", "detected: UTF-8",
  // "detected by ICU: ISO-8859-2", "default".
  std::string reason;
  // One line for standard error when a step was passed over (or a choice
  // looks doubtful), already fit for a terminal; "" for none.
  std::string note;
};
CodePageChoice chooseCodePage(const CodePageInputs &in);

}  // namespace vwhost

#endif  // VWHOST_CODEPAGE_H
