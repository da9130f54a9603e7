// --format sql: a script that `psql -v ON_ERROR_STOP=1 -f -` loads into
// PostgreSQL in one transaction: the table made (dropped first), then its
// rows in COPY's text format, then the end marker and the commit.
//
// Each column's type comes from its field (sqlColumn()), chosen so that
// what the field can store fits; a cell that still does not fit its type
// (a number with more digits than its field declares, a year outside
// 0001 to 9999) is written as null with a note, so that one odd cell
// never makes the whole load fail.  Cells that hold no value of their
// field's type are null as in JSON Lines.
//
// The script's head comes from header() and its end from finish(); the
// rows between are the same bytes whichever writer writes them, so that
// the rows --jobs workers write (with writers whose head is dropped) join
// the main writer's head and end.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "field_types.h"
#include "options.h"
#include "scan.h"
#include "targets.h"
#include "writers.h"

namespace dbfview {

namespace {

using vwhost::CellKind;
using vwhost::scan::kNotPlain;

// What COPY's text format writes otherwise than as it stands: the
// delimiter (tab), the row's end (LF; CR too), and the escape itself.  The
// plain set takes every control byte up to CR and every byte from 0x80 up
// (text not yet known to be UTF-8), as the other writers' plain sets do.
constexpr vwhost::scan::StopSet kCopyPlain{'\r' + 1, true, 1, {'\\'}};
// A NUL (below 1) can only be dropped: no escape gives the server one.
constexpr vwhost::scan::StopSet kCopyEscape{1, false, 4, {'\\', '\t', '\n', '\r'}};

// The column types, each with the checks its cells need.
// Text kinds first: the plain path tells them by one comparison.
enum class SqlKind : uint8_t { kText, kVarchar, kInteger, kBigint, kNumeric, kDouble, kDate, kTimestamp, kBoolean, kBytea };

struct SqlColumn {
  SqlKind kind = SqlKind::kText;
  uint32_t length = 0;                // varchar: characters
  uint32_t precision = 0, scale = 0;  // numeric: precision 0 for one without a bound
  // The plain path's limits: the longest text (a date's exact length);
  // a number's digits before and after the point, which always fit.
  uint32_t plainLength = kPlainRoom, plainWhole = 0, plainDecimals = 0;

  std::string type() const {
    switch (kind) {
      case SqlKind::kText: return "text";
      case SqlKind::kVarchar: return "varchar(" + std::to_string(length) + ")";
      case SqlKind::kInteger: return "integer";
      case SqlKind::kBigint: return "bigint";
      case SqlKind::kNumeric:
        if (precision == 0) return "numeric";
        return "numeric(" + std::to_string(precision) + (scale > 0 ? "," + std::to_string(scale) : "") + ")";
      case SqlKind::kDouble: return "double precision";
      case SqlKind::kDate: return "date";
      case SqlKind::kTimestamp: return "timestamp";
      case SqlKind::kBoolean: return "boolean";
      case SqlKind::kBytea: return "bytea";
    }
    return "text";
  }
};

// The column a field's cells go into, by the kind of value they hold and
// the field's descriptor.  A number field of n digits and no decimals
// takes the smallest integer type every n-character number fits; with d
// decimals, numeric(n, d) (a sign and a point take two of the n).  Text of
// n bytes in any code page is at most n characters.  The columns dbfview
// adds have no field: _position is a bigint, _deleted a boolean.
SqlColumn sqlColumn(const OutColumn &c, bool textColumns) {
  const vwhost::Field *f = c.field;
  switch (c.kind) {
    case CellKind::kInteger:
      // I and + hold 32 bits.
      if (f != nullptr && f->info->kind == dbf::ValueKind::kInteger) return {SqlKind::kInteger};
      return {SqlKind::kBigint};
    case CellKind::kDecimal: {
      if (f == nullptr) return {SqlKind::kNumeric};
      if (f->info->render == dbf::Render::kCurrency) return {SqlKind::kNumeric, 0, 19, 4};  // 64 bits of 1/10,000
      const uint32_t n = f->length, d = f->decimals;
      if (n == 0 || d > n) return {SqlKind::kNumeric};  // no digits the descriptor vouches for
      if (d > 0) return {SqlKind::kNumeric, 0, n, d};
      if (n <= 9) return {SqlKind::kInteger};
      if (n <= 18) return {SqlKind::kBigint};
      return {SqlKind::kNumeric, 0, n, 0};
    }
    case CellKind::kFloat: return {SqlKind::kDouble};
    case CellKind::kDate: return {SqlKind::kDate};
    case CellKind::kDateTime: return {SqlKind::kTimestamp};
    case CellKind::kLogical: return {SqlKind::kBoolean};
    case CellKind::kBinary: return {SqlKind::kBytea};
    case CellKind::kText:
    case CellKind::kNull: break;
  }
  if (!textColumns && f != nullptr && f->info->kind == dbf::ValueKind::kText && f->length > 0)
    return {SqlKind::kVarchar, f->length};
  return {SqlKind::kText};  // memo text, and the filter's cells of other types (--cells filter)
}

// ---- Numbers ------------------------------------------------------------------

// A number text (as a cell gives it: sign, digits, point, exponent) as its
// significant digits, from the first one that is not zero to the last,
// and where its point falls: the value is 0.DIGITS x 10^point.
struct Significant {
  bool negative = false;
  std::string digits;  // empty for zero
  int64_t point = 0;
  int64_t whole() const { return digits.empty() ? 0 : std::max<int64_t>(point, 0); }
  int64_t fraction() const { return digits.empty() ? 0 : std::max<int64_t>(static_cast<int64_t>(digits.size()) - point, 0); }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool significant(std::string_view t, Significant *s) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) s->negative = t[i++] == '-';
  std::string all;  // every digit, the point after `before` of them
  size_t before = 0;
  while (i < t.size() && isDigit(t[i])) all += t[i++];
  before = all.size();
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && isDigit(t[i]);) all += t[i++];
  if (all.empty()) return false;
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) minus = t[i++] == '-';
    if (i == t.size()) return false;
    for (; i < t.size() && isDigit(t[i]); ++i) exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  if (i != t.size()) return false;
  const size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return true;  // zero
  const size_t last = all.find_last_not_of('0');
  s->digits = all.substr(first, last - first + 1);
  s->point = static_cast<int64_t>(before) - static_cast<int64_t>(first) + exponent;
  return true;
}

// A number text as the plain integer PostgreSQL's integer types read, if
// it is a whole number in [min, max].
bool integerText(std::string_view t, int64_t min, int64_t max, std::string &out) {
  Significant s;
  if (!significant(t, &s) || s.fraction() > 0 || s.whole() > 19) return false;
  out.clear();
  if (s.digits.empty()) {
    out = "0";
    return true;
  }
  if (s.negative) out += '-';
  out += s.digits;
  out.append(static_cast<size_t>(s.point) - s.digits.size(), '0');
  int64_t v = 0;
  const auto r = std::from_chars(out.data(), out.data() + out.size(), v);
  return r.ec == std::errc() && r.ptr == out.data() + out.size() && v >= min && v <= max;
}

// Whether numeric(precision, scale) holds the number exactly: no more
// whole digits than precision - scale, no more decimals than scale (more
// would be rounded away).  Without a bound: what PostgreSQL reads at all.
bool numericHolds(std::string_view t, const SqlColumn &c) {
  Significant s;
  if (!significant(t, &s)) return false;
  if (c.precision == 0) return s.whole() <= 1000 && s.fraction() <= 1000 && s.point >= -1000;
  return s.whole() <= static_cast<int64_t>(c.precision - c.scale) && s.fraction() <= static_cast<int64_t>(c.scale);
}

// Whether double precision reads the number: PostgreSQL refuses one that
// overflows or underflows to zero (a subnormal one it takes).
bool doubleHolds(std::string_view t) {
  const std::string z(t);
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(z.c_str(), &end);
  if (end != z.c_str() + z.size()) return false;
  return !(errno == ERANGE && (v == 0 || std::isinf(v)));
}

// ---- Names --------------------------------------------------------------------

// A name as a quoted identifier; bytes that are not UTF-8 (a --table from
// a terminal in another code page) become U+FFFD, which the server takes.
std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : (c >> 4) == 0xE ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    for (size_t k = 1; k < n; ++k)
      if (i + k >= name.size() || (static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) n = 0;
    // No overlong forms, surrogates or code points past U+10FFFF.
    const auto second = n > 1 ? static_cast<unsigned char>(name[i + 1]) : 0x80;
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90))
      n = 0;
    if (n == 0) {
      q += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c == '"') q += '"';
    if (c != 0) q.append(name.substr(i, n));
    i += n;
  }
  return q + '"';
}

// PostgreSQL keeps 63 bytes of a name: a longer one is cut there, at a
// character's start.
constexpr size_t kNameBytes = 63;
std::string cutName(std::string name, size_t bytes = kNameBytes) {
  if (name.size() <= bytes) return name;
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  name.resize(n);
  return name;
}

// Column names as the table gets them: cut to what the server keeps, and
// made unique (a repeated one gets _2, _3, ...), since a table's columns
// must differ.
std::vector<std::string> columnNames(const std::vector<OutColumn> &columns) {
  std::set<std::string> seen;
  std::vector<std::string> names;
  for (const OutColumn &c : columns) {
    std::string name = cutName(c.name);
    for (int n = 2; !seen.insert(name).second; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      name = cutName(c.name, kNameBytes - suffix.size()) + suffix;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// A note once a column and kind of note, from whichever writer meets the
// first cell it is about (the workers of --jobs each have a writer).
void noteOnce(const Target &target, const std::string &column, const std::string &what, const std::string &message) {
  if (target.heldNotes) return target.heldNotes(column + '\0' + what, column + ": " + message);
  static std::mutex mu;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!said.insert(column + '\0' + what).second) return;
  }
  note(column + ": " + message);
}

// The cells given as null because their column's type cannot hold them.
void noteMisfit(const Target &target, const std::string &column, const std::string &type, std::string_view value) {
  std::string shown = cutName(std::string(value), 40);
  if (shown.size() < value.size()) shown += "...";
  noteOnce(target, column, type, "a value that " + type + " cannot hold is given as null (" + shown +
                             "); so are any others in the column");
}

// ---- The writer ---------------------------------------------------------------

class SqlWriter final : public RowWriter {
 public:
  SqlWriter(OutBuffer &out, Target target) : out_(out), target_(std::move(target)) {}

  void header(const std::vector<OutColumn> &columns) override {
    columns_.clear();
    names_ = columnNames(columns);
    for (const OutColumn &c : columns) columns_.push_back(withPlainLimits(sqlColumn(c, target_.textColumns)));
    const std::string table = quoted(target_.table);
    std::string list;
    for (size_t i = 0; i < names_.size(); ++i) list += (i > 0 ? ", " : "") + quoted(names_[i]);
    std::string s =
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "SET client_min_messages = warning;\n"  // no notice that the table to drop was not there
        "BEGIN;\n";
    // Rows appended to a table (no CREATE) must not lose it first.
    if (target_.drop && target_.create) s += "DROP TABLE IF EXISTS " + table + ";\n";
    if (target_.create) {
      s += "CREATE TABLE " + table + " (";
      for (size_t i = 0; i < names_.size(); ++i)
        s += std::string(i > 0 ? "," : "") + "\n  " + quoted(names_[i]) + " " + columns_[i].type();
      s += "\n);\n";
    }
    s += "COPY " + table + (list.empty() ? "" : " (" + list + ")") + " FROM stdin;\n";
    out_.put(s);
    begun_ = true;
  }

  // Cells whose text COPY takes as it stands, checked for their column
  // as cell() would, in one pass over the text.
  bool plainCell(size_t i, const char *text) override {
    const SqlColumn &c = columns_[i];
    if (c.kind == SqlKind::kBoolean) return plainLogical(i, text);
    char *dst = out_.reserve(1 + kPlainRoom + vwhost::scan::kCopySlack);
    if (dst == nullptr) [[unlikely]]
      return false;
    dst[0] = '\t';  // overwritten by the text in the first column
    const size_t n = i > 0 ? 1 : 0;
    char *v = dst + n;
    size_t length = vwhost::scan::copyPlain<kCopyPlain>(v, text, kPlainRoom);
    // Text first, the most common: its only check is its length (and a
    // text that is not plain is longer than any).
    if (c.kind <= SqlKind::kVarchar) [[likely]] {
      if (length > c.plainLength) return false;
      out_.commit(n + length);
      return true;
    }
    if (length == kNotPlain) return false;
    if (c.kind <= SqlKind::kDouble) {
      // A number: in normal form, with no more digits than the type holds.
      size_t whole, decimals;
      if (!normalNumber(v, length, &whole, &decimals) || whole > c.plainWhole || decimals > c.plainDecimals) return false;
    } else if (c.kind <= SqlKind::kTimestamp) {
      // The renderer's YYYY-MM-DD (and THH:MM:SS), a year from 1.
      if (length != c.plainLength || v[4] != '-' || std::memcmp(v, "0000", 4) == 0) return false;
    } else {
      return false;  // bytea: binary data never comes plain
    }
    out_.commit(n + length);
    return true;
  }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &cell) override {
    // Null is the most common cell here (blank logicals, empty numbers).
    if (cell.kind == CellKind::kNull) {
      out_.put(i > 0 ? std::string_view("\t\\N") : std::string_view("\\N"));
      return;
    }
    if (i > 0) out_.put('\t');
    const SqlColumn &c = columns_[i];
    const bool number = vwhost::isNumberKind(cell.kind);
    switch (c.kind) {
      case SqlKind::kText: escaped(i, cell.text); return;
      case SqlKind::kVarchar:
        if (characters(cell.text) > c.length) return misfit(i, cell.text);
        escaped(i, cell.text);
        return;
      case SqlKind::kInteger:
      case SqlKind::kBigint: {
        const bool wide = c.kind == SqlKind::kBigint;
        if (!number || !integerText(cell.text, wide ? INT64_MIN : INT32_MIN, wide ? INT64_MAX : INT32_MAX, scratch_))
          return misfit(i, cell.text);
        out_.put(scratch_);
        return;
      }
      case SqlKind::kNumeric:
        if (!number || !numericHolds(cell.text, c)) return misfit(i, cell.text);
        out_.put(cell.text);
        return;
      case SqlKind::kDouble:
        if (!number || !doubleHolds(cell.text)) return misfit(i, cell.text);
        out_.put(cell.text);
        return;
      case SqlKind::kDate:
      case SqlKind::kTimestamp: {
        // ISO dates have four-digit years from 0001: PostgreSQL reads a
        // year 0 or one before it only written with BC, and a binary
        // datetime's year past 9999 is no ISO date.
        const CellKind want = c.kind == SqlKind::kDate ? CellKind::kDate : CellKind::kDateTime;
        if (cell.kind != want || cell.date.year < 1 || cell.date.year > 9999) return misfit(i, cell.text);
        out_.put(cell.text);
        return;
      }
      case SqlKind::kBoolean:
        if (cell.kind != CellKind::kLogical) return misfit(i, cell.text);
        out_.put(cell.logical ? 't' : 'f');
        return;
      case SqlKind::kBytea:
        // Data the reader did not hold (no memo file: the filter's
        // placeholder) is no value; the memo's own note says why.
        if (cell.kind != CellKind::kBinary || (cell.bytes.empty() && !(cell.sizeKnown && cell.integer == 0))) {
          out_.put("\\N");
          return;
        }
        hex(cell.bytes);
        return;
    }
  }

  void endRow() override { out_.put('\n'); }

  std::string finish() override {
    if (begun_) out_.put("\\.\nCOMMIT;\n");
    begun_ = false;
    return {};
  }

 private:
  static SqlColumn withPlainLimits(SqlColumn c) {
    switch (c.kind) {
      case SqlKind::kVarchar: c.plainLength = c.length; break;
      case SqlKind::kInteger: c.plainWhole = 9; break;    // every 9-digit number fits 32 bits
      case SqlKind::kBigint: c.plainWhole = 18; break;
      case SqlKind::kNumeric:
        c.plainWhole = c.precision == 0 ? 1000 : c.precision - c.scale;
        c.plainDecimals = c.precision == 0 ? 1000 : c.scale;
        break;
      case SqlKind::kDouble:
        // Neither overflows nor underflows: 300 digits either side of the point.
        c.plainWhole = c.plainDecimals = 300;
        break;
      case SqlKind::kDate: c.plainLength = 10; break;
      case SqlKind::kTimestamp: c.plainLength = 19; break;
      default: break;
    }
    return c;
  }

  // Whether n bytes at v are a number in normal form (the row reader's
  // rule, isCanonicalNumber()), and its digits before the point (a lone 0
  // not counted) and after it, in the one pass that checks it.
  [[gnu::always_inline]] static bool normalNumber(const char *v, size_t n, size_t *whole, size_t *decimals) {
#if defined(__SSE2__)
    // Most numbers are short: all their bytes at once (v has room past
    // them: the plain copy's slack).
    if (n > 0 && n <= 16) [[likely]] {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));
      const __m128i low = _mm_sub_epi8(b, _mm_set1_epi8('0'));
      // Digits: '0'..'9' are the bytes whose value less '0' is at most 9, unsigned.
      const auto digit = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(9)), low)));
      const auto dot = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('.'))));
      const uint32_t all = (1u << n) - 1;
      const uint32_t sign = v[0] == '-' ? 1 : 0;
      const uint32_t dots = dot & all;
      if (((digit | dots | sign) & all) != all || (dots & (dots - 1)) != 0) return false;
      const size_t point = dots != 0 ? static_cast<size_t>(__builtin_ctz(dots)) : n;
      // A digit on both sides of the point; no leading zero.
      if (point <= sign || (dots != 0 && point + 1 == n)) return false;
      const size_t wholeDigits = point - sign;
      const bool zero = v[sign] == '0';
      if (zero && wholeDigits > 1) return false;
      *whole = zero ? 0 : wholeDigits;
      *decimals = dots != 0 ? n - point - 1 : 0;
      return true;
    }
#endif
    size_t i = n > 0 && v[0] == '-' ? 1 : 0;
    if (i >= n || !isDigit(v[i])) return false;
    const bool zero = v[i] == '0';
    if (zero && i + 1 < n && v[i + 1] != '.') return false;  // a leading zero
    const size_t start = i;
    while (i < n && isDigit(v[i])) ++i;
    *whole = zero ? 0 : i - start;
    *decimals = 0;
    if (i == n) return true;
    if (v[i] != '.' || ++i == n) return false;
    const size_t point = i;
    while (i < n && isDigit(v[i])) ++i;
    *decimals = i - point;
    return i == n;
  }

  // A logical's word as t or f, told without a copy: byte by byte, so
  // that nothing past the text's NUL is read.
  bool plainLogical(size_t i, const char *text) {
    char value;
    if (text[0] == 't' && text[1] == 'r' && text[2] == 'u' && text[3] == 'e' && text[4] == '\0') value = 't';
    else if (text[0] == 'f' && text[1] == 'a' && text[2] == 'l' && text[3] == 's' && text[4] == 'e' && text[5] == '\0')
      value = 'f';
    else return false;
    char *dst = out_.reserve(2);
    if (dst == nullptr) [[unlikely]]
      return false;
    dst[0] = '\t';
    dst[i > 0 ? 1 : 0] = value;
    out_.commit(i > 0 ? 2 : 1);
    return true;
  }

  // Characters of UTF-8 text: the bytes that start one.
  static size_t characters(std::string_view t) {
    size_t n = 0;
    for (const char ch : t) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
  }

  void escaped(size_t i, std::string_view t) {
    for (;;) {
      const size_t k = vwhost::scan::findStop<kCopyEscape>(t);
      out_.put(t.substr(0, k));
      if (k == t.size()) return;
      switch (t[k]) {
        case '\\': out_.put("\\\\"); break;
        case '\t': out_.put("\\t"); break;
        case '\n': out_.put("\\n"); break;
        case '\r': out_.put("\\r"); break;
        default:  // NUL (memo text may hold one): text in PostgreSQL cannot
          noteOnce(target_, names_[i], "NUL", "NUL bytes in its text are left out (PostgreSQL's text holds none)");
          break;
      }
      t.remove_prefix(k + 1);
    }
  }

  // bytea's hex form, its backslash doubled for COPY: \\x0a1b...
  void hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out_.put("\\\\x");
    char block[512];
    size_t used = 0;
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      block[used++] = kDigits[b >> 4];
      block[used++] = kDigits[b & 15];
      if (used == sizeof block) {
        out_.put(std::string_view(block, used));
        used = 0;
      }
    }
    out_.put(std::string_view(block, used));
  }

  void misfit(size_t i, std::string_view text) {
    out_.put("\\N");
    noteMisfit(target_, names_[i], columns_[i].type(), text);
  }

  OutBuffer &out_;
  const Target target_;
  std::vector<SqlColumn> columns_;
  std::vector<std::string> names_;
  std::string scratch_;
  bool begun_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> makeSqlWriter(OutBuffer &out, const Target &target) {
  return std::make_unique<SqlWriter>(out, target);
}

}  // namespace dbfview
