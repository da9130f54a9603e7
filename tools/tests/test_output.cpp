// The writers: the scans that find what needs quoting or escaping (the
// SSE2 and the word-at-a-time way on the same cases, beside a page that
// cannot be read), and every format driven as dbfview drives it, plain
// cells first, against a byte-at-a-time model of each format.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "output.h"
#include "scan.h"
#include "text.h"
#include "writers.h"

namespace dbfview {
namespace {

using vwhost::scan::kNotPlain;
using vwhost::scan::StopSet;

// ---- Texts for the scans ------------------------------------------------------

// Bytes that some format treats differently, and some that none does.
const std::vector<uint8_t> kSpecials = {0x00, ',', '"', '\r', '\n', '\t', '\\', 0x01, 0x1F,
                                        ' ',  0x7E, 0x7F, 0x80, 0xC3, 0xFF, 'a'};

std::vector<size_t> lengths() {
  std::vector<size_t> out;
  for (size_t n = 0; n <= 40; ++n) out.push_back(n);
  for (size_t n : {47, 48, 49, 63, 64, 65, 100, 255}) out.push_back(n);
  return out;
}

// Letters of length n, with `special` at `at` when at < n.
std::string makeText(size_t n, size_t at, uint8_t special) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('b' + i % 24);
  if (at < n) t[at] = static_cast<char>(special);
  return t;
}

// Every text of the cases: each length plain, and with each special byte
// first, in the middle and last.
template <class Check>
void forEachText(Check check) {
  for (size_t n : lengths()) {
    check(makeText(n, n, 0));
    if (n == 0) continue;
    for (uint8_t b : kSpecials)
      for (size_t at : {size_t{0}, n / 2, n - 1}) check(makeText(n, at, b));
  }
}

// Two readable pages and a third that is not: text placed against the
// boundary faults if a scan reads past it.
class GuardedPages {
 public:
  GuardedPages() {
    void *p = mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base_ = static_cast<char *>(p);
    EXPECT_EQ(mprotect(base_ + 2 * kPage, kPage, PROT_NONE), 0);
  }
  ~GuardedPages() { munmap(base_, 3 * kPage); }
  // The first byte that cannot be read.
  char *guard() const { return base_ + 2 * kPage; }
  // Fills the readable pages with bytes every format stops at, so that a
  // scan that uses bytes past a text's end is caught.
  void poison() const { poison(base_, 2 * kPage); }
  void poison(char *from, size_t n) const {
    for (size_t i = 0; i < n; ++i) from[i] = ",\"\\\x80\x01\t"[(from + i - base_) % 6];
  }

  static constexpr size_t kPage = 4096;

 private:
  char *base_ = nullptr;
};

// Where a text of `size` bytes is put: at several offsets from an aligned
// address, and ending at several distances before the unreadable page.
std::vector<char *> placements(const GuardedPages &pages, size_t size) {
  std::vector<char *> out;
  for (size_t offset : {0, 1, 7, 8, 15, 16, 17, 31}) out.push_back(pages.guard() - GuardedPages::kPage - 512 + offset);
  for (size_t after : {0, 1, 8, 15, 16, 17, 31, 32, 33}) out.push_back(pages.guard() - size - after);
  return out;
}

// ---- The plain copy -------------------------------------------------------------

// Byte by byte, as the rule says.
size_t modelCopy(const StopSet &s, const char *text, size_t max) {
  for (size_t i = 0;; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == 0) return i <= max ? i : kNotPlain;
    if (s.has(c)) return kNotPlain;
  }
}

using CopyFn = size_t (*)(char *, const char *, size_t);

template <StopSet S>
void checkCopies(const char *setName) {
  const std::pair<const char *, CopyFn> kernels[] = {
#if defined(__SSE2__)
      {"sse2", &vwhost::scan::copyPlainSse2<S>},
#endif
      {"words", &vwhost::scan::copyPlainWords<S>},
  };
  GuardedPages pages;
  pages.poison();
  std::vector<char> dst;
  size_t checked = 0;
  forEachText([&](const std::string &t) {
    for (char *at : placements(pages, t.size() + 1)) {
      std::memcpy(at, t.c_str(), t.size() + 1);
      const size_t length = t.find('\0') == std::string::npos ? t.size() : t.find('\0');
      for (size_t max : {size_t{300}, length, length == 0 ? size_t{0} : length - 1}) {
        const size_t expected = modelCopy(S, at, max);
        for (const auto &[name, copy] : kernels) {
          // Guard bytes behind the room the copy may use.
          dst.assign(max + vwhost::scan::kCopySlack + 16, '#');
          const size_t got = copy(dst.data(), at, max);
          const std::string where = std::string(setName) + " " + name + " text of " + std::to_string(t.size()) +
                                    " bytes, max " + std::to_string(max) + ", " +
                                    std::to_string(pages.guard() - at) + " bytes before the guard page";
          ASSERT_EQ(got, expected) << where;
          if (got != kNotPlain) {
            ASSERT_EQ(std::string(dst.data(), got), std::string(at, got)) << where;
          }
          for (size_t i = max + vwhost::scan::kCopySlack; i < dst.size(); ++i) ASSERT_EQ(dst[i], '#') << where << ": wrote past the room";
          ++checked;
        }
      }
      pages.poison(at, t.size() + 1);
    }
  });
  EXPECT_GT(checked, 10000u);
}

TEST(Scan, PlainCopyFindsTheEndAndEveryStopByte) {
  checkCopies<vwhost::scan::kCsvPlain>("csv");
  checkCopies<vwhost::scan::kTsvPlain>("tsv");
  checkCopies<vwhost::scan::kJsonPlain>("json");
  checkCopies<vwhost::scan::kTablePlain>("table");
  checkCopies<vwhost::scan::kControls>("controls");
}

// ---- Sized text -------------------------------------------------------------------

using FindFn = size_t (*)(std::string_view);

template <StopSet S>
void checkFinds(const char *setName) {
  const std::pair<const char *, FindFn> kernels[] = {
#if defined(__SSE2__)
      {"sse2", &vwhost::scan::findStopSse2<S>},
#endif
      {"words", &vwhost::scan::findStopWords<S>},
  };
  GuardedPages pages;
  pages.poison();
  forEachText([&](const std::string &t) {
    size_t expected = 0;
    while (expected < t.size() && !S.has(static_cast<uint8_t>(t[expected]))) ++expected;
    // The text's last byte is the last readable one, or it lies inside.
    for (char *at : placements(pages, t.size())) {
      std::memcpy(at, t.data(), t.size());
      for (const auto &[name, find] : kernels)
        ASSERT_EQ(find(std::string_view(at, t.size())), expected)
            << setName << " " << name << " text of " << t.size() << " bytes, " << pages.guard() - at
            << " bytes before the guard page";
      pages.poison(at, t.size());
    }
  });
}

TEST(Scan, FindStopInSizedText) {
  checkFinds<vwhost::scan::kCsvQuote>("csv");
  checkFinds<vwhost::scan::kQuoteMark>("quote");
  checkFinds<vwhost::scan::kTsvEscape>("tsv");
  checkFinds<vwhost::scan::kJsonEscape>("json");
  checkFinds<vwhost::scan::kControls>("controls");
  checkFinds<vwhost::scan::kCsvPlain>("csv plain");
}

// ---- The writers, as dbfview drives them --------------------------------------------

using Row = std::vector<std::optional<std::string>>;

// Everything written to an OutBuffer, read back from a memory file.
class Captured {
 public:
  Captured() : fd_(memfd_create("out", 0)) { EXPECT_GE(fd_, 0); }
  ~Captured() { close(fd_); }
  int fd() const { return fd_; }
  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

// The header and rows in `format`.  `plainFirst` offers every cell to
// plainCell() first and gives it to cell() only when that declines, as
// the row reader does with cells in an ASCII-compatible code page;
// otherwise every cell goes to cell().  In JSON Lines a number column's
// cells are typed as the row reader types them: a number in normal form,
// or null for text that is none.
std::string write(Format format, const std::vector<OutColumn> &columns, const std::vector<Row> &rows, bool plainFirst,
                  size_t capacity = 256 * 1024) {
  Captured file;
  {
    OutBuffer out(file.fd(), capacity);
    std::unique_ptr<RowWriter> w = makeWriter(format, out);
    w->header(columns);
    for (const Row &row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (!row[i]) {
          w->cell(i, std::nullopt);
          continue;
        }
        if (plainFirst && w->plainCell(i, row[i]->c_str())) continue;
        if (format == Format::kJsonl && columns[i].kind == vwhost::CellKind::kDecimal) {
          std::string number;
          vwhost::Cell c = vwhost::Cell::invalidText(*row[i]);
          if (vwhost::normalizeNumber(*row[i], number)) {
            c = vwhost::Cell::ofText(number);
            c.kind = vwhost::CellKind::kDecimal;
          }
          w->cell(i, c);
          continue;
        }
        w->cell(i, *row[i]);
      }
      w->endRow();
    }
  }
  return file.text();
}

// Every way of writing gives the same bytes: plain cells first with a
// large buffer and with one too small for the plain copy's room, and the
// general way alone.
std::string writeEveryWay(Format format, const std::vector<OutColumn> &columns, const std::vector<Row> &rows) {
  const std::string general = write(format, columns, rows, false);
  EXPECT_EQ(write(format, columns, rows, true), general);
  EXPECT_EQ(write(format, columns, rows, true, 64), general);
  return general;
}

// The formats byte by byte, as the reader of each expects them.
std::string modelCsv(const std::string &t) {
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string out = "\"";
  for (char c : t) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}
std::string modelTsv(const std::string &t) {
  std::string out;
  for (char c : t) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}
std::string modelJson(const std::string &t) {
  std::string out = "\"";
  for (char ch : t) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}
// A control character in a table shows as its picture, U+2400 + c (DEL: U+2421).
std::string modelTable(const std::string &t) {
  std::string out;
  for (char ch : t) {
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    const unsigned cp = c == 0x7F ? 0x2421 : 0x2400 + c;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Texts with every special byte at the start, the middle and the end, at
// lengths around the scans' steps, each beside a plain cell: each format
// writes exactly what its model does.  Bytes from 0x80 up come as the
// UTF-8 of é, as a decoded cell does.
TEST(Writers, EscapeWhatEachFormatNeedsAtEveryLength) {
  std::vector<Row> rows;
  forEachText([&](const std::string &raw) {
    if (raw.find('\0') != std::string::npos) return;  // a filter cell ends at its NUL
    std::string t;
    for (char c : raw) t += static_cast<uint8_t>(c) >= 0x80 ? std::string("\xC3\xA9") : std::string(1, c);
    rows.push_back({t, "x"});
  });
  const std::vector<OutColumn> columns = {{"T", 300, false}, {"U", 1, false}};
  std::string csv = "T,U\r\n", tsv = "T\tU\n", jsonl, table = "T" + std::string(299, ' ') + " | U\n" + std::string(300, '-') + "-+--\n";
  for (const Row &r : rows) {
    const std::string &t = *r[0];
    csv += modelCsv(t) + ",x\r\n";
    tsv += modelTsv(t) + "\tx\n";
    jsonl += "{\"T\":" + modelJson(t) + ",\"U\":\"x\"}\n";
    const std::string shown = modelTable(t);
    size_t width = 0;
    for (unsigned char c : shown) width += (c & 0xC0) != 0x80;
    table += shown + std::string(300 - width, ' ') + " | x\n";
  }
  EXPECT_EQ(writeEveryWay(Format::kCsv, columns, rows), csv);
  EXPECT_EQ(writeEveryWay(Format::kTsv, columns, rows), tsv);
  EXPECT_EQ(writeEveryWay(Format::kJsonl, columns, rows), jsonl);
  EXPECT_EQ(writeEveryWay(Format::kTable, columns, rows), table);
}

// Text in a single-byte code page, decoded by the writer straight into
// its buffer (the filter's NUL-terminated text, and a memo's of known
// length): the same bytes as the decoder's UTF-8 through cell(), for
// every special byte at every place and length, with a buffer too small
// for the decoded copy's room too.  CP1252 has bytes that decode to
// U+FFFD (0x81) and CP866 letters of two bytes.
TEST(Writers, CellsDecodedThroughTheCodePageTable) {
  EXPECT_EQ(vwhost::Decoder("UTF-8").byteTable(), nullptr);
  EXPECT_EQ(vwhost::Decoder("CP932").byteTable(), nullptr);
  for (const char *page : {"CP866", "CP1252"}) {
    vwhost::Decoder decoder(page);
    const vwhost::ByteTable *table = decoder.byteTable();
    ASSERT_NE(table, nullptr) << page;
    std::vector<std::string> texts;
    forEachText([&](const std::string &raw) { texts.push_back(raw); });
    texts.push_back(std::string(kPlainRoom, '\x81'));      // as long as the quick way takes
    texts.push_back(std::string(kPlainRoom + 1, '\xE9'));  // one byte more: the general way
    texts.push_back("\"\xAB\xAC\",\x81\"");
    for (Format format : {Format::kCsv, Format::kTsv, Format::kJsonl, Format::kTable}) {
      for (size_t capacity : {size_t{256 * 1024}, size_t{64}}) {
        // 0: decoded, then cell(); 1: as the filter's text, which ends at
        // its first NUL; 2: as a memo's text of known length, NULs and all.
        auto run = [&](int way, bool cut) {
          Captured file;
          {
            OutBuffer out(file.fd(), capacity);
            std::unique_ptr<RowWriter> w = makeWriter(format, out);
            w->header({{"T", 300, false}, {"U", 1, false}});
            std::string utf8;
            for (const std::string &stored : texts) {
              const std::string raw = cut ? stored.substr(0, stored.find('\0')) : stored;
              const bool direct = way == 1 ? w->plainCell(0, raw.c_str()) || w->byteTableCell(0, raw.c_str(), *table)
                                  : way == 2 && w->byteTableText(0, raw, *table);
              if (!direct) {
                decoder.decode(raw, utf8);
                w->cell(0, utf8);
              }
              w->cell(1, std::string_view("x"));
              w->endRow();
            }
          }
          return file.text();
        };
        EXPECT_EQ(run(1, true), run(0, true)) << page << " format " << static_cast<int>(format) << " capacity " << capacity;
        EXPECT_EQ(run(2, false), run(0, false)) << page << " format " << static_cast<int>(format) << " capacity " << capacity;
      }
    }
  }
}

// Numbers are written without the spaces around them (a number stored
// flush left has them behind it); text keeps its spaces.  A CSV row whose
// only cell is empty is "", not a blank line that readers drop.
TEST(Writers, NumbersWithoutPaddingAndNoBlankCsvRows) {
  const std::vector<OutColumn> numberAndText = {{"N", 6, true, vwhost::CellKind::kDecimal}, {"C", 4, false}};
  const std::vector<Row> rows = {
      {"12.5  ", " a "}, {"  -3", "b"}, {"1 2 ", "c"}, {"  ", "d"}, {".5 ", "e"}, {"***", "f"}, {std::nullopt, std::nullopt}};
  EXPECT_EQ(writeEveryWay(Format::kCsv, numberAndText, rows),
            "N,C\r\n12.5, a \r\n-3,b\r\n1 2,c\r\n,d\r\n.5,e\r\n***,f\r\n,\r\n");
  EXPECT_EQ(writeEveryWay(Format::kTsv, numberAndText, rows),
            "N\tC\n12.5\t a \n-3\tb\n1 2\tc\n\td\n.5\te\n***\tf\n\t\n");
  // JSON Lines writes values: text that is no number is null.
  EXPECT_EQ(writeEveryWay(Format::kJsonl, numberAndText, rows),
            "{\"N\":12.5,\"C\":\" a \"}\n{\"N\":-3,\"C\":\"b\"}\n{\"N\":null,\"C\":\"c\"}\n{\"N\":null,\"C\":\"d\"}\n"
            "{\"N\":0.5,\"C\":\"e\"}\n{\"N\":null,\"C\":\"f\"}\n{\"N\":null,\"C\":null}\n");
  EXPECT_EQ(writeEveryWay(Format::kTable, numberAndText, rows),
            "     N | C\n-------+-----\n"
            "  12.5 |  a \n    -3 | b\n   1 2 | c\n       | d\n    .5 | e\n   *** | f\n       | \n");

  const std::vector<Row> lone = {{"a"}, {std::nullopt}, {""}, {"b"}};
  EXPECT_EQ(writeEveryWay(Format::kCsv, {{"A", 1, false}}, lone), "A\r\na\r\n\"\"\r\n\"\"\r\nb\r\n");
  EXPECT_EQ(writeEveryWay(Format::kCsv, {{"N", 3, true}}, {{" 7 "}, {"   "}}), "N\r\n7\r\n\"\"\r\n");
  // Two empty cells are a comma, and TSV has no quoting: its blank line stays.
  EXPECT_EQ(writeEveryWay(Format::kCsv, {{"A", 1, false}, {"B", 1, false}}, {{std::nullopt, ""}}), "A,B\r\n,\r\n");
  EXPECT_EQ(writeEveryWay(Format::kTsv, {{"A", 1, false}}, lone), "A\na\n\n\nb\n");
  // A numeric column's name is a name: written as it is.
  EXPECT_EQ(writeEveryWay(Format::kCsv, {{" N ", 3, true}}, {{"1"}}), " N \r\n1\r\n");
}

// The reader's own short texts (dates, logical words) come out as the
// same texts do through plainCell(), in the first column and after it,
// with a buffer that flushes between them; a numeric column's are declined.
TEST(Writers, ShortCellsAsPlainCells) {
  const std::vector<OutColumn> columns = {{"D", 10, false, vwhost::CellKind::kDate},
                                          {"L", 5, false, vwhost::CellKind::kLogical}};
  const std::vector<std::pair<std::string, std::string>> rows = {{"2024-01-31", "true"}, {"1999-12-01", "false"}};
  for (const Format format : {Format::kCsv, Format::kTsv, Format::kJsonl, Format::kTable}) {
    std::string plain;
    for (const bool viaShort : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << (viaShort ? " short" : " plain"));
      Captured file;
      {
        OutBuffer out(file.fd(), 64);
        std::unique_ptr<RowWriter> w = makeWriter(format, out);
        w->header(columns);
        for (const auto &[d, l] : rows) {
          for (size_t i = 0; i < 2; ++i) {
            alignas(16) char text[16] = {};  // the 16 bytes a short text has readable
            const std::string &t = i == 0 ? d : l;
            t.copy(text, t.size());
            if (!(viaShort ? w->shortCell(i, text) : w->plainCell(i, text))) w->cell(i, t);
          }
          w->endRow();
        }
      }
      if (!viaShort) plain = file.text();
      else EXPECT_EQ(file.text(), plain);
    }
  }
  Captured file;
  OutBuffer out(file.fd(), 1024);
  std::unique_ptr<RowWriter> csv = makeWriter(Format::kCsv, out);
  csv->header({{"N", 4, true, vwhost::CellKind::kDecimal}});
  alignas(16) char text[16] = "12";
  EXPECT_FALSE(csv->shortCell(0, text));
}

// Most numbers are written as they are stored, the rest as the row
// reader normalises them; a text that is no number is null.
TEST(Writers, JsonNumbersInNormalForm) {
  const char *texts[] = {"0",   "-0",  "7",    "10",    "-12.50", "0.5",  "00",   "007",   "-007.5", "5.",
                         ".5",  "-.5", "+7",   "1e5",   "1.5E-3", "1e+5", "-",    ".",     "1.2.3",  "*****",
                         "1,5", "0x1", "12 3", "  8  ", "9 ",     "-0.",  "0.0",  "99999999999999999999"};
  std::vector<Row> rows;
  std::string expected;
  for (const char *t : texts) {
    rows.push_back({t});
    std::string number;
    expected += "{\"N\":" + (vwhost::normalizeNumber(t, number) ? number : std::string("null")) + "}\n";
  }
  EXPECT_EQ(writeEveryWay(Format::kJsonl, {{"N", 20, true, vwhost::CellKind::kDecimal}}, rows), expected);
}

}  // namespace
}  // namespace dbfview
