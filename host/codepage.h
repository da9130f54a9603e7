// Which code page a table's text is read in, and why.
//
// The first of these that names a code page iconv knows decides:
//   1. --encoding, so that a mislabelled table can be read right;
//   2. a .cpg file beside the table (the shapefile convention: "UTF-8",
//      "1252", "ANSI 1252", "88591", "ISO-8859-2", "OEM 866", ...);
//   3. the header's language driver byte (or, in level 7 headers, the
//      language driver name);
//   4. the table's own text: valid UTF-8 that has multi-byte sequences is
//      UTF-8; otherwise the candidate that reads best by scoreText: the
//      Windows page (ICU's charset detector's answer, taken only when it is
//      a single-byte code page of the kind tables are written in) or a DOS
//      page, the Windows page when they tie;
//   5. CP1252, which most tables that name nothing and hold non-ASCII text
//      turn out to be in, as the Windows page when ICU names none.
// Only code pages whose bytes below 0x80 are ASCII are taken from a table's
// own sources (2 to 4); --encoding may name any.  A page from 2 or 3 under
// which the text reads clearly worse than under another is kept, with a
// note naming the better one.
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
// page that the C library converts with ASCII bytes as ASCII (not UTF-16,
// UTF-32 or EBCDIC).  Reads the first line, ignoring case,
// blanks and a byte order mark.
std::optional<std::string> cpgEncoding(std::string_view contents);

// The language driver name of a level 7 header (bytes 32..63, "DBWINUS0",
// "DB866RU0", ...) as an iconv name; nullopt when it names none known.
std::optional<std::string> driverNameEncoding(std::string_view name);

// How the sample reads in each candidate code page.  Every character from
// a byte >= 0x80 counts +1 when it is a letter inside a word of its own
// script and case, -1 when it is what text does not hold (U+FFFD, a
// control, box drawing, a letter of another script or a sign such as "¢"
// inside a word), 0 otherwise (a letter alone, a sign outside words, a
// capital after a small letter); a page's score is the mean, -1..1.
// The candidates, in the order that breaks a tie: `named` (a page the
// table names, when given), the Windows page (ICU's answer when it gives
// one, CP1252 else, and the Windows page an ISO answer is nearly a subset
// of; ICU's answer is the Windows page, not this score), then the DOS pages 437, 850, 852, 857, 865, 866 and 874.  Pages that
// read the sample alike are one entry.
struct PageScore {
  std::string encoding;
  double score = 0;
  std::vector<std::string> alike;  // candidates whose reading is the same
};
struct TextScores {
  std::vector<PageScore> pages;  // best first; empty when the sample is
  size_t characters = 0;         // the characters from bytes >= 0x80
  std::string windowsPage;       // ICU's answer, or CP1252
  std::string windowsReason;     // "detected by ICU: ...", or "default"
  // The first page's lead over the second; 2 when no other reads otherwise.
  double margin() const { return pages.size() < 2 ? 2.0 : pages[0].score - pages[1].score; }
  // A lead that is small a character and small in all: the text hardly
  // tells the first two apart.
  bool thin() const;
};
TextScores scoreText(const TextSample &sample, const std::string &named = {});

// A guess is noted as thin when it leads by less than kThinMargin a
// character and by less than kThinLead points in all; at kClearLead over
// the page a table names, another page reads clearly better.
inline constexpr double kThinMargin = 0.2;
inline constexpr double kThinLead = 4;
// A DOS page wins over the Windows page only when it reads at least this well.
inline constexpr double kReadsWell = 0.7;
inline constexpr double kClearLead = 0.5;

// What the text of a table that names no code page is in (steps 4 and 5);
// reason as in CodePageChoice; note when the guess is thin.
struct Detection {
  std::string encoding;
  std::string reason;
  std::string note;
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
