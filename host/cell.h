// One cell of a row as the row reader hands it to a host: typed, with the
// text a person reads beside the value.
//
// Every cell has `text`, UTF-8, valid during the call that hands it over:
//   kText      the text (memo text included);
//   kInteger,
//   kDecimal,
//   kFloat     the number's digits, sign and point normalised ("-0.5",
//              "12.50", "1e+300"), exactly as the table stores them: never
//              a rounded double;
//   kDate      YYYY-MM-DD, kDateTime YYYY-MM-DDTHH:MM:SS;
//   kLogical   "true" or "false";
//   kBinary    a placeholder that says what it is: "(OLE Field, 1234 bytes)";
//              its data in `bytes` when the reader was asked for them;
//   kNull      "" for a field that holds no value, or the bytes as stored
//              (decoded) when they are not a value of the field's type: a
//              number that overflowed ("*****"), a date the calendar lacks,
//              a logical byte that means neither.  `invalid` tells them
//              apart.  A person still sees the stored text; a typed output
//              gives null.
#ifndef VWHOST_CELL_H
#define VWHOST_CELL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "field_types.h"

namespace vwhost {

enum class CellKind : uint8_t { kNull, kText, kInteger, kDecimal, kFloat, kDate, kDateTime, kLogical, kBinary };

struct Date {
  int32_t year = 0;  // may be below 1 or above 9999 for binary datetimes
  uint8_t month = 0, day = 0;
};

struct Cell {
  CellKind kind = CellKind::kNull;
  bool invalid = false;  // kNull: the field holds bytes that are no value of its type
  bool logical = false;  // kLogical
  bool sizeKnown = false;  // kBinary: `integer` is the data's size in bytes
  Date date;             // kDate, kDateTime
  uint32_t second = 0;   // kDateTime: seconds since midnight
  int64_t integer = 0;   // kInteger; kBinary: bytes, when sizeKnown
  std::string_view text;
  // kBinary: the data itself, when the row reader was opened with
  // Options::binaryBytes (the memo block's bytes, up to the cap memo text
  // has; a varbinary field's bytes), valid as `text` is; else empty.
  std::string_view bytes;

  static Cell null() { return {}; }
  static Cell ofText(std::string_view t) {
    Cell c;
    c.kind = CellKind::kText;
    c.text = t;
    return c;
  }
  // Stored bytes that are no value of the field's type.
  static Cell invalidText(std::string_view stored) {
    Cell c;
    c.invalid = true;
    c.text = stored;
    return c;
  }
};

// A number's kinds: their text is digits in normal form.
constexpr bool isNumberKind(CellKind k) {
  return k == CellKind::kInteger || k == CellKind::kDecimal || k == CellKind::kFloat;
}

// The kind of cell a field of this kind gives when the host renders it.
constexpr CellKind cellKindOf(dbf::ValueKind k) {
  switch (k) {
    case dbf::ValueKind::kText: case dbf::ValueKind::kMemoText: return CellKind::kText;
    case dbf::ValueKind::kInteger: return CellKind::kInteger;
    case dbf::ValueKind::kDecimal: return CellKind::kDecimal;
    case dbf::ValueKind::kFloat: return CellKind::kFloat;
    case dbf::ValueKind::kDate: return CellKind::kDate;
    case dbf::ValueKind::kDateTime: return CellKind::kDateTime;
    case dbf::ValueKind::kLogical: return CellKind::kLogical;
    case dbf::ValueKind::kBinary: return CellKind::kBinary;
    case dbf::ValueKind::kHidden: return CellKind::kNull;
  }
  return CellKind::kText;
}

// Number text as a table stores it ("  -12.50", "+7", "007", ".5", "5.",
// "1.5E-3") in the form a cell gives it: blanks around it dropped, no "+",
// no leading zeros, a digit before the point and after it when there is a
// point ("-0.5", "5", "1.5e-3").  False, and `out` meaningless, when the
// text is not a number (empty, "*****", "1,5", "1.2.3").
[[nodiscard]] bool normalizeNumber(std::string_view text, std::string &out);
// Whether `n` bytes at t are a number already in that form, without an
// exponent: -?(0|[1-9][0-9]*)(\.[0-9]+)?, the way most tables store one.
bool isCanonicalNumber(const char *t, size_t n);

}  // namespace vwhost

#endif  // VWHOST_CELL_H
