/*
 * Rewrites number text in one scan over its characters, never through a double, so no digit is
 * rounded; a separate check accepts text the rewriting would leave unchanged, exponent forms
 * aside.
 */
#include "cell.h"

namespace vwhost {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool normalizeNumber(std::string_view t, std::string &out) {
  // `t` must not view `out`'s own buffer: the parts taken below still point into it while `out` is
  // written.
  out.clear();
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    if (t[i] == '-') out += '-';
    ++i;
  }
  const size_t intStart = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  std::string_view intPart = t.substr(intStart, i - intStart);
  std::string_view fracPart;
  bool point = false;
  if (i < t.size() && t[i] == '.') {
    point = true;
    const size_t f = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    fracPart = t.substr(f, i - f);
  }
  if (intPart.empty() && fracPart.empty()) return false;
  bool exponent = false;
  std::string_view expSign, expDigits;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) expSign = t.substr(i++, 1);
    const size_t e = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i == e) return false;
    expDigits = t.substr(e, i - e);
  }
  // "1.2.3" stops at the second point, i = 3 of 5, and fails here.
  if (i != t.size()) return false;
  while (intPart.size() > 1 && intPart.front() == '0') intPart.remove_prefix(1);
  // ".5" has no integer digits and gets "0"; "000" was cut to its last zero.
  out += intPart.empty() ? std::string_view("0") : intPart;
  if (point && !fracPart.empty()) {
    out += '.';
    out += fracPart;
  }
  if (exponent) {
    out += 'e';
    out += expSign;
    // Exponent digits are copied as they stand: "1E+05" gives "1e+05".
    out += expDigits;
  }
  return true;
}

bool isCanonicalNumber(const char *t, size_t n) {
  size_t i = n > 0 && t[0] == '-' ? 1 : 0;
  // Catches empty text and a lone "-", where i == n, before t[i] is read.
  if (i >= n || !isDigit(t[i])) return false;
  if (t[i] == '0' && i + 1 < n && t[i + 1] != '.') return false;  // a leading zero goes
  while (i < n && isDigit(t[i])) ++i;
  if (i == n) return true;
  if (t[i] != '.' || ++i == n) return false;  // "5." is written 5
  while (i < n && isDigit(t[i])) ++i;
  return i == n;
}

}  // namespace vwhost
