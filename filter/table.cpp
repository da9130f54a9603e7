// The dBase table reader: open, column definitions, record streaming with
// cell text, and stream positions.
//
// How a stream resumes.  Between records everything that streaming carries
// forward is in the save record: nextRecordPos (the next live record),
// recordsDone (records consumed, live and deleted) and, once told,
// streamPos (the reader's position, which after a stop equals
// nextRecordPos).  The rest of the instance is rebuilt from the file by
// VwStreamOpen and VwStreamSection (fieldIndex and sequential stay 0 from
// the open on).  So a host that stops after any record can come back with
// VwSetData and VwStreamSeek, on this instance or on another one with the
// same table open.
#include <array>
#include <cassert>
#include <bit>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "callbacks.h"
#include "dbfformat.h"
#include "field_types.h"
#include "vsd_dbs.h"
#include "vwchar.h"

namespace vw {
namespace {

using dbf::kDeleted;
using dbf::kDescriptorSize;
using dbf::kFirstDescriptor;
using dbf::kLengthAt;
using dbf::kTerminator;
using dbf::le32;
using dbf::recordsPresent;
constexpr int kNameBytes = dbf::kNameBytes;
static_assert(dbf::kFieldLimit == VW_FIELD_LIMIT, "the format's field limit is the instance's");

// Takes n bytes as n VwCharGet would, copying them to dst (when not null):
// straight out of the window where it has them, refilling byte by byte
// where it does not, so the host sees exactly the same calls; bytes past
// the file's known end are taken all at once.
void takeBytes(VwCharFile *r, uint8_t *dst, uint32_t n) noexcept {
  while (n > 0) {
    uint32_t chunk = windowLeft(r);
    if (chunk == 0) {
      if (atKnownEnd(r)) {  // the rest is all -1, and asks the host nothing
        if (dst != nullptr) std::memset(dst, 0xFF, n);
        takeMissing(r, n);
        return;
      }
      const int c = VwCharGet(r);
      if (dst != nullptr) *dst++ = static_cast<uint8_t>(c);
      --n;
      continue;
    }
    if (chunk > n) chunk = n;
    const uint8_t *src = takeInWindow(r, chunk);
    if (dst != nullptr) {
      std::memcpy(dst, src, chunk);
      dst += chunk;
    }
    n -= chunk;
  }
}

// n bytes taken as takeBytes takes them, into dst, which has room for
// n + kVwBufferSlack: the slack behind them is zeroed, so that the fixed
// blocks a conversion reads past a field are defined there, as they are in
// the window's buffer.  Returns dst.
const uint8_t *gatherBytes(VwCharFile *r, uint8_t *dst, uint32_t n) noexcept {
  std::memset(dst + n, 0, kVwBufferSlack);
  takeBytes(r, dst, n);
  return dst;
}

// Repositions the reader.  A failed host seek needs nothing here: the
// reader takes the target as its position all the same and its next refill
// seeks there again (vwchar.h), so what follows reads the right bytes or -1.
void moveTo(VwCharFile *r, uint32_t position) noexcept { (void)VwCharSeek(r, position, VW_SEEK_SET); }

bool isDeleted(int c) { return static_cast<uint8_t>(c) == kDeleted; }

// Steps over deleted records from the flag at `flagPos`, the next byte the
// reader gives; each one is counted.  Stops at the first flag that is not
// "*" (the end of the file gives -1, which is not), and where a record
// length of 0 would stand on the same flag for ever.  Returns the flag
// position of the live record found.
uint32_t skipDeleted(VwCharFile *r, VwDbsProc *p, uint32_t flagPos) noexcept {
  while (isDeleted(VwCharGet(r)) && p->recordLength != 0) {
    flagPos += p->recordLength;
    moveTo(r, flagPos);
    ++p->recordsDone;
  }
  return flagPos;
}

// The field table's entries give a length one byte (the instance's layout
// is the hosts'), and the widths beside it a byte each.  A C field longer
// than 255 bytes keeps the low byte of its length there, columnWidth 0 and
// the high byte in displayWidth: every other C entry has columnWidth >=
// length == displayWidth, so none looks like it.  Its real widths go out in
// the column record, whose width fields are wide enough.
static_assert(dbf::kFilterFacts['C'].width == 0, "a C field's cell is as wide as the field");

uint32_t fieldLength(VwFieldEntry f) noexcept {
  const bool wide = f.type == 'C' && f.columnWidth == 0 && f.displayWidth != 0;
  return wide ? f.length + 256u * f.displayWidth : f.length;
}

// The longest cell the filter gives: what the cell text holds in the
// layout with 8-byte pointers, the smaller one, so that both layouts give
// the same cells.  Only a C field can be longer (by the two-byte length
// reading); its text is cut there.
constexpr uint32_t kLongestCell = VW_INIT_DATA_OFFSET - 112 - 4 * VW_FIELD_LIMIT - 1;
static_assert(kLongestCell < VW_CELL_TEXT_SIZE && kLongestCell >= UINT8_MAX, "every field of one-byte length fits");
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(kLongestCell == VW_CELL_TEXT_SIZE - 1, "the 8-byte layout's cell text, less its NUL");
#endif
// The column record carries a wide field's widths: the longest field in
// its width, the longest cell in its displayWidth.
static_assert(sizeof VwColumnInfo::width == 4 && offsetof(VwColumnInfo, width) == 4);
static_assert(sizeof VwColumnInfo::displayWidth == 2 && offsetof(VwColumnInfo, displayWidth) == 56);
static_assert(kLongestCell <= UINT16_MAX && dbf::kLongestField <= UINT32_MAX);

// The record's lengths by both readings, over every field: those before
// `from` are in `sums` already, the rest are read here (their type, length
// and decimal count), up to the terminator or the slots the header length
// gives.  Asked only where the reading is in doubt (a C field with a
// decimal count, or skipped fields that do not add up), so that any other
// table is read with exactly the host calls it always was.
dbf::RecordLengths lengthsFrom(VwCharFile *r, const VwDbsProc *p, int from, dbf::RecordLengths sums) noexcept {
  for (int i = from; i < p->fieldCount; ++i) {
    const uint32_t d = dbf::descriptorAt(static_cast<uint32_t>(i));
    moveTo(r, d);
    if (VwCharGet(r) == kTerminator) break;
    moveTo(r, d + dbf::kTypeAt);
    const auto type = static_cast<uint8_t>(VwCharGet(r));
    moveTo(r, d + kLengthAt);
    const auto length = static_cast<uint8_t>(VwCharGet(r));
    sums.add(type, length, static_cast<uint8_t>(VwCharGet(r)));
  }
  return sums;
}

// Whether the open table is a level 7 one (dbfformat.h's rule), asked
// only once the first 32-byte descriptor has shown a NUL for its type
// letter: so every other table is read with the host calls it always was,
// and only such a header costs the reads of its descriptors and its version
// byte.  A level 7 table's field count becomes its descriptors before the
// terminator, which the rule has found.  Leaves the reader anywhere.
bool isLevel7(VwCharFile *r, VwDbsProc *p) noexcept {
  auto byteAt = [r](uint32_t at) {
    moveTo(r, at);
    return VwCharGet(r);
  };
  if (!dbf::isLevel7(p->headerLength, p->recordLength, byteAt)) return false;
  p->fieldCount = static_cast<int16_t>(dbf::level7Fields(p->headerLength, byteAt).count);
  p->fieldsShown = p->fieldCount > int16_t{VW_FIELD_LIMIT} ? int16_t{VW_FIELD_LIMIT} : p->fieldCount;
  return true;
}

void SetUpCellWidths(VwDbsProc *p) noexcept {
  VwCharFile *r = p->charFile;
  const uint32_t start = VwCharTell(r);
  const dbf::DescriptorLayout *layout = &dbf::kShortLayout;
  moveTo(r, layout->first);
  emitPlain(p, VW_SO_BEGIN_COLUMNS);

  VwColumnInfo column;
  std::memset(&column, 0, sizeof column);  // reserved bytes: zero, never stack garbage
  column.size = sizeof(VwColumnInfo);
  // The field list ends at the first descriptor slot that starts with the
  // terminator: the bytes after it (a database path, padding) are not
  // fields, and the records hold only the fields before it.
  //
  // The lengths are one-byte ones until a C field with a decimal count
  // makes the record length decide (dbfformat.h).  Level 7 tables, whose
  // descriptors the layout rule found to add up, keep one-byte lengths.
  //
  // A level 7 name has 32 bytes; the column record holds 11 and a NUL, as
  // for every table, so its first 11 bytes go there and a host that wants
  // the whole name reads it from the header.
  dbf::RecordLengths sums, total;  // the shown fields so far; all of them, once asked
  bool decided = false;
  auto reading = dbf::LengthReading::kOneByte;
  int shown = 0;
  for (; shown < p->fieldsShown; ++shown) {
    const uint32_t d = layout->at(static_cast<uint32_t>(shown));
    takeBytes(r, reinterpret_cast<uint8_t *>(column.name), kNameBytes);
    if (static_cast<uint8_t>(column.name[0]) == kTerminator) break;
    column.name[kNameBytes] = '\0';
    moveTo(r, d + layout->typeAt);
    VwFieldEntry &f = p->fields[shown];
    f.type = static_cast<uint8_t>(VwCharGet(r));
    if (shown == 0 && layout == &dbf::kShortLayout && f.type == 0) {
      if (isLevel7(r, p)) {
        // Read again from the first 48-byte descriptor.
        layout = &dbf::kLevel7Layout;
        decided = true;
        moveTo(r, layout->first);
        --shown;
        continue;
      }
      moveTo(r, d + layout->typeAt + 1);  // the rule's reads left the reader elsewhere
    }
    takeBytes(r, nullptr, layout->lengthAt - layout->typeAt - 1);  // as a reader steps, not a seek
    f.length = static_cast<uint8_t>(VwCharGet(r));
    const auto decimals = static_cast<uint8_t>(VwCharGet(r));
    if (!decided && dbf::RecordLengths::mayWiden(f.type, decimals)) {
      total = lengthsFrom(r, p, shown, sums);
      reading = total.reading(p->recordLength);
      decided = true;
    }
    sums.add(f.type, f.length, decimals);
    const uint32_t length = dbf::fieldLength(f.type, f.length, decimals, reading);
    // The name's own length, up to its first NUL: a column is as wide as a
    // person expects, not always 11.
    const auto nameLength = static_cast<uint32_t>(strnlen(column.name, kNameBytes));
    const dbf::FilterFacts &facts = dbf::kFilterFacts[f.type];
    column.width = nameLength > length ? nameLength : length;
    // A placeholder's or a word's width, else the field's, as much of it
    // as a cell holds.
    column.displayWidth = static_cast<uint16_t>(facts.width != 0 ? facts.width : length < kLongestCell ? length : kLongestCell);
    if (length > UINT8_MAX) {
      f.columnWidth = 0;
      f.displayWidth = static_cast<uint8_t>(length >> 8);
    } else {
      f.columnWidth = static_cast<uint8_t>(column.width);
      f.displayWidth = static_cast<uint8_t>(column.displayWidth);
    }
    column.nameBytes = kNameBytes;
    column.numeric = facts.numeric ? 1 : 0;
    emitColumn(p, &column);
    moveTo(r, d + layout->size);
  }
  if (shown < p->fieldsShown) {
    p->fieldCount = p->fieldsShown = static_cast<int16_t>(shown);
  } else {
    for (int i = shown; i < p->fieldCount; ++i) {
      const uint32_t d = layout->at(static_cast<uint32_t>(i));
      moveTo(r, d);
      if (VwCharGet(r) == kTerminator) {
        p->fieldCount = static_cast<int16_t>(i);
        break;
      }
      moveTo(r, d + layout->lengthAt);
      p->skipBytes += static_cast<uint8_t>(VwCharGet(r));
    }
    // Fields past the shown ones that do not add up with one-byte lengths
    // may be C fields of two-byte ones: the shown fields read alike either
    // way, the bytes stepped over do not.
    if (!decided && p->fieldCount > shown && sums.oneByte + static_cast<uint32_t>(p->skipBytes) != p->recordLength) {
      total = lengthsFrom(r, p, shown, sums);
      reading = total.reading(p->recordLength);
    }
    if (reading == dbf::LengthReading::kTwoByte)
      p->skipBytes += static_cast<int32_t>((total.twoByte - total.oneByte) - (sums.twoByte - sums.oneByte));
  }
  moveTo(r, start);
  emitPlain(p, VW_SO_END_COLUMNS);
}

uint32_t copyText(char *dst, const char *text, uint32_t length) {
  std::memcpy(dst, text, length);
  dst[length] = '\0';
  return length;
}

constexpr uint64_t kEightSpaces = 0x2020202020202020ull;
// The word-at-a-time scans below read the lowest address as the lowest byte.
constexpr bool kWordScan = std::endian::native == std::endian::little;

uint64_t load64(const uint8_t *s) noexcept {
  uint64_t w;
  std::memcpy(&w, s, sizeof w);
  return w;
}

// Length of s[0..n) without its trailing spaces, eight bytes a step; the
// last step overlaps bytes already known to be spaces.
uint32_t trimmedLength(const uint8_t *s, uint32_t n) noexcept {
  if (kWordScan && n >= 8) {
    for (uint32_t end = n;; end = end - 8 < 8 ? 8 : end - 8) {
      if (const uint64_t other = load64(s + end - 8) ^ kEightSpaces; other != 0)
        return end - 8 + static_cast<uint32_t>(63 - std::countl_zero(other)) / 8 + 1;
      if (end == 8) return 0;
    }
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Number of spaces s[0..n) starts with, eight bytes a step, the last step
// overlapping as above.
uint32_t leadingSpaces(const uint8_t *s, uint32_t n) noexcept {
  if (kWordScan && n >= 8) {
    for (uint32_t at = 0;; at = at + 16 > n ? n - 8 : at + 8) {
      if (const uint64_t other = load64(s + at) ^ kEightSpaces; other != 0)
        return at + static_cast<uint32_t>(std::countr_zero(other)) / 8;
      if (at == n - 8) return n;
    }
  }
  uint32_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  return i;
}

// memcpy for the short, unpredictable lengths of cells without a library
// call: two overlapping moves of one fixed size cover any length of their
// class, and never touch a byte outside [src, src + n).
void copyShort(char *dst, const uint8_t *src, uint32_t n) noexcept {
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<char>(src[i]);
  }
}

// C, N and F fields shorter than this are converted as fixed blocks
// (with SSE2; trimmed as any other without).
constexpr uint32_t kShortField = 64;

#if defined(__SSE2__)
// Short C, N and F fields are the common case, and their random text
// lengths make every data-dependent branch a guess: for a field of fewer
// than 64 bytes with twice its block of the reader's buffer from its start,
// find the text with one mask and store a fixed block (the 16-byte blocks
// that hold the field's length and one byte more), whatever its length,
// with every byte from the text's end on zero.  So the NUL comes in the
// same 16-byte stores as the text: a host that reads the cell sixteen
// bytes at a time then gets its bytes forwarded from those stores, where a
// NUL stored on its own would make each such read wait for the stores to
// reach the cache.
static_assert(kVwBufferSlack >= 2 * kShortField, "a block read from the window stays in the buffer");

// Bit i set where byte i of the 16 at s is a space.
inline uint64_t spaces16(const uint8_t *s) noexcept {
  const __m128i spaces = _mm_set1_epi8(' ');
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)), spaces)));
}

// Bit i set where byte i of the Block bytes at s is a space.
template <uint32_t Block>
uint64_t spacesIn(const uint8_t *s) noexcept {
  uint64_t isSpace = 0;
  for (uint32_t k = 0; k < Block; k += 16) isSpace |= spaces16(s + k) << k;
  return isSpace;
}

// 64 bytes of 0xFF then 64 of 0: the 16 bytes from 64 - n + k on keep
// the bytes of block k (of 16) that lie before n.
constexpr auto kKeepBefore = [] {
  std::array<uint8_t, 2 * kShortField> t{};
  for (uint32_t i = 0; i < kShortField; ++i) t[i] = 0xFF;
  return t;
}();

// Stores Block bytes from `from` at text, sixteen at a time, with every
// byte from the n-th on (n < Block) zero.
template <uint32_t Block>
[[gnu::always_inline]] inline void storeTerminated(char *text, const uint8_t *from, uint32_t n) noexcept {
  static_assert(Block <= kShortField);
  const uint8_t *keep = kKeepBefore.data() + kShortField - n;
  for (uint32_t k = 0; k < Block; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keep + k));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text + k), _mm_and_si128(v, mask));
  }
}

// A C field's text ends after its last byte that is not a space; an N or
// F field's starts at its first.  Both are found without a branch: the
// bits from `length` on stand for the bytes past the field, set or clear
// as "not found" needs them.
template <uint32_t Block>
[[gnu::always_inline]] inline uint32_t shortCellIn(const uint8_t *src, uint32_t length, uint8_t type, char *text) noexcept {
  assert(length < Block);
  const uint64_t isSpace = spacesIn<Block>(src);
  if (type == 'C') {
    const uint64_t inField = (uint64_t{1} << length) - 1;
    const auto n = static_cast<uint32_t>(std::bit_width((~isSpace & inField) << 1 | 1)) - 1;
    storeTerminated<Block>(text, src, n);
    return n;
  }
  const auto lead = static_cast<uint32_t>(std::countr_zero(~isSpace | uint64_t{1} << length));
  storeTerminated<Block>(text, src + lead, length - lead);
  return length - lead;
}

#endif

// A C field without its trailing spaces, an N or F field without its
// leading ones, built in text with its NUL.
uint32_t trimmedCell(const uint8_t *src, uint32_t length, uint8_t type, char *text) noexcept {
  uint32_t from = 0, n = length;
  if (type == 'C') n = trimmedLength(src, length);
  else from = leadingSpaces(src, length), n -= from;
  if (n > kLongestCell) n = kLongestCell;  // only a C field of a two-byte length is longer
  copyShort(text, src + from, n);
  text[n] = '\0';
  return n;
}

// The cell of a C field of `length` bytes (more than a gathering buffer
// holds) that does not lie in the window, taken as takeBytes takes it, so
// with the same host calls: its first kLongestCell bytes are kept in text
// on the way and the end of its text found, without a buffer of its size.
// Bytes past the file's known end are -1 (0xFF), as takeBytes gives them.
uint32_t wideTextCell(VwCharFile *r, uint32_t length, char *text) noexcept {
  uint32_t at = 0, end = 0;  // bytes taken; one past the last that is not a space
  auto keep = [&](const uint8_t *src, uint32_t n) {
    if (at < kLongestCell) std::memcpy(text + at, src, n < kLongestCell - at ? n : kLongestCell - at);
    if (const uint32_t t = trimmedLength(src, n); t != 0) end = at + t;
    at += n;
  };
  while (at < length) {
    uint32_t chunk = windowLeft(r);
    if (chunk == 0) {
      if (atKnownEnd(r)) {  // the rest is all -1, and asks the host nothing
        if (at < kLongestCell) std::memset(text + at, 0xFF, (length < kLongestCell ? length : kLongestCell) - at);
        takeMissing(r, length - at);
        end = length;
        break;
      }
      const auto c = static_cast<uint8_t>(VwCharGet(r));
      keep(&c, 1);
      continue;
    }
    if (chunk > length - at) chunk = length - at;
    keep(takeInWindow(r, chunk), chunk);
  }
  const uint32_t n = end < kLongestCell ? end : kLongestCell;
  text[n] = '\0';
  return n;
}

#if !defined(__SSE2__)
template <uint32_t Block>
uint32_t shortCellIn(const uint8_t *src, uint32_t length, uint8_t type, char *text) noexcept {
  return trimmedCell(src, length, type, text);
}
#endif

// Logical texts by the first byte that is not a space.
enum : uint8_t { kYes, kTrue, kNo, kFalse, kUnknown };
constexpr auto kLogicalOf = [] {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = kUnknown;
  t['Y'] = t['y'] = kYes;
  t['T'] = t['t'] = kTrue;
  t['N'] = t['n'] = kNo;
  t['F'] = t['f'] = t[' '] = kFalse;
  return t;
}();
constexpr uint8_t kLogicalLength[] = {3, 4, 2, 5, 7};

// The instance's logical texts, in the order of kLogicalOf's values, read
// from the instance when a logical cell needs one (not copied for every
// record read by position).
struct LogicalWords {
  static constexpr const char *VwDbsProc::*kWord[] = {&VwDbsProc::yesText, &VwDbsProc::trueText, &VwDbsProc::noText,
                                                      &VwDbsProc::falseText, &VwDbsProc::unknownText};
  const VwDbsProc *p;
  explicit LogicalWords(const VwDbsProc *instance) noexcept : p(instance) {}
  const char *word(uint8_t which) const noexcept { return p->*kWord[which]; }
};

// The cell of a logical field of `length` bytes at src: the word for its
// first byte that is not a space.
uint32_t logicalCell(const uint8_t *src, uint32_t length, const LogicalWords &words, char *text) noexcept {
  const uint32_t lead = leadingSpaces(src, length);
  const uint8_t which = kLogicalOf[lead < length ? src[lead] : static_cast<uint8_t>(' ')];
  // Each word lives NUL-padded in an 8-byte field of the init data: one
  // fixed move, NUL included, and no call for a length that changes from
  // cell to cell.
  static_assert(sizeof VwDbsInit.yes == 8 && sizeof VwDbsInit.unknown == 8 && sizeof VwDbsInit.trueWord == 8);
  static_assert(sizeof "UNKNOWN" == 8, "the longest word leaves its NUL in the field");
#if defined(__SSE2__)
  // Sixteen bytes in one store, as the short cells are stored.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(text), _mm_loadl_epi64(reinterpret_cast<const __m128i *>(words.word(which))));
#else
  std::memcpy(text, words.word(which), 8);
#endif
  return kLogicalLength[which];
}

// YYYYMMDD becomes MM/DD/YY.  Bytes a short field lacks show as spaces; a
// long one is taken whole, and only its first eight bytes count.
uint32_t dateCell(const uint8_t *src, uint32_t length, char *text) noexcept {
  if (kWordScan && length >= 8) {  // in one word
    const uint64_t d = load64(src);
    const uint64_t date = (d >> 32 & 0xFFFF) | uint64_t{'/'} << 16 | (d >> 48 & 0xFFFF) << 24 | uint64_t{'/'} << 40 |
                          (d >> 16 & 0xFFFF) << 48;
#if defined(__SSE2__)
    // The date and its NUL in one 16-byte store, as the short cells are stored.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text), _mm_cvtsi64_si128(static_cast<long long>(date)));
#else
    std::memcpy(text, &date, 8);
    text[8] = '\0';
#endif
    return 8;
  }
  uint8_t digits[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(digits, src, length < 8 ? length : 8);
  const uint8_t date[9] = {digits[4], digits[5], '/', digits[6], digits[7], '/', digits[2], digits[3], '\0'};
  std::memcpy(text, date, sizeof date);
  return 8;
}

// How a field is converted: a short C, N or F field as a fixed block of
// 16, 32, 48 or 64 bytes (the least that holds its length and a NUL), a
// date and a logical field by their own rules, any other by its type's
// rule in the field-type table.  stepFor() alone decides; the streaming
// loop asks it once per read, not at every cell.
enum class Conversion : uint8_t {
  kText16, kText32, kText48, kText64,
  kNumber16, kNumber32, kNumber48, kNumber64,
  kDate, kLogical, kOther,
  kEnd  // past the last shown field, in the streaming loop's steps
};
struct FieldStep {
  Conversion how;
  dbf::FilterCell cell;  // the type's rule, for kOther
  uint16_t length;
};
static_assert(dbf::kLongestField <= UINT16_MAX);

[[gnu::always_inline]] inline FieldStep stepFor(VwFieldEntry f) noexcept {
  const dbf::FilterCell cell = dbf::kFilterFacts[f.type].cell;
  const bool text = cell == dbf::FilterCell::kTrimEnd, number = cell == dbf::FilterCell::kTrimStart;
  const auto length = static_cast<uint16_t>(fieldLength(f));
  if ((text || number) && length < kShortField) {
    const auto first = static_cast<uint8_t>(text ? Conversion::kText16 : Conversion::kNumber16);
    return {static_cast<Conversion>(first + length / 16), cell, length};
  }
  if (cell == dbf::FilterCell::kDate) return {Conversion::kDate, cell, length};
  if (cell == dbf::FilterCell::kLogical) return {Conversion::kLogical, cell, length};
  return {Conversion::kOther, cell, length};
}

// The cell of a field that no other conversion takes: the placeholder of
// a memo, OLE or binary field, a long C, N or F field trimmed, any other
// type's bytes unchanged.
uint32_t otherCell(const uint8_t *src, FieldStep f, const VwDbsProc *p, char *text) noexcept {
  switch (f.cell) {
    case dbf::FilterCell::kMemo: return copyText(text, p->memoText, dbf::kFilterFacts['M'].width);
    case dbf::FilterCell::kOle: return copyText(text, p->oleText, dbf::kFilterFacts['G'].width);
    case dbf::FilterCell::kBinary: return copyText(text, p->binaryText, dbf::kFilterFacts['B'].width);
    case dbf::FilterCell::kTrimEnd: return trimmedCell(src, f.length, 'C', text);
    case dbf::FilterCell::kTrimStart: return trimmedCell(src, f.length, 'N', text);
    case dbf::FilterCell::kDate:     // converted by their own steps
    case dbf::FilterCell::kLogical:
    case dbf::FilterCell::kBytes:
      break;
  }
  copyShort(text, src, f.length);  // passed unchanged
  text[f.length] = '\0';
  return f.length;
}

// The cell of field f, converted as step (stepFor(f)) says, whose bytes
// lie in the reader's window at src, built in text with its NUL; returns
// its length.  Blocks may be read past the field, within the buffer's
// slack, and stored behind the text where that saves a branch.
[[gnu::always_inline]] inline uint32_t cellInWindow(const uint8_t *src, FieldStep step,
                                                    const VwDbsProc *p, const LogicalWords &words, char *text) noexcept {
  const uint32_t length = step.length;
  switch (step.how) {
    case Conversion::kText16: return shortCellIn<16>(src, length, 'C', text);
    case Conversion::kText32: return shortCellIn<32>(src, length, 'C', text);
    case Conversion::kText48: return shortCellIn<48>(src, length, 'C', text);
    case Conversion::kText64: return shortCellIn<64>(src, length, 'C', text);
    case Conversion::kNumber16: return shortCellIn<16>(src, length, 'N', text);
    case Conversion::kNumber32: return shortCellIn<32>(src, length, 'N', text);
    case Conversion::kNumber48: return shortCellIn<48>(src, length, 'N', text);
    case Conversion::kNumber64: return shortCellIn<64>(src, length, 'N', text);
    case Conversion::kDate: return dateCell(src, length, text);
    case Conversion::kLogical: return logicalCell(src, length, words, text);
    case Conversion::kOther: return otherCell(src, step, p, text);
    case Conversion::kEnd: return 0;  // no field: only the streaming loop's steps end with it
  }
  __builtin_unreachable();  // a step is one of the conversions above
}

// Builds the cell of field f in cellText from the reader; returns its
// length.  Every conversion takes all of the field's bytes.  A field that
// lies in the window is converted where it lies; one that crosses a refill
// is first gathered through the byte rule, then converted the same way.
// Either way the host sees the same calls and the reader ends at the next
// field.
uint32_t buildCell(VwCharFile *r, VwDbsProc *p, VwFieldEntry f, const LogicalWords &words) noexcept {
  const FieldStep step = stepFor(f);
  const uint32_t length = step.length;
  const uint8_t *src;
  uint8_t gathered[UINT8_MAX + kVwBufferSlack];
  if (windowLeft(r) >= length) src = takeInWindow(r, length);
  else if (length > UINT8_MAX) return wideTextCell(r, length, p->cellText);
  else src = gatherBytes(r, gathered, length);
  return cellInWindow(src, step, p, words, p->cellText);
}

// Bytes of the record that the shown fields and the skipped ones take.
uint32_t recordSpan(const VwDbsProc *p) noexcept {
  uint32_t span = p->skipBytes > 0 ? static_cast<uint32_t>(p->skipBytes) : 0;
  for (int i = 0; i < p->fieldsShown; ++i) span += fieldLength(p->fields[i]);
  return span;
}

// What stays the same from one cell to the next while records flow: a
// host may not call into the instance from a callback, so the callback and
// the user words are those of the whole read.
struct CellSink {
  SOEmitCellFn cell;
  uint32_t user1, user2;
  LogicalWords words;
  explicit CellSink(const VwDbsProc *p) noexcept
      : cell(callbackAt<SOEmitCellFn>(p, VW_SO_EMIT_CELL)), user1(p->user1), user2(p->user2), words(p) {}
  // Sends the cell of `length` bytes at text, NUL-terminated; an empty
  // cell goes out as NULL.  The callback's result means nothing.
  void emit(const char *text, uint32_t length) const noexcept {
    assert(text[length] == '\0');
    (void)cell(length != 0 ? text : nullptr, user1, user2);
  }
};

// The cells of the shown fields whose bytes lie in the window from src on,
// each converted as stepOf(i) says: the steps worked out for the read, or
// stepFor() asked there and then.
template <class StepOf>
[[gnu::always_inline]] inline void cellsInWindow(const uint8_t *src, VwDbsProc *p, int shown, const CellSink &sink,
                                                 StepOf stepOf) noexcept {
  char *text = p->cellText;
  for (int i = 0; i < shown; ++i) {
    const FieldStep step = stepOf(i);
    sink.emit(text, cellInWindow(src, step, p, sink.words, text));
    src += step.length;
  }
}

// What the steps a reader keeps depend on besides the field table, which
// only the open and the section write.
uint64_t stepsKey(const VwDbsProc *p) noexcept {
  return static_cast<uint16_t>(p->fieldsShown) | uint64_t{p->recordLength} << 16 | uint64_t{p->headerLength} << 32 |
         uint64_t{static_cast<uint16_t>(p->skipBytes)} << 48;
}

static_assert(sizeof(FieldStep) == sizeof(uint32_t) && std::is_trivially_copyable_v<FieldStep>);

// Works out the steps of p's shown fields once, into the reader its
// section was read through, for the records read by position after it.
void keepSteps(VwCharFile *r, const VwDbsProc *p) noexcept {
  const int shown = p->fieldsShown > 0 ? p->fieldsShown : 0;
  for (int i = 0; i < shown; ++i) r->steps[i] = std::bit_cast<uint32_t>(stepFor(p->fields[i]));
  r->stepsSpan = recordSpan(p);
  r->stepsKey = stepsKey(p);
  r->stepsOf = p;
}

// The steps r keeps for p, or null when it keeps none for p as it stands.
const uint32_t *keptSteps(const VwCharFile *r, const VwDbsProc *p) noexcept {
  return r->stepsOf == p && r->stepsKey == stepsKey(p) ? r->steps : nullptr;
}

// The cells of one record, whose first field byte is the next one the
// reader gives; `span` bytes of fields in all.  The reader ends past them,
// on the next record's flag.  A record that lies whole in the window is
// converted where it lies and the reader moved past it once; any other is
// read field by field.  The cells and the host calls are the same either
// way.  The one body of the streaming loop's general path and of reading
// by position; `steps`, when given, are the fields' steps kept for it.
void recordCells(VwCharFile *r, VwDbsProc *p, uint32_t span, const uint32_t *steps = nullptr) noexcept {
  const CellSink sink(p);
  if (windowLeft(r) >= span) {
    if (steps != nullptr)
      cellsInWindow(r->nextByte, p, p->fieldsShown, sink, [steps](int i) { return std::bit_cast<FieldStep>(steps[i]); });
    else
      cellsInWindow(r->nextByte, p, p->fieldsShown, sink, [p](int i) { return stepFor(p->fields[i]); });
    (void)takeInWindow(r, span);  // the bytes were converted in place
    return;
  }
  for (int i = 0; i < p->fieldsShown; ++i) sink.emit(p->cellText, buildCell(r, p, p->fields[i], sink.words));
  if (p->skipBytes > 0) takeBytes(r, nullptr, static_cast<uint32_t>(p->skipBytes));
}

// Counts the record at `position` and sends its break; the host's answer
// is kept in stopRequested.  True when the host asked to stop.
bool endRecord(VwDbsProc *p, uint32_t position) noexcept {
  ++p->recordsDone;
  p->stopRequested = static_cast<int16_t>(emitBreak(p, VW_BREAK_RECORD, position));
  return p->stopRequested != 0;
}

// The streaming loop's general path: the next record of the stream, where
// the reader already stands (one past its flag), then the deleted records
// after it, up to the next live one.  True when the host asked to stop.
bool streamRecord(VwCharFile *r, VwDbsProc *p, uint32_t span) noexcept {
  const uint32_t position = p->nextRecordPos;
  recordCells(r, p, span);
  p->nextRecordPos = skipDeleted(r, p, position - 1 + p->recordLength) + 1;
  return endRecord(p, position);
}

// Records of at most this many bytes that cross the end of the reader's
// window are gathered first, through the byte rule (so with the same host
// calls), and converted from the copy by the streaming loop's own code.
constexpr uint32_t kGatherSpan = 1024;

// Whether streamInWindow takes the next record: it lies whole in the
// window with the flag after it, or it is short enough to gather.
bool inFastPath(const VwCharFile *r, uint32_t span) noexcept { return span <= kGatherSpan || windowLeft(r) > span; }

// The streaming loop's fast path: the records that lie whole in the window
// together with the flag after them, and those of at most kGatherSpan
// bytes that do not, streamRecord's work record after record, with what
// stays the same from one record to the next kept at hand.  The cells of
// a record that crosses the window's end go out after the host's read of
// its rest; their texts are the same.  A record's cells follow its steps
// up to kEnd, each conversion going to the next one's code by the table
// below (labels in the order of Conversion).  The instance's save record
// is up to date at every break.  Returns true when the host asked to
// stop, false when the next record needs the general path (or none is
// left).  Not inlined: the table holds addresses of this function's own
// code.  Each conversion ends in a jump of its own, so that the machine
// learns which conversion follows which (the build keeps the compiler
// from folding those ends into one).
[[gnu::noinline]] bool streamInWindow(VwCharFile *r, VwDbsProc *p, uint32_t span, const FieldStep *steps) noexcept {
  const CellSink sink(p);
  const auto brk = callbackAt<SOEmitBreakFn>(p, VW_SO_EMIT_BREAK);
  const uint32_t recordLength = p->recordLength;
  const uint32_t count = p->recordCount;
  char *const text = p->cellText;
  uint32_t done = p->recordsDone;
  uint8_t gathered[kGatherSpan + kVwBufferSlack];
  static const void *const code[] = {&&text16, &&text32, &&text48, &&text64, &&number16, &&number32,
                                     &&number48, &&number64, &&date, &&logical, &&other, &&end};
  static_assert(sizeof code / sizeof code[0] == static_cast<size_t>(Conversion::kEnd) + 1);
  do {
    const uint32_t position = p->nextRecordPos;
    const bool whole = windowLeft(r) > span;  // the record and the flag after it
    const uint8_t *src = whole ? r->nextByte : gatherBytes(r, gathered, span);
    const uint8_t flag = whole ? src[span] : 0;  // else skipDeleted reads it
    const FieldStep *step = steps;
    uint32_t n;
#define VW_NEXT_CELL() \
  sink.emit(text, n);  \
  src += step->length; \
  ++step;              \
  goto *code[static_cast<uint8_t>(step->how)]
    goto *code[static_cast<uint8_t>(step->how)];
  text16: n = shortCellIn<16>(src, step->length, 'C', text); VW_NEXT_CELL();
  text32: n = shortCellIn<32>(src, step->length, 'C', text); VW_NEXT_CELL();
  text48: n = shortCellIn<48>(src, step->length, 'C', text); VW_NEXT_CELL();
  text64: n = shortCellIn<64>(src, step->length, 'C', text); VW_NEXT_CELL();
  number16: n = shortCellIn<16>(src, step->length, 'N', text); VW_NEXT_CELL();
  number32: n = shortCellIn<32>(src, step->length, 'N', text); VW_NEXT_CELL();
  number48: n = shortCellIn<48>(src, step->length, 'N', text); VW_NEXT_CELL();
  number64: n = shortCellIn<64>(src, step->length, 'N', text); VW_NEXT_CELL();
  date: n = dateCell(src, step->length, text); VW_NEXT_CELL();
  logical: n = logicalCell(src, step->length, sink.words, text); VW_NEXT_CELL();
  other: n = otherCell(src, *step, p, text); VW_NEXT_CELL();
#undef VW_NEXT_CELL
  end:
    // The look-ahead: the flag after the fields, as skipDeleted reads it.
    if (whole && flag != kDeleted) {
      (void)takeInWindow(r, span + 1);  // the fields, converted in place, and the flag
      p->nextRecordPos = position + recordLength;
    } else {
      if (whole) (void)takeInWindow(r, span);  // the fields, converted in place
      p->nextRecordPos = skipDeleted(r, p, position - 1 + recordLength) + 1;
      done = p->recordsDone;
    }
    p->recordsDone = ++done;
    const int32_t answer = brk(VW_BREAK_RECORD, position, sink.user1, sink.user2);
    p->stopRequested = static_cast<int16_t>(answer);
    if (p->stopRequested != 0) return true;
  } while (done < count && inFastPath(r, span));
  return false;
}

}  // namespace
}  // namespace vw

using namespace vw;

extern "C" {

VW_API int32_t VwStreamOpen(VwCharFile *reader, int32_t typeIdArg, uint32_t, VwOpenInfo *info, VwDbsProc *p) noexcept {
  assert(reader != nullptr && info != nullptr && p != nullptr);
  const auto typeId = static_cast<int16_t>(typeIdArg);
  const VwDbsIdEntry *type = nullptr;
  for (int i = 0; i < NTypesPerFilter; ++i)
    if (VwDbsId[i].typeId == typeId) type = &VwDbsId[i];
  if (type == nullptr) return -2;

  reader->stepsOf = nullptr;  // the field table is made again
  info->typeMark = kTypeMark;
  info->typeFlags = kOpenInfoFlags;
  std::memcpy(info->typeName, type->name, std::strlen(type->name) + 1);

  p->memoText = VwDbsInit.memo;
  p->oleText = VwDbsInit.ole;
  p->binaryText = VwDbsInit.binary;
  p->trueText = VwDbsInit.trueWord;
  p->falseText = VwDbsInit.falseWord;
  p->yesText = VwDbsInit.yes;
  p->noText = VwDbsInit.no;
  p->unknownText = VwDbsInit.unknown;

  p->charFile = reader;
  p->recordsDone = 0;
  p->skipBytes = 0;
  p->fieldIndex = 0;

  // Record count, header length and record length lie side by side.
  static_assert(dbf::kHeaderLengthAt == dbf::kRecordCountAt + 4 && dbf::kRecordLengthAt == dbf::kRecordCountAt + 6);
  moveTo(reader, dbf::kRecordCountAt);
  uint32_t b[8];
  for (uint32_t &byte : b) byte = static_cast<uint32_t>(VwCharGet(reader));
  p->recordCount = le32(b[0], b[1], b[2], b[3]);
  p->sequential = 0;
  p->headerLength = static_cast<uint16_t>(b[4] + 256u * b[5]);
  p->recordLength = static_cast<uint16_t>(b[6] + 256u * b[7]);
  p->fieldCount = static_cast<int16_t>(dbf::fieldCountForHeaderLength(p->headerLength));
  p->fieldsShown = p->fieldCount > int16_t{VW_FIELD_LIMIT} ? int16_t{VW_FIELD_LIMIT} : p->fieldCount;

  // No record is invented past the end of the file: bound the header's count
  // by the records the file holds, when the host can tell the file's size.
  if (VwCharSeek(reader, 0, VW_SEEK_END) == 0) {
    const uint32_t present = recordsPresent(VwCharTell(reader), p->headerLength, p->recordLength);
    if (present < p->recordCount) p->recordCount = present;
  }

  moveTo(reader, p->headerLength);
  p->streamPos = p->headerLength;
  return 0;
}

VW_API int32_t VwStreamSection(VwCharFile *reader, VwDbsProc *p) noexcept {
  assert(reader != nullptr && p != nullptr);
  p->charFile = reader;
  emitSectionKind(p, VW_SECTION_TABLE);
  SetUpCellWidths(p);
  keepSteps(reader, p);
  uint32_t flagPos = VwCharTell(reader);
  if (flagPos < p->headerLength) {
    moveTo(reader, p->headerLength);
    flagPos = p->headerLength;
  }
  p->nextRecordPos = skipDeleted(reader, p, flagPos) + 1;
  return 0;
}

VW_API VwCharFile *VwStreamReadRecord(VwCharFile *reader, uint32_t position, VwDbsProc *p) noexcept {
  assert(reader != nullptr && p != nullptr);
  p->charFile = reader;
  moveTo(reader, position);
  if (const uint32_t *steps = keptSteps(reader, p)) recordCells(reader, p, reader->stepsSpan, steps);
  else recordCells(reader, p, recordSpan(p));
  (void)endRecord(p, position);  // the answer is left in stopRequested; nothing follows here to stop
  return reader;
}

VW_API int32_t VwStreamRead(VwCharFile *reader, VwDbsProc *p) noexcept {
  assert(reader != nullptr && p != nullptr);
  p->charFile = reader;
  // The field table stays as the section start left it while records flow.
  const uint32_t span = recordSpan(p);
  // A header shorter than one descriptor gives -1 fields: none is shown.
  const int shown = p->fieldsShown > 0 ? p->fieldsShown : 0;
  FieldStep steps[VW_FIELD_LIMIT + 1];
  for (int i = 0; i < shown; ++i) steps[i] = stepFor(p->fields[i]);
  steps[shown] = {Conversion::kEnd, dbf::FilterCell::kBytes, 0};
  // "<", not "!=": the deleted records stepped over after the last counted
  // one may carry recordsDone past the header's number, and the stream must
  // end all the same.
  while (p->recordsDone < p->recordCount) {
    const bool stopped =
        inFastPath(reader, span) ? streamInWindow(reader, p, span, steps) : streamRecord(reader, p, span);
    if (stopped) return 0;
  }
  (void)emitBreak(p, VW_BREAK_END, 0);  // the end's answer asks nothing: there is nothing left to stop
  return 1;
}

VW_API int32_t VwStreamTell(VwCharFile *reader, VwDbsProc *p) noexcept {
  assert(reader != nullptr && p != nullptr);
  p->streamPos = VwCharTell(reader);
  return 0;
}

VW_API int16_t VwStreamSeek(VwCharFile *reader, VwDbsProc *p) noexcept {
  assert(reader != nullptr && p != nullptr);
  return static_cast<int16_t>(VwCharSeek(reader, p->streamPos, VW_SEEK_SET));
}

VW_API void *VwGetData(void *save, VwDbsProc *p) noexcept {
  assert(save != nullptr && p != nullptr);
  std::memcpy(save, p, sizeof(VwDbsSave));
  return save;
}

VW_API void *VwSetData(void *save, VwDbsProc *p) noexcept {
  assert(save != nullptr && p != nullptr);
  std::memcpy(p, save, sizeof(VwDbsSave));
  return save;
}

}  // extern "C"
