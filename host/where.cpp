/*
 * Turns a typed condition such as "price >= 10 and not sold = true" into a flat list of nodes, and
 * tests single nodes against a row's values. The parser goes down by precedence (or, and, not,
 * single test) and adds operands before the node that uses them, so the root ends up last. Each
 * field used gets one slot, which indexes its kind, its value and its seen flag alike. Literals
 * are converted while parsing and cells by valueOf() into one form: decimal text, a day or second
 * count, 0 or 1, or text. Numbers compare by their decimal digits, not through floating point.
 */
#include "where.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <vector>

#include "icu.h"
#include "text.h"

namespace vwhost {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameByte(char c) { return isNameStart(c) || isDigit(c); }


// The kind of a field's values: a number field whose cells a reader shows
// as stored text still holds numbers.
CellKind kindOf(const Field &f) {
  // The parser checks literals by this kind and stores it for the slot, so valueOf() reads the
  // cells by the same kind.
  if (f.kind == CellKind::kText && f.info->numeric && f.info->filterCell == dbf::FilterCell::kTrimStart)
    return cellKindOf(f.info->kind);
  return f.kind;
}

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil): dates and times then compare as numbers.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives (-1 - 399) / 400 = -1, where a bare division
  // would give 0 and leave yoe negative.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. (153 * n + 2) / 5 gives the days before the n-th month after March: 31 for
  // April (n = 1), 61 for May (n = 2).
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. 1970-01-01 is era 4 with doe 135080: 584388 + 135080 = 719468,
  // so subtracting that makes it day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// YYYY-MM-DD, a day the calendar has: its day number.
bool parseDate(std::string_view s, int64_t *days) {
  // The length is tested first, so the fixed positions read below are all inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(s[i])) return false;
  const int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const unsigned m = (s[5] - '0') * 10 + (s[6] - '0'), d = (s[8] - '0') * 10 + (s[9] - '0');
  // Indexed by month, with 0 as filler. February has 29 here; the leap year test below then
  // refuses 2023-02-29 and lets 2024-02-29 through.
  static constexpr unsigned kDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The range test on m has to come before kDays[m], since two digits can give a month up to 99.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m] || (m == 2 && d == 29 && !leapYear(y))) return false;
  *days = daysFromCivil(y, m, d);
  return true;
}

// YYYY-MM-DDTHH:MM:SS (or a date alone, at midnight): seconds from 1970.
bool parseDateTime(std::string_view s, int64_t *seconds) {
  int64_t days = 0;
  if (s.size() == 10) {
    if (!parseDate(s, &days)) return false;
    *seconds = days * 86400;
    return true;
  }
  // The size test guards the positions after it. Only T or t may separate date and time, so a
  // blank there is refused.
  if (s.size() != 19 || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':' || !parseDate(s.substr(0, 10), &days))
    return false;
  for (size_t i : {11, 12, 14, 15, 17, 18})
    if (!isDigit(s[i])) return false;
  const int h = (s[11] - '0') * 10 + (s[12] - '0'), mi = (s[14] - '0') * 10 + (s[15] - '0'),
            se = (s[17] - '0') * 10 + (s[18] - '0');
  // 24:00:00 and a leap second (60) are refused, so each accepted text has a second count of its
  // own.
  if (h > 23 || mi > 59 || se > 59) return false;
  *seconds = days * 86400 + h * 3600 + mi * 60 + se;
  return true;
}

// A number in the row reader's normal form as sign, significant digits and
// the power of ten of the first: 0.d1d2... x 10^exp.  Zero has no digits.
struct Decimal {
  bool negative = false;
  // A fixed size, so no allocation. toDecimal() fails on a number with more digits than this after
  // its leading zeros.
  std::array<char, 400> digits{};
  size_t count = 0;
  // 120.5 is digits 1205 with exp 3; 0.05 is digit 5 with exp -1. Since the first digit is never
  // 0, a larger exp means a larger magnitude.
  int64_t exp = 0;
};

// Takes an optional sign, digits with at most one point, and an optional exponent. It resets the
// sign and count and sets exp on success, so a Decimal can be reused; after false its contents
// mean nothing.
bool toDecimal(std::string_view t, Decimal *d) {
  size_t i = 0;
  d->negative = false;
  d->count = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) d->negative = t[i++] == '-';
  int64_t pointAt = -1, seen = 0;  // digits seen before the point
  bool any = false, leading = true;
  int64_t skipped = 0;  // leading zeros before the first significant digit, after the point
  for (; i < t.size() && (isDigit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] == '.') {
      if (pointAt >= 0) return false;
      pointAt = seen;
      continue;
    }
    any = true;
    ++seen;
    // Leading zeros are counted on both sides of the point: 007 has pointAt 3 and skipped 2, so
    // exp 1; 0.05 has pointAt 1 and skipped 2, so exp -1.
    if (leading && t[i] == '0') {
      ++skipped;
      continue;
    }
    leading = false;
    if (d->count == d->digits.size()) return false;
    d->digits[d->count++] = t[i];
  }
  // A sign or a point alone is no number.
  if (!any) return false;
  if (pointAt < 0) pointAt = seen;
  int64_t e = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    if (i == t.size()) return false;
    // Stops growing once it reaches 100000, so e stays below a million and cannot overflow however
    // many digits follow; those are still read past.
    for (; i < t.size() && isDigit(t[i]); ++i)
      if (e < 100000) e = e * 10 + (t[i] - '0');
    if (neg) e = -e;
  }
  if (i != t.size()) return false;
  while (d->count > 0 && d->digits[d->count - 1] == '0') --d->count;
  d->exp = pointAt - skipped + e;
  // Makes -0 the same as 0, so the sign test in compareDecimal() does not tell them apart.
  if (d->count == 0) d->negative = false;
  return true;
}

// Compares without the signs. Zero comes first because it has no leading digit for exp to
// describe.
int compareMagnitude(const Decimal &a, const Decimal &b) {
  if (a.count == 0 || b.count == 0) return a.count == 0 ? (b.count == 0 ? 0 : -1) : 1;
  if (a.exp != b.exp) return a.exp < b.exp ? -1 : 1;
  const size_t n = std::min(a.count, b.count);
  for (size_t i = 0; i < n; ++i)
    if (a.digits[i] != b.digits[i]) return a.digits[i] < b.digits[i] ? -1 : 1;
  // With trailing zeros gone, the longer of two numbers that agree so far is larger: digits 125
  // against 12 at the same exp.
  return a.count == b.count ? 0 : a.count < b.count ? -1 : 1;
}

// Case folded, for "contains, ignoring case": ASCII by a table, the rest by ICU.
std::string folded(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char &c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // UTF-16 and back, ill-formed bytes each made U+FFFD, full folding.
  const IcuCommon &icu = icuCommon();
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes; the extra one leaves room for a
  // terminator.
  std::vector<UChar> wide(s.size() + 1);
  int32_t n = 0;
  icu.fromUtf8(wide.data(), static_cast<int32_t>(wide.size()), &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD,
               nullptr, &status);
  // Here and below, a failed conversion gives the text back unfolded, so a comparison still has
  // something to work on.
  if (U_FAILURE(status)) return std::string(s);
  // Full folding can make one character into as many as three, hence the factor.
  std::vector<UChar> fold(static_cast<size_t>(n) * 3 + 1);
  const int32_t m =
      icu.foldCase(fold.data(), static_cast<int32_t>(fold.size()), wide.data(), n, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return std::string(s);
  // A UTF-16 unit takes at most three bytes in UTF-8; the string is cut to the real length k
  // afterwards.
  std::string out(static_cast<size_t>(m) * 3 + 1, '\0');
  int32_t k = 0;
  icu.toUtf8(out.data(), static_cast<int32_t>(out.size()), &k, fold.data(), m, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<size_t>(k));
  return out;
}

}  // namespace

namespace {

// A number in normal form without an exponent: its sign and its integer
// and fraction digits (the integer part has no leading zero but "0").
struct Plain {
  bool negative = false;
  // Views into the text given to toPlain(), so that text must outlive them unchanged.
  std::string_view whole, fraction;
};

// Refuses what it cannot split cheaply: an exponent, a plus sign, a leading zero as in 007, or no
// digit before the point. The caller then takes the slower way through toDecimal().
bool toPlain(std::string_view t, Plain *p) {
  size_t i = 0;
  p->negative = !t.empty() && t[0] == '-';
  if (p->negative) i = 1;
  const size_t start = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  p->whole = t.substr(start, i - start);
  if (p->whole.empty() || (p->whole.size() > 1 && p->whole[0] == '0')) return false;
  p->fraction = {};
  if (i < t.size()) {
    if (t[i] != '.') return false;
    const size_t f = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i != t.size()) return false;
    p->fraction = t.substr(f);
  }
  while (!p->fraction.empty() && p->fraction.back() == '0') p->fraction.remove_suffix(1);
  if (p->whole == "0" && p->fraction.empty()) p->negative = false;  // -0 is 0
  return true;
}

// Without leading zeros the longer integer part is larger (100 against 99), and equal lengths
// compare as strings. Fractions compare from the left: "05" is below "5", and "5" is below "51".
int compareMagnitude(const Plain &a, const Plain &b) {
  if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
  if (const int c = a.whole.compare(b.whole); c != 0) return c < 0 ? -1 : 1;
  const int c = a.fraction.compare(b.fraction);  // no trailing zeros: as strings
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Gives -1, 0 or 1. If either text is not a number toDecimal() can hold, both are compared as
// bytes, so there is still an order.
int compareDecimal(std::string_view a, std::string_view b) {
  // The usual case, two numbers without an exponent, without a copy.
  if (Plain x, y; toPlain(a, &x) && toPlain(b, &y)) {
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    const int m = compareMagnitude(x, y);
    return x.negative ? -m : m;
  }
  // Kept for each thread, so the two digit arrays are not cleared again on every call.
  static thread_local Decimal x, y;
  if (!toDecimal(a, &x) || !toDecimal(b, &y)) return a < b ? -1 : a == b ? 0 : 1;
  if (x.count == 0 && y.count == 0) return 0;
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int m = compareMagnitude(x, y);
  // Of two negative numbers the one with the larger magnitude is smaller, so the result is turned
  // round.
  return x.negative ? -m : m;
}

// ---- Parsing -------------------------------------------------------------------

class ConditionParser {
 public:
  // Keeps a view and references: the text, both vectors and the condition must outlive the parser.
  // The condition must start empty, because slots and node indexes count from the start of its
  // vectors.
  ConditionParser(std::string_view text, const std::vector<Field> &fields, const std::vector<size_t> &visible,
                  Condition &out)
      : s_(text), fields_(fields), visible_(visible), c_(out) {}

  bool run(Condition::Problem *problem) {
    size_t root = 0;
    if (!orExpr(&root)) {
      *problem = problem_;
      return false;
    }
    skipSpace();
    // The grammar stops at the first thing that cannot continue a condition, so leftovers such as
    // the b in "a = 1 b" are caught here.
    if (i_ < s_.size()) {
      *problem = {i_, "unexpected '" + std::string(token()) + "' after a whole condition"};
      return false;
    }
    // The root is evaluated from the last node: move it there when needed.
    if (root != c_.nodes_.size() - 1) c_.nodes_.push_back(c_.nodes_[root]);
    // Sized only now, because the number of slots is not known until the whole text is parsed.
    c_.values_.resize(c_.fields_.size());
    c_.seen_.assign(c_.fields_.size(), 0);
    return true;
  }

 private:
  // Returns false so that a caller can report and leave in one statement. A later call replaces
  // the earlier problem.
  bool fail(size_t at, std::string message) {
    problem_ = {at, std::move(message)};
    return false;
  }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // The next word or symbol, for messages.
  std::string_view token() const {
    // quoted() recognises this exact text and leaves it without quote marks, so the two must stay
    // the same.
    if (i_ >= s_.size()) return "the end";
    size_t j = i_;
    if (isNameByte(s_[j])) {
      while (j < s_.size() && isNameByte(s_[j])) ++j;
    } else {
      ++j;
    }
    return s_.substr(i_, j - i_);
  }
  // The keyword `word` next (any case, not followed by a name byte): taken.
  bool keyword(std::string_view word) {
    // Blanks are skipped even when the word does not match; otherwise the position stays where it
    // was on false.
    skipSpace();
    if (s_.size() - i_ < word.size() || strncasecmp(s_.data() + i_, word.data(), word.size()) != 0) return false;
    // Keeps "order" from being read as "or" followed by "der".
    if (i_ + word.size() < s_.size() && isNameByte(s_[i_ + word.size()])) return false;
    i_ += word.size();
    return true;
  }
  // Nodes refer to each other by index, as the vector may move its elements when it grows.
  size_t add(Condition::Node n) {
    c_.nodes_.push_back(std::move(n));
    return c_.nodes_.size() - 1;
  }

  // Each round makes the tree so far the left operand: "a or b or c" becomes (a or b) or c.
  // Operands come from andExpr(), so "and" binds tighter.
  bool orExpr(size_t *out) {
    if (!andExpr(out)) return false;
    while (keyword("or")) {
      size_t b = 0;
      if (!andExpr(&b)) return false;
      Condition::Node n;
      n.op = Condition::Op::kOr;
      n.a = *out;
      n.b = b;
      *out = add(std::move(n));
    }
    return true;
  }
  bool andExpr(size_t *out) {
    if (!notExpr(out)) return false;
    while (keyword("and")) {
      size_t b = 0;
      if (!notExpr(&b)) return false;
      Condition::Node n;
      n.op = Condition::Op::kAnd;
      n.a = *out;
      n.b = b;
      *out = add(std::move(n));
    }
    return true;
  }
  bool notExpr(size_t *out) {
    // Both "not" and a parenthesis recurse through here, so this one count bounds the stack that a
    // long run of either can use.
    if (++depth_ > 200) return fail(i_, "the condition nests too deeply");
    // Lowers the count again on every way out below, so only nesting counts and not the number of
    // tests in a row.
    struct Leave {
      int &d;
      ~Leave() { --d; }
    } leave{depth_};
    // Applies to the next test or parenthesis only: "not a = 1 and b = 2" means (not a = 1) and b
    // = 2.
    if (keyword("not")) {
      size_t a = 0;
      if (!notExpr(&a)) return false;
      Condition::Node n;
      n.op = Condition::Op::kNot;
      n.a = a;
      *out = add(std::move(n));
      return true;
    }
    skipSpace();
    if (i_ < s_.size() && s_[i_] == '(') {
      const size_t open = i_++;
      if (!orExpr(out)) return false;
      skipSpace();
      // Points at whatever stands in place of the ')', or at the '(' when the text has ended.
      if (i_ >= s_.size() || s_[i_] != ')') return fail(i_ < s_.size() ? i_ : open, "no ')' for the '(' here" );
      ++i_;
      return true;
    }
    return test(out);
  }

  // A field name: the field's slot in the condition.
  bool field(size_t *slot, size_t *fieldIndex) {
    skipSpace();
    const size_t at = i_;
    std::string name;
    if (i_ < s_.size() && s_[i_] == '"') {
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) return fail(at, "a field name in double quotes has no closing quote");
        if (s_[i_] == '"') {
          // A doubled quote mark stands for one: "a""b" names the field a"b. Quoting also allows
          // names with blanks in them.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
            name += '"';
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        name += s_[i_++];
      }
    } else if (i_ < s_.size() && isNameStart(s_[i_])) {
      while (i_ < s_.size() && isNameByte(s_[i_])) name += s_[i_++];
    } else {
      return fail(at, "a field name was expected, not " + quoted(token()));
    }
    // Only visible fields can be named. Case is ignored, and the first match wins when names
    // repeat.
    size_t k = 0;
    while (k < visible_.size() && !sameName(fields_[visible_[k]].name, name)) ++k;
    if (k == visible_.size()) {
      std::string all;
      for (size_t v : visible_) all += (all.empty() ? "" : ", ") + fields_[v].name;
      return fail(at, "no field '" + name + "'; the fields are " + all);
    }
    *fieldIndex = visible_[k];
    const auto found = std::find(c_.fields_.begin(), c_.fields_.end(), *fieldIndex);
    *slot = static_cast<size_t>(found - c_.fields_.begin());
    // A field named twice shares its slot. For a new one the slot was taken from the end position,
    // which is the index this push fills; both vectors must grow together.
    if (found == c_.fields_.end()) {
      c_.fields_.push_back(*fieldIndex);
      c_.kinds_.push_back(kindOf(fields_[*fieldIndex]));
    }
    return true;
  }
  static bool sameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  }
  static std::string quoted(std::string_view t) { return t == "the end" ? std::string(t) : "'" + std::string(t) + "'"; }

  bool test(size_t *out) {
    size_t slot = 0, f = 0;
    // Blanks are skipped first so that a message points at the name itself.
    const size_t fieldAt = (skipSpace(), i_);
    if (!field(&slot, &f)) return false;
    const Field &field = fields_[f];
    const CellKind kind = kindOf(field);
    Condition::Node n;
    n.slot = slot;
    // Handled before the checks on kind, so null tests work for every field, binary ones included.
    if (keyword("is")) {
      n.op = keyword("not") ? Condition::Op::kIsNotNull : Condition::Op::kIsNull;
      if (!keyword("null")) return fail(i_, "'null' was expected after 'is', not " + quoted((skipSpace(), token())));
      *out = add(std::move(n));
      return true;
    }
    skipSpace();
    const size_t opAt = i_;
    // Two-character operators come first; otherwise "<=" would be read as "<" and leave "=" at the
    // start of the value.
    static constexpr std::pair<std::string_view, Condition::Op> kOps[] = {
        {"!=", Condition::Op::kNe}, {"<>", Condition::Op::kNe}, {"<=", Condition::Op::kLe}, {">=", Condition::Op::kGe},
        {"=", Condition::Op::kEq},  {"<", Condition::Op::kLt},  {">", Condition::Op::kGt},  {"~", Condition::Op::kContains}};
    bool found = false;
    for (const auto &[text, op] : kOps)
      if (s_.substr(i_, text.size()) == text) {
        n.op = op;
        i_ += text.size();
        found = true;
        break;
      }
    if (!found) return fail(opAt, "a comparison (= != < <= > >= ~) or 'is null' was expected after " + field.name + ", not " + quoted(token()));
    const bool ordered = n.op != Condition::Op::kEq && n.op != Condition::Op::kNe;
    if (n.op == Condition::Op::kContains && kind != CellKind::kText)
      return fail(opAt, "'~' (contains) is for text; " + field.name + " holds " + kindName(field));
    if (kind == CellKind::kLogical && ordered) return fail(opAt, field.name + " is logical: compare it with = or != only");
    if (kind == CellKind::kBinary || kind == CellKind::kNull)
      return fail(fieldAt, field.name + " holds binary data: only 'is null' and 'is not null' test it");
    skipSpace();
    const size_t litAt = i_;
    std::string literal;
    bool quotedText = false;
    // Text in single quotes, with a doubled quote for one: 'O''Brien' is O'Brien. Empty quotes
    // give an empty text, which is a value.
    if (i_ < s_.size() && s_[i_] == '\'') {
      quotedText = true;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) return fail(litAt, "the text in single quotes has no closing quote");
        if (s_[i_] == '\'') {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
            literal += '\'';
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        literal += s_[i_++];
      }
    } else {
      // A parenthesis ends a bare value as a blank does, so in "(a = 1)" the ')' is left for
      // notExpr().
      while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\t' && s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '(' &&
             s_[i_] != ')')
        literal += s_[i_++];
      if (literal.empty()) return fail(litAt, "a value to compare " + field.name + " with was expected, not " + quoted(token()));
    }
    // literalFor() does not know where the value stands and reports position 0; its message is
    // reported again here with the right one.
    if (!literalFor(field, kind, literal, quotedText, n.op, &n.literal)) return fail(litAt, problem_.message);
    // The literal is split once here rather than for each row. One that toPlain() refuses is not
    // marked, and test() then compares it with compareDecimal().
    if (Plain p; isNumberKind(kind) &&
                 toPlain(n.literal.text, &p)) {
      n.plain = true;
      n.negative = p.negative;
      n.whole = p.whole;
      n.fraction = p.fraction;
    }
    *out = add(std::move(n));
    return true;
  }

  static std::string kindName(const Field &f) {
    switch (kindOf(f)) {
      case CellKind::kInteger:
      case CellKind::kDecimal:
      case CellKind::kFloat: return "numbers";
      case CellKind::kDate: return "dates";
      case CellKind::kDateTime: return "dates and times";
      case CellKind::kLogical: return "logical values";
      case CellKind::kText: return "text";
      default: return "binary data";
    }
  }

  // The literal as the field's kind: false with problem_.message set when
  // it is no value of it.
  bool literalFor(const Field &f, CellKind kind, const std::string &lit, bool quotedText, Condition::Op op,
                  Condition::Value *v) {
    v->null = false;
    std::string normal;
    switch (kind) {
      case CellKind::kInteger:
      case CellKind::kDecimal:
      case CellKind::kFloat:
        // Quotes around a number or date make no difference. A blank anywhere in a number is
        // refused, whatever the normal form would make of it.
        if (!normalizeNumber(lit, normal) || lit.find(' ') != std::string::npos)
          return fail(0, f.name + " holds numbers: '" + lit + "' is not a number");
        v->text = normal;
        return true;
      case CellKind::kDate:
        if (!parseDate(lit, &v->order)) return fail(0, f.name + " holds dates: '" + lit + "' is no date (YYYY-MM-DD)");
        return true;
      case CellKind::kDateTime:
        // A date alone means midnight, so = with 2024-01-01 matches only that exact second of the
        // day.
        if (!parseDateTime(lit, &v->order))
          return fail(0, f.name + " holds dates and times: '" + lit + "' is none (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)");
        return true;
      case CellKind::kLogical:
        // Only the bare words count, in any case; 'true' in quotes is text and is refused.
        if (!quotedText && strcasecmp(lit.c_str(), "true") == 0) v->order = 1;
        else if (!quotedText && strcasecmp(lit.c_str(), "false") == 0) v->order = 0;
        else return fail(0, f.name + " is logical: compare it with true or false, not '" + lit + "'");
        return true;
      case CellKind::kText:
        if (!quotedText) return fail(0, f.name + " holds text: put '" + lit + "' in single quotes");
        // Folded once here, because test() folds only the cell's side. The other comparisons keep
        // the case and so are case-sensitive.
        v->text = op == Condition::Op::kContains ? folded(lit) : lit;
        return true;
      default: return fail(0, f.name + " holds binary data");
    }
  }

  std::string_view s_;
  const std::vector<Field> &fields_;
  const std::vector<size_t> &visible_;
  Condition &c_;
  // The byte offset of the next unread character, never past the end of s_. Problems report
  // positions on the same scale.
  size_t i_ = 0;
  int depth_ = 0;
  Condition::Problem problem_;
};

// Whatever *out held is dropped first. After false it may hold part of a condition, and only
// *problem is of use.
bool Condition::parse(std::string_view text, const std::vector<Field> &fields, const std::vector<size_t> &visible,
                      Condition *out, Problem *problem) {
  *out = Condition();
  ConditionParser p(text, fields, visible, *out);
  return p.run(problem);
}

// ---- Evaluating ----------------------------------------------------------------

void Condition::valueOf(size_t slot, const Cell &cell, Value &v) const {
  // All three members are set afresh, so one Value can serve row after row without keeping
  // anything from the last.
  v.null = cell.kind == CellKind::kNull;
  v.text.clear();
  v.order = 0;
  if (v.null) return;
  switch (kinds_[slot]) {
    case CellKind::kInteger:
    case CellKind::kDecimal:
    case CellKind::kFloat:
      // In each case below, a cell that does not hold the field's kind counts as null, so a
      // comparison with it is neither true nor false.
      if (!isNumberKind(cell.kind)) v.null = true;
      else v.text.assign(cell.text);
      break;
    case CellKind::kDate:
      if (cell.kind != CellKind::kDate) v.null = true;
      else v.order = daysFromCivil(cell.date.year, cell.date.month, cell.date.day);
      break;
    case CellKind::kDateTime:
      if (cell.kind != CellKind::kDateTime) v.null = true;
      else v.order = daysFromCivil(cell.date.year, cell.date.month, cell.date.day) * 86400 + cell.second;
      // Seconds since 1970, the scale parseDateTime() uses for the literal.
      break;
    case CellKind::kLogical:
      if (cell.kind != CellKind::kLogical) v.null = true;
      else v.order = cell.logical ? 1 : 0;
      break;
    default:
      // Text as shown, without the blanks a field pads it with.
      v.text.assign(cell.text);
      while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
      break;
  }
}

// Needs v filled by valueOf() for the node's own slot. It answers for one comparison or null test;
// kAnd, kOr and kNot nodes are not decided here.
Condition::Truth Condition::test(const Node &node, const Value &v) const {
  if (node.op == Op::kIsNull) return v.null ? kTrue : kFalse;
  if (node.op == Op::kIsNotNull) return v.null ? kFalse : kTrue;
  // Holds for != as well: a null differs from nothing and equals nothing. The two null tests had
  // to be answered before this.
  if (v.null) return kUnknown;
  const CellKind kind = kinds_[node.slot];
  int c = 0;
  // The literal is already folded, so only the cell's text is folded here. An empty literal is
  // found in every text.
  if (node.op == Op::kContains) return folded(v.text).find(node.literal.text) != std::string::npos ? kTrue : kFalse;
  if (isNumberKind(kind)) {
    Plain x;
    // When both sides split without an exponent, their digits are compared in place.
    if (node.plain && toPlain(v.text, &x)) {
      if (x.negative != node.negative) {
        c = x.negative ? -1 : 1;
      } else {
        const Plain y{node.negative, node.whole, node.fraction};
        // For -5 against -3 the magnitudes give 1, which turned round is -1: -5 is smaller.
        c = x.negative ? -compareMagnitude(x, y) : compareMagnitude(x, y);
      }
    } else {
      c = compareDecimal(v.text, node.literal.text);
    }
  }
  else if (kind == CellKind::kText) c = v.text.compare(node.literal.text);
  else c = v.order < node.literal.order ? -1 : v.order > node.literal.order ? 1 : 0;
  bool r = false;
  // c holds only the order of cell and literal (negative, 0, positive), so the operators share the
  // comparison code above.
  switch (node.op) {
    case Op::kEq: r = c == 0; break;
    case Op::kNe: r = c != 0; break;
    case Op::kLt: r = c < 0; break;
    case Op::kLe: r = c <= 0; break;
    case Op::kGt: r = c > 0; break;
    case Op::kGe: r = c >= 0; break;
    default: break;
  }
  return r ? kTrue : kFalse;
}

}  // namespace vwhost
