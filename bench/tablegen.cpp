/*
 * Makes up table contents from a layout, a seed and a record number, with no running random state.
 * A layout comes from schemaByName or manyFields, makeHeader turns it into the leading bytes, and
 * RecordMaker fills in one record at a time by hashing seed and index and handing a fresh hash to
 * a filler chosen by field type. Since a record depends on nothing but those inputs, records can
 * be made in any order or in chunks and come out the same. makeTable joins header, records and end
 * marker in memory.
 */
#include "tablegen.h"

#include <cstring>

#include "dbfbuilder.h"

namespace vwbench {

namespace {

// Scrambles 64 bits without keeping state. Each step can be undone, so different inputs never give
// the same result; the fillers call it again whenever they need fresh bits.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

constexpr const char *kWords[] = {"ANNA",   "BERGER", "CASTLE", "DELTA",   "EMBER",  "FJORD",  "GARNET",
                                  "HARBOR", "IVORY",  "JUNIPER", "KESTREL", "LANTERN", "MEADOW", "NORTH",
                                  "OAK",    "PEBBLE", "QUARRY", "RIVER",   "SAGE",   "TIMBER", "UMBER",
                                  "VALE",   "WILLOW", "YARROW"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

// Text of words and spaces filling between a quarter and all of the field,
// then padded with spaces: what a name or address column looks like.
void fillText(uint8_t *out, uint32_t length, uint64_t h) {
  std::memset(out, ' ', length);
  if (length == 0) return;
  // For a length of 30 this is 7 + h % 24, so 7 to 30 characters. The last word is cut off at the
  // target.
  const uint32_t target = length / 4 + static_cast<uint32_t>(h % (length - length / 4 + 1));
  uint32_t n = 0;
  while (n < target) {
    h = mix(h);
    const char *w = kWords[h % kWordCount];
    const uint32_t wl = static_cast<uint32_t>(std::strlen(w));
    for (uint32_t i = 0; i < wl && n < target; ++i) out[n++] = static_cast<uint8_t>(w[i]);
    if (n < target) ++n;  // the space between words
  }
}

// A number right-aligned in the field: a random count of digits, the
// decimals after a point, sometimes a minus sign, sometimes left blank.
void fillNumber(uint8_t *out, uint32_t length, uint32_t decimals, uint64_t h) {
  std::memset(out, ' ', length);
  if (length == 0 || h % 50 == 0) return;  // 2 % blank
  // Columns left of the decimal point, sign included: length 12 with 2 decimals leaves 9. A field
  // too narrow for a digit, the point and its decimals is filled as a whole number.
  const uint32_t room = decimals > 0 && length > decimals + 1 ? length - decimals - 1 : length;
  // At most room - 1 digits once room exceeds 2, which keeps a column for the minus sign: 1 to 8
  // digits when room is 9.
  const uint32_t intDigits = 1 + static_cast<uint32_t>((h >> 8) % (room > 2 ? room - 1 : 1));
  const bool negative = (h >> 20) % 8 == 0 && intDigits + 1 <= room;
  // Digits are written from the right end leftwards, so the number ends up right-aligned and the
  // blanks from memset remain in front.
  uint32_t pos = length;
  uint64_t r = mix(h);
  if (decimals > 0 && length > decimals + 1) {
    for (uint32_t i = 0; i < decimals; ++i, r /= 10) out[--pos] = static_cast<uint8_t>('0' + r % 10);
    out[--pos] = '.';
  }
  r = mix(r);
  // The leading digit of a longer number is drawn from 1 to 9, so no zero padding appears; a
  // single digit may be 0.
  for (uint32_t i = 0; i < intDigits && pos > 0; ++i, r /= 10)
    out[--pos] = static_cast<uint8_t>('0' + (i + 1 == intDigits && intDigits > 1 ? 1 + r % 9 : r % 10));
  if (negative && pos > 0) out[--pos] = '-';
}

void fillDate(uint8_t *out, uint32_t length, uint64_t h) {
  std::memset(out, ' ', length);
  if (length < 8 || h % 100 == 0) return;  // 1 % blank
  const uint32_t year = 1950 + static_cast<uint32_t>(h % 80);
  const uint32_t month = 1 + static_cast<uint32_t>((h >> 8) % 12);
  // Stopping at 28 keeps the day valid in every month, February included, without a calendar
  // check.
  const uint32_t day = 1 + static_cast<uint32_t>((h >> 16) % 28);
  const uint32_t v[8] = {year / 1000, year / 100 % 10, year / 10 % 10, year % 10, month / 10, month % 10, day / 10, day % 10};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>('0' + v[i]);
}

void fillLogical(uint8_t *out, uint32_t length, uint64_t h) {
  std::memset(out, ' ', length);
  if (length == 0) return;
  static constexpr char kLetters[] = "TFTFYN?";
  // The modulus 7 covers the letters but not the string's closing zero byte. T and F come up twice
  // as often as Y, N or ?.
  out[0] = static_cast<uint8_t>(kLetters[h % 7]);
}

}  // namespace

uint16_t TableSchema::recordLength() const {
  // Starts at 1 for the deletion flag ahead of the fields; narrow gives 1 + 89 = 90. The sum must
  // stay within 65535 to survive the 16-bit result.
  uint32_t n = 1;
  for (const auto &f : fields) n += f.length;
  return static_cast<uint16_t>(n);
}

uint32_t TableSchema::recordsFor(uint64_t bytes) const {
  // A size no larger than the header gives 0 records instead of wrapping around in the unsigned
  // subtraction.
  const uint64_t body = bytes > headerLength() ? bytes - headerLength() : 0;
  return static_cast<uint32_t>(body / recordLength());
}

TableSchema schemaByName(const std::string &name) {
  TableSchema t;
  t.name = name;
  if (name == "narrow") {
    t.fields = {{"NAME", 'C', 30, 0},  {"CITY", 'C', 25, 0},  {"AMOUNT", 'N', 12, 2},
                {"BORN", 'D', 8, 0},   {"ACTIVE", 'L', 1, 0}, {"CODE", 'N', 13, 0}};
    t.deletedPerMille = 50;
  } else if (name == "wide") {
    static const FieldDef kCycle[] = {{"C", 'C', 10, 0}, {"N", 'N', 8, 0},  {"D", 'D', 8, 0},
                                       {"L", 'L', 1, 0},  {"T", 'C', 12, 0}, {"A", 'N', 10, 2},
                                       {"F", 'F', 12, 3}, {"S", 'C', 5, 0}};
    // Sixteen rounds of the eight kinds, 1057 bytes a record. The index appended to each name
    // keeps the names distinct: C0, N1, up to S127.
    for (int i = 0; i < 128; ++i) {
      FieldDef f = kCycle[i % 8];
      f.name += std::to_string(i);
      t.fields.push_back(f);
    }
    t.deletedPerMille = 50;
  } else if (name == "char") {
    t.fields = {{"NAME", 'C', 40, 0},   {"STREET", 'C', 60, 0}, {"CITY", 'C', 30, 0},
                {"REMARK", 'C', 50, 0}, {"TITLE", 'C', 20, 0},  {"NOTE", 'C', 50, 0}};
    t.deletedPerMille = 50;
  } else if (name == "numeric") {
    for (int i = 0; i < 24; ++i)
      t.fields.push_back({std::string("V").append(std::to_string(i)), i % 4 == 3 ? 'F' : 'N', 10, static_cast<uint8_t>(i % 3 == 0 ? 2 : 0)});
    t.deletedPerMille = 50;
  } else {
    // An empty name is how callers learn that the schema is unknown; mktable tests for it.
    t.name.clear();
  }
  return t;
}

std::vector<std::string> schemaNames() { return {"narrow", "wide", "char", "numeric"}; }

TableSchema manyFields(int n) {
  TableSchema t;
  t.name = std::string("fields").append(std::to_string(n));
  for (int i = 0; i < n; ++i) t.fields.push_back({std::string("F").append(std::to_string(i)), 'C', 5, 0});
  return t;
}

std::vector<uint8_t> makeHeader(const TableSchema &layout, uint32_t records) {
  vwtest::DbfBuilder b;
  for (const auto &f : layout.fields) b.field(f.name, f.type, f.length, f.decimals);
  // The header announces records that are not there yet: callers append them directly after these
  // bytes and write the end marker themselves.
  b.recordCount(records).eofMarker(false);
  return b.bytes();
}

RecordMaker::RecordMaker(const TableSchema &layout, uint64_t seed) : layout_(layout), seed_(seed) {}

bool RecordMaker::deleted(uint64_t index) const {
  // Hashed apart from the field contents, so the flag can be asked for without making the record.
  // A deletedPerMille of 50 marks about 5 % of records.
  return mix(seed_ * 0x100000001B3ull ^ index) % 1000 < layout_.deletedPerMille;
}

// Writes exactly recordLength() bytes at out, which the caller must provide. Rehashing before each
// field gives neighbours of the same type different contents.
void RecordMaker::make(uint64_t index, uint8_t *out) const {
  *out++ = deleted(index) ? '*' : ' ';
  uint64_t h = mix(seed_ ^ (index * 0x9E3779B97F4A7C15ull));
  for (const auto &f : layout_.fields) {
    h = mix(h);
    switch (f.type) {
      case 'N':
      case 'F': fillNumber(out, f.length, f.decimals, h); break;
      case 'D': fillDate(out, f.length, h); break;
      case 'L': fillLogical(out, f.length, h); break;
      default: fillText(out, f.length, h); break;
    }
    out += f.length;
  }
}

std::vector<uint8_t> makeTable(const TableSchema &layout, uint32_t records, uint64_t seed) {
  std::vector<uint8_t> bytes = makeHeader(layout, records);
  const size_t head = bytes.size();
  const uint16_t rl = layout.recordLength();
  // The extra byte holds the end marker. Widening to 64 bits before multiplying keeps large tables
  // from overflowing 32-bit arithmetic.
  bytes.resize(head + uint64_t{records} * rl + 1);
  RecordMaker maker(layout, seed);
  for (uint32_t i = 0; i < records; ++i) maker.make(i, bytes.data() + head + uint64_t{i} * rl);
  bytes.back() = kEndMarker;
  return bytes;
}

}  // namespace vwbench
