// --format xlsx: an Excel workbook, written through libxlsxwriter in its
// constant-memory mode (each row goes to a temporary file as the next one
// starts), so memory does not grow with the table.  One sheet named after
// the table, continued on "name (2)", ... past the rows a sheet holds; the
// header row bold and frozen; cells typed by their kind.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "library_calls.h"
#include "targets.h"
#include "text.h"

namespace dbfview {

namespace {

// The routines of libxlsxwriter this writer calls.
#define DBFVIEW_XLSX_CALLS(X) \
  X(format_set_bold) \
  X(format_set_num_format) \
  X(lxw_strerror) \
  X(lxw_workbook_free) \
  X(workbook_add_format) \
  X(workbook_add_worksheet) \
  X(workbook_close) \
  X(workbook_new_opt) \
  X(worksheet_freeze_panes) \
  X(worksheet_set_column) \
  X(worksheet_write_boolean) \
  X(worksheet_write_datetime) \
  X(worksheet_write_number) \
  X(worksheet_write_string)
struct XlsxCalls {
  DBFVIEW_XLSX_CALLS(DBFVIEW_CALL_SLOT)
};
// Bound by makeXlsxWriter() before any writer exists.
const XlsxCalls *xlsx = nullptr;

// A sheet's rows, the header's included.
constexpr uint32_t kSheetRows = LXW_ROW_MAX;
// What a cell holds: Excel counts UTF-16 units, the library code points
// of the text it is given (its escapes included); a cell must fit both.
constexpr size_t kCellCharacters = 32767;
constexpr size_t kSheetNameCharacters = LXW_SHEETNAME_MAX;
// Column widths, in characters: a long text column would push the others
// off the screen.
constexpr double kWidestColumn = 60;
// Number formats are cached for up to this many decimals; past it (and
// for an exponent) General shows the number.
constexpr size_t kMostDecimals = 30;

bool leadByte(unsigned char c) { return (c & 0xC0) != 0x80; }

// A name Excel takes for a sheet: none of []:*?/\ or control characters
// (each made _), no apostrophe first or last, not "History" (Excel keeps
// it), and at most `room` characters, cut at a character.
std::string sheetBase(std::string_view name, size_t room) {
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (leadByte(c) && characters++ == room) break;
    out += c < 0x20 || std::strchr("[]:*?/\\", c) != nullptr ? '_' : static_cast<char>(c);
  }
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  if (out.empty()) out = "table";
  if (strcasecmp(out.c_str(), "History") == 0) out.back() = '_';
  return out;
}

// The k-th sheet's name (from 1): the table's, then "name (2)", ...
std::string sheetName(const std::string &table, uint32_t k) {
  if (k == 1) return sheetBase(table, kSheetNameCharacters);
  const std::string suffix = " (" + std::to_string(k) + ")";
  return sheetBase(table, kSheetNameCharacters - suffix.size()) + suffix;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Whether an underscore at t[i] starts _xHHHH_, which a reader takes for an
// escaped character: such an underscore is written escaped itself.
bool startsEscape(std::string_view t, size_t i) {
  if (t.size() - i < 7 || t[i + 1] != 'x' || t[i + 6] != '_') return false;
  for (size_t k = i + 2; k < i + 6; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(t[k]))) return false;
  return true;
}

class XlsxWriter final : public RowWriter {
 public:
  explicit XlsxWriter(const Target &target) : target_(target), temporary_(target.output + ".tmp") {
    const size_t slash = target.output.find_last_of('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.output.substr(0, slash);
  }

  ~XlsxWriter() override {
    if (workbook_ != nullptr) xlsx->lxw_workbook_free(workbook_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  // The workbook under the temporary name, made now so that a folder that
  // cannot take it is found before the table is read.
  std::string open() {
    struct stat st;
    if (::stat(target_.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      temporary_.clear();
      return target_.output + ": is a folder: name the workbook's file";
    }
    // The finished workbook is renamed over the name: only a plain file
    // (or nothing) may be there, never a device or a pipe such as /dev/null.
    if (::lstat(target_.output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      temporary_.clear();
      return target_.output + ": is not a plain file: a workbook is written to a file of its own";
    }
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      const std::string why = std::strerror(errno);
      temporary_.clear();  // not ours to remove
      return target_.output + ".tmp: cannot be made: " + why;
    }
    ::close(fd);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The rows wait in temporary files until the workbook is put
    // together: beside the output, which needs the room anyway, rather
    // than in a /tmp that may be memory.
    options.tmpdir = folder_.data();
    workbook_ = xlsx->workbook_new_opt(temporary_.c_str(), &options);
    if (workbook_ == nullptr) return target_.output + ": the workbook cannot be made";
    bold_ = xlsx->workbook_add_format(workbook_);
    xlsx->format_set_bold(bold_);
    date_ = xlsx->workbook_add_format(workbook_);
    xlsx->format_set_num_format(date_, "yyyy-mm-dd");
    dateTime_ = xlsx->workbook_add_format(workbook_);
    xlsx->format_set_num_format(dateTime_, "yyyy-mm-dd hh:mm:ss");
    return addSheet();
  }

  void header(const std::vector<OutColumn> &columns) override {
    columns_ = columns;
    startSheet();
  }

  // Cells come typed, through cell().
  bool plainCell(size_t, const char *) override { return false; }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &c) override {
    if (row_ == kSheetRows) nextSheet();
    const auto col = static_cast<lxw_col_t>(i);
    if (c.kind != vwhost::CellKind::kNull) xmlBound_ += kCellMarkup;
    switch (c.kind) {
      case vwhost::CellKind::kNull: return;  // an empty cell, also for bytes that are no value
      case vwhost::CellKind::kText:
      case vwhost::CellKind::kBinary: text(i, c.text, nullptr); return;
      case vwhost::CellKind::kLogical: check(xlsx->worksheet_write_boolean(sheet_, row_, col, c.logical, nullptr), i); return;
      case vwhost::CellKind::kInteger:
      case vwhost::CellKind::kDecimal:
      case vwhost::CellKind::kFloat: number(i, c); return;
      case vwhost::CellKind::kDate:
      case vwhost::CellKind::kDateTime: date(i, c); return;
    }
  }

  void endRow() override {
    if (row_ == kSheetRows) nextSheet();  // a row of no columns
    xmlBound_ += kRowMarkup;
    ++row_;
    ++rows_;
  }

  std::string finish() override {
    if (!error_.empty()) return error_;
    // Past 4 GiB of XML the package needs ZIP64, which some older readers
    // refuse: only then.
    if (xmlBound_ > 0xFFFFFFFFull) workbook_->options.use_zip64 = LXW_TRUE;
    const lxw_error closed = xlsx->workbook_close(workbook_);
    workbook_ = nullptr;  // freed by the close
    if (closed != LXW_NO_ERROR) return std::string("the workbook cannot be written: ") + xlsx->lxw_strerror(closed);
    // An existing file by the name is replaced, and only now.
    if (::rename(temporary_.c_str(), target_.output.c_str()) != 0)
      return std::string("cannot be renamed from ") + temporary_ + ": " + std::strerror(errno);
    temporary_.clear();
    if (target_.notes && sheets_ > 1)
      target_.notes("xlsx: " + std::to_string(rows_) + " rows are more than a sheet holds (" +
                    std::to_string(kSheetRows - 1) + " under its header): they continue on " +
                    quoted(sheetName(target_.table, 2)) +
                    (sheets_ > 2 ? " to " + quoted(sheetName(target_.table, sheets_)) : ""));
    if (target_.notes && cut_ > 0)
      target_.notes("xlsx: " + std::to_string(cut_) + (cut_ == 1 ? " cell holds" : " cells hold") +
                    " more than the " + std::to_string(kCellCharacters) + " characters a cell holds: cut to fit; " +
                    "the first in column " + firstCut_);
    return {};
  }

 private:
  std::string addSheet() {
    ++sheets_;
    const std::string name = sheetName(target_.table, sheets_);
    sheet_ = xlsx->workbook_add_worksheet(workbook_, name.c_str());
    if (sheet_ == nullptr) return "sheet " + quoted(name) + " cannot be added";
    sheetTitle_ = name;
    return {};
  }

  // The header row of a sheet, bold and frozen, and its column widths.
  void startSheet() {
    row_ = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const OutColumn &c = columns_[i];
      const auto col = static_cast<lxw_col_t>(i);
      const double width = std::min<double>(std::max(c.width, vwhost::displayWidth(c.name)), kWidestColumn) + 1;
      check(xlsx->worksheet_set_column(sheet_, col, col, width, nullptr), i);
      text(i, c.name, bold_);
    }
    xlsx->worksheet_freeze_panes(sheet_, 1, 0);
    row_ = 1;
  }

  void nextSheet() {
    if (std::string failed = addSheet(); !failed.empty()) {
      if (error_.empty()) error_ = failed;
      row_ = 1;  // the rows are lost with the workbook; keep counting
      return;
    }
    startSheet();
  }

  // The first failure is kept, with where it happened; the workbook is
  // then not written.
  void check(lxw_error e, size_t column) {
    if (e == LXW_NO_ERROR || !error_.empty()) return;
    error_ = "sheet " + quoted(sheetTitle_) + ", row " + std::to_string(row_ + 1) + ", column " +
             (column < columns_.size() ? columns_[column].name : std::to_string(column + 1)) + ": " + xlsx->lxw_strerror(e);
  }

  // Text as a string cell: NUL, which the library's C strings cannot
  // hold, and the underscore of a literal _xHHHH_ written escaped (the
  // library escapes the other control characters), cut to what a cell
  // holds; a cut text ends in a mark that says so, as a memo cut at its
  // limit does, so that the sheet's reader sees it.
  void text(size_t i, std::string_view t, lxw_format *format) {
    if (t.empty()) return;
    buf_.clear();
    size_t units = 0, characters = 0;
    bool cut = false;
    // Where the text stands with room left for the mark, should it be cut.
    constexpr size_t kMarkRoom = 64;
    size_t markAt = 0, keptCharacters = 0, leads = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      const auto c = static_cast<unsigned char>(t[k]);
      if (leadByte(c)) {
        if (units <= kCellCharacters - kMarkRoom && characters <= kCellCharacters - kMarkRoom) {
          markAt = buf_.size();
          keptCharacters = leads;
        }
        ++leads;
        const bool nul = c == 0, escape = c == '_' && startsEscape(t, k);
        const size_t u = c >= 0xF0 ? 2 : 1, n = nul || escape ? 7 : 1;
        if (units + u > kCellCharacters || characters + n > kCellCharacters) {
          cut = true;
          break;
        }
        units += u;
        characters += n;
        if (nul) {
          buf_ += "_x0000_";
          continue;
        }
        if (escape) {
          buf_ += "_x005F_";
          continue;
        }
      }
      buf_ += static_cast<char>(c);
    }
    if (cut) {
      size_t all = 0;
      for (const char b : t) all += leadByte(static_cast<unsigned char>(b)) ? 1 : 0;
      buf_.resize(markAt);
      buf_ += "\xE2\x80\xA6 (cut to fit a cell at " + std::to_string(keptCharacters) + " characters of " +
              std::to_string(all) + ")";
    }
    if (cut && cut_++ == 0)
      firstCut_ = (i < columns_.size() ? columns_[i].name : std::to_string(i + 1)) + ", row " + std::to_string(row_ + 1) +
                  " of sheet " + quoted(sheetTitle_);
    xmlBound_ += 7 * buf_.size();  // an escaped byte takes at most 7 (_x0001_)
    check(xlsx->worksheet_write_string(sheet_, row_, static_cast<lxw_col_t>(i), buf_.c_str(), format), i);
  }

  // A number from its exact decimal text, shown with its field's decimals
  // (or its own, when it has more); an exponent shows in General, and a
  // number no double holds (1e999) as its text.
  void number(size_t i, const vwhost::Cell &c) {
    const std::string_view t = c.text;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() && c.kind == vwhost::CellKind::kInteger) v = static_cast<double>(c.integer);
    else if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) {
      text(i, t, nullptr);
      return;
    }
    size_t decimals = 0;
    if (const vwhost::Field *f = i < columns_.size() ? columns_[i].field : nullptr; f != nullptr)
      decimals = f->type == 'Y' ? 4 : f->decimals;
    const bool exponent = t.find_first_of("eE") != std::string_view::npos;
    if (const size_t point = t.find('.'); point != std::string_view::npos && !exponent)
      decimals = std::max(decimals, t.size() - point - 1);
    check(xlsx->worksheet_write_number(sheet_, row_, static_cast<lxw_col_t>(i), v,
                                 exponent || decimals > kMostDecimals ? nullptr : numberFormat(decimals)),
          i);
  }

  lxw_format *numberFormat(size_t decimals) {
    lxw_format *&f = numberFormats_[decimals];
    if (f == nullptr) {
      f = xlsx->workbook_add_format(workbook_);
      xlsx->format_set_num_format(f, decimals == 0 ? "0" : ("0." + std::string(decimals, '0')).c_str());
    }
    return f;
  }

  // A date as Excel's, from 1900-03-01 on: before it Excel cannot show a
  // date, and for January and February 1900 readers disagree on the day
  // (Excel counts a 29 February 1900, others do not), so those are ISO
  // text, as are years past 9999.
  void date(size_t i, const vwhost::Cell &c) {
    const vwhost::Date &d = c.date;
    if (d.year < 1900 || (d.year == 1900 && d.month < 3) || d.year > 9999) {
      text(i, c.text, nullptr);
      return;
    }
    lxw_datetime dt{};
    dt.year = d.year;
    dt.month = d.month;
    dt.day = d.day;
    const bool withTime = c.kind == vwhost::CellKind::kDateTime;
    if (withTime) {
      dt.hour = static_cast<int>(c.second / 3600);
      dt.min = static_cast<int>(c.second / 60 % 60);
      dt.sec = c.second % 60;
    }
    check(xlsx->worksheet_write_datetime(sheet_, row_, static_cast<lxw_col_t>(i), &dt, withTime ? dateTime_ : date_), i);
  }

  // What a cell's XML takes beside its text, at most: <c r="XFD1048576"
  // s="123" t="inlineStr"><is><t xml:space="preserve">...</t></is></c>,
  // or a number's <v>-1.234567890123457E+300</v>; and a row's.
  static constexpr uint64_t kCellMarkup = 110;
  static constexpr uint64_t kRowMarkup = 48;

  const Target target_;
  std::string temporary_;  // "" once renamed, or when it was never made
  std::string folder_;     // the library's temporary files
  lxw_workbook *workbook_ = nullptr;
  lxw_worksheet *sheet_ = nullptr;
  std::string sheetTitle_;
  lxw_format *bold_ = nullptr, *date_ = nullptr, *dateTime_ = nullptr;
  std::array<lxw_format *, kMostDecimals + 1> numberFormats_{};
  std::vector<OutColumn> columns_;
  uint32_t sheets_ = 0;
  uint32_t row_ = 0;   // in the sheet, from 0 (the header)
  uint64_t rows_ = 0;  // data rows written
  uint64_t cut_ = 0;
  std::string firstCut_;
  uint64_t xmlBound_ = 0;  // what the sheets' XML may take
  std::string buf_;
  std::string error_;
};

}  // namespace

vwhost::Expected<std::unique_ptr<RowWriter>> makeXlsxWriter(const Target &target) {
  std::string why;
  xlsx = loadCalls<XlsxCalls>(DBFVIEW_XLSXWRITER_SONAME, DBFVIEW_BIND_ALL(XlsxCalls, DBFVIEW_XLSX_CALLS), &why);
  if (xlsx == nullptr) return vwhost::Error{"--format xlsx: cannot load " DBFVIEW_XLSXWRITER_SONAME ": " + why};
  auto writer = std::make_unique<XlsxWriter>(target);
  if (std::string failed = writer->open(); !failed.empty()) return vwhost::Error{failed};
  return std::unique_ptr<RowWriter>(std::move(writer));
}

}  // namespace dbfview
