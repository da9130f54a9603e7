// The field types, one row each: what the filter makes of a field's bytes,
// what the host renders from them, and what kind of value they hold.  The
// filter, the host's renderer and row reader, and the tools all ask this
// table; adding a type is adding its row and its conversion.
//
// A row holds for a type letter, in tables of one descriptor layout or of
// any, and for fields of one length or of any.  The first row that holds
// decides: a "B" field of 8 bytes is a double, any other "B" field a memo
// pointer, and an "I" field that is not 4 bytes falls to the last row,
// whose bytes the filter passes as they are.
//
// What the filter does is a matter of the letter alone (its rules know no
// lengths): rows of one letter agree on it, which the static_asserts below
// check.
//
// Header-only and free of the rest of the project, like dbfformat.h.
#ifndef DBF_FIELD_TYPES_H
#define DBF_FIELD_TYPES_H

#include <array>
#include <cstdint>

namespace dbf {

// What a field's cells hold, as a host types them.
enum class ValueKind : uint8_t {
  kText,      // characters in the table's code page
  kInteger,   // a whole number stored in binary
  kDecimal,   // an exact number: digits as text, or a binary count of fixed decimals
  kFloat,     // a floating-point number, as digits or in binary
  kDate,
  kDateTime,
  kLogical,   // true, false, or not set
  kMemoText,  // text kept in the memo file
  kBinary,    // bytes no text stands for (a memo of binary data, an OLE object)
  kHidden,    // no value of its own: the null flags of the fields beside it
};

// The word --columns and --info show for a kind.
constexpr const char *valueKindName(ValueKind k) {
  constexpr const char *kNames[] = {"text",    "integer", "decimal", "float",  "date",
                                    "datetime", "logical", "memo text", "binary", "hidden"};
  return kNames[static_cast<uint8_t>(k)];
}

// How the filter turns the field's bytes into cell text.
enum class FilterCell : uint8_t {
  kTrimEnd,    // the bytes without the spaces at their end
  kTrimStart,  // the bytes from the first one that is not a space
  kDate,       // YYYYMMDD as MM/DD/YY
  kLogical,    // one of five words, by the first byte that is not a space
  kMemo,       // the memo placeholder, "(Memo File)"
  kOle,        // "(OLE Field)"
  kBinary,     // "(Binary Data)"
  kBytes,      // the bytes as they are
};

// How the host renders the field from the record's bytes.
enum class Render : uint8_t {
  kFilter,          // the filter's cell stands
  kHidden,          // not shown: _NullFlags
  kLogical,         // T t Y y true, F f N n false, ? blank NUL null
  kDate,            // YYYYMMDD as YYYY-MM-DD
  kInt32LE,         // little-endian 32-bit integer
  kFlippedInt32BE,  // big-endian 32-bit integer, its sign bit inverted
  kCurrency,        // little-endian 64-bit count of 1/10,000
  kDoubleLE,        // little-endian double
  kOrderedDoubleBE, // big-endian double, sign bit set when positive, all bits inverted when negative
  kDateTime,        // Julian day and milliseconds, two little-endian 32-bit numbers
  kTimestamp,       // big-endian double of milliseconds from 0001-01-01 as day 1
  kMemoText,        // a memo pointer to text
  kMemoBinary,      // a memo pointer to binary data
  kVarchar,         // text whose length may be in its last byte
  kVarbinary,       // bytes whose length may be in their last byte
};

// What a logical field's first byte that is not a space says: 1 true,
// 0 false, -1 not set (?, a blank, NUL), -2 no logical value at all.  A
// table: it is asked for every logical cell.
inline constexpr std::array<int8_t, 256> kLogicalBytes = [] {
  std::array<int8_t, 256> t{};
  for (auto &v : t) v = -2;
  for (uint8_t b : {'T', 't', 'Y', 'y'}) t[b] = 1;
  for (uint8_t b : {'F', 'f', 'N', 'n'}) t[b] = 0;
  for (uint8_t b : {'?', ' ', '\0'}) t[b] = -1;
  return t;
}();
constexpr int logicalByte(uint8_t b) { return kLogicalBytes[b]; }

// The descriptor layouts a row holds for: 32-byte descriptors (dBase III,
// IV, FoxPro, Visual FoxPro) or the 48-byte ones of level 7 tables.
enum class Descriptors : uint8_t { kAny, kShort, kLevel7 };

// What the version byte alone suggests: level 7 tables have version bytes
// 0x04 and 0x8C, but dBase IV writes 0x04 too, so a reader that has the
// header decides by dbfformat.h's isLevel7 (the host's identification
// keeps the answer).
constexpr Descriptors descriptorsOf(uint8_t version) {
  return (version & 0x07) == 0x04 ? Descriptors::kLevel7 : Descriptors::kShort;
}

struct FieldType {
  char letter;              // 0 in the last row: any other letter
  Descriptors descriptors;  // the layouts the row holds for
  uint8_t fixedSize;        // 0: any length; else only fields of this length
  ValueKind kind;
  bool numeric;             // its values are numbers: right-aligned, typed as numbers
  FilterCell filterCell;
  bool filterNumeric;       // the filter marks the column numeric
  uint8_t filterWidth;      // the width of the filter's text; 0: the field's length
  uint8_t shownWidth;       // the width of the rendered text; 0: the filter's
  Render render;
  const char *binaryName;   // what a placeholder calls binary data of this type, or nullptr
};

// clang-format off
inline constexpr FieldType kFieldTypes[] = {
  // letter layouts            size kind                  numeric filter cell             num    fw  sw  render                    binary name
  {'C', Descriptors::kAny,     0, ValueKind::kText,     false, FilterCell::kTrimEnd,   false,  0,  0, Render::kFilter,          nullptr},
  {'N', Descriptors::kAny,     0, ValueKind::kDecimal,  true,  FilterCell::kTrimStart, true,   0,  0, Render::kFilter,          nullptr},
  {'F', Descriptors::kAny,     0, ValueKind::kFloat,    true,  FilterCell::kTrimStart, false,  0,  0, Render::kFilter,          nullptr},
  {'D', Descriptors::kAny,     0, ValueKind::kDate,     false, FilterCell::kDate,      false,  0, 10, Render::kDate,            nullptr},
  {'L', Descriptors::kAny,     0, ValueKind::kLogical,  false, FilterCell::kLogical,   false,  7,  5, Render::kLogical,         nullptr},
  {'M', Descriptors::kAny,     0, ValueKind::kMemoText, false, FilterCell::kMemo,      false, 11, 30, Render::kMemoText,        nullptr},
  {'G', Descriptors::kAny,     0, ValueKind::kBinary,   false, FilterCell::kOle,       false, 11,  0, Render::kMemoBinary,      "OLE Field"},
  {'B', Descriptors::kAny,     8, ValueKind::kFloat,    true,  FilterCell::kBinary,    false, 13, 17, Render::kDoubleLE,        nullptr},
  {'B', Descriptors::kAny,     0, ValueKind::kBinary,   false, FilterCell::kBinary,    false, 13,  0, Render::kMemoBinary,      "Binary Data"},
  {'P', Descriptors::kAny,     0, ValueKind::kBinary,   false, FilterCell::kBytes,     false,  0,  0, Render::kMemoBinary,      "Picture"},
  {'W', Descriptors::kAny,     0, ValueKind::kBinary,   false, FilterCell::kBytes,     false,  0,  0, Render::kMemoBinary,      "Binary Data"},
  {'I', Descriptors::kLevel7,  4, ValueKind::kInteger,  true,  FilterCell::kBytes,     false,  0, 11, Render::kFlippedInt32BE,  nullptr},
  {'I', Descriptors::kAny,     4, ValueKind::kInteger,  true,  FilterCell::kBytes,     false,  0, 11, Render::kInt32LE,         nullptr},
  {'+', Descriptors::kAny,     4, ValueKind::kInteger,  true,  FilterCell::kBytes,     false,  0, 11, Render::kFlippedInt32BE,  nullptr},
  {'Y', Descriptors::kAny,     8, ValueKind::kDecimal,  true,  FilterCell::kBytes,     false,  0, 21, Render::kCurrency,        nullptr},
  {'O', Descriptors::kAny,     8, ValueKind::kFloat,    true,  FilterCell::kBytes,     false,  0, 17, Render::kOrderedDoubleBE, nullptr},
  {'T', Descriptors::kAny,     8, ValueKind::kDateTime, false, FilterCell::kBytes,     false,  0, 19, Render::kDateTime,        nullptr},
  {'@', Descriptors::kAny,     8, ValueKind::kDateTime, false, FilterCell::kBytes,     false,  0, 19, Render::kTimestamp,       nullptr},
  {'V', Descriptors::kAny,     0, ValueKind::kText,     false, FilterCell::kBytes,     false,  0,  0, Render::kVarchar,         nullptr},
  {'Q', Descriptors::kAny,     0, ValueKind::kBinary,   false, FilterCell::kBytes,     false,  0,  0, Render::kVarbinary,       "Binary Data"},
  {'0', Descriptors::kAny,     0, ValueKind::kHidden,   false, FilterCell::kBytes,     false,  0,  0, Render::kHidden,          nullptr},
  {0,   Descriptors::kAny,     0, ValueKind::kText,     false, FilterCell::kBytes,     false,  0,  0, Render::kFilter,          nullptr},
};
// clang-format on

inline constexpr const FieldType &kOtherType = kFieldTypes[std::size(kFieldTypes) - 1];
static_assert(kOtherType.letter == 0, "the last row takes every other letter");

// The row for a field of type `letter` and `length` bytes in a table of
// the given layout.
constexpr const FieldType &fieldType(char letter, uint32_t length, Descriptors layout = Descriptors::kShort) {
  for (const FieldType &t : kFieldTypes) {
    if (t.letter != letter && t.letter != 0) continue;
    if (t.descriptors != Descriptors::kAny && t.descriptors != layout) continue;
    if (t.fixedSize != 0 && t.fixedSize != length) continue;
    return t;
  }
  return kOtherType;
}
static_assert(fieldType('B', 8).render == Render::kDoubleLE && fieldType('B', 10).render == Render::kMemoBinary);
static_assert(fieldType('I', 4).render == Render::kInt32LE && fieldType('I', 3).render == Render::kFilter);
static_assert(fieldType('I', 4, Descriptors::kLevel7).render == Render::kFlippedInt32BE);
static_assert(fieldType('c', 10).filterCell == FilterCell::kBytes, "letters are case-sensitive");

// What the filter does with a letter, the same for every row of it: a
// table by byte, for the filter's loops.
struct FilterFacts {
  FilterCell cell = FilterCell::kBytes;
  bool numeric = false;
  uint8_t width = 0;  // 0: the field's length
};

namespace detail {
constexpr bool sameFilterFacts(const FieldType &a, const FieldType &b) {
  return a.filterCell == b.filterCell && a.filterNumeric == b.filterNumeric && a.filterWidth == b.filterWidth;
}
constexpr bool filterFactsAgree() {
  for (const FieldType &a : kFieldTypes)
    for (const FieldType &b : kFieldTypes)
      if (a.letter == b.letter && !sameFilterFacts(a, b)) return false;
  return true;
}
}  // namespace detail
static_assert(detail::filterFactsAgree(), "the filter's rules go by the letter alone");

inline constexpr std::array<FilterFacts, 256> kFilterFacts = [] {
  std::array<FilterFacts, 256> t{};
  for (FilterFacts &f : t) f = {kOtherType.filterCell, kOtherType.filterNumeric, kOtherType.filterWidth};
  for (const FieldType &r : kFieldTypes)
    if (r.letter != 0) t[static_cast<uint8_t>(r.letter)] = {r.filterCell, r.filterNumeric, r.filterWidth};
  return t;
}();
static_assert(kFilterFacts['L'].width == 7 && kFilterFacts['N'].numeric && !kFilterFacts['F'].numeric);

// The width a column of this type takes in an aligned table: the filter's
// text, or the rendered text when the host renders the field.  Never less
// than the field's length.
constexpr uint32_t shownWidth(const FieldType &t, uint32_t length, bool rendered) {
  uint32_t w = t.filterWidth != 0 ? t.filterWidth : length;
  if (rendered && t.render != Render::kFilter && t.shownWidth != 0) w = t.shownWidth;
  return w > length ? w : length;
}

}  // namespace dbf

#endif  // DBF_FIELD_TYPES_H
