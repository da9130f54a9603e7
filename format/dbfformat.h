// The dBase table format, as this project reads it: where the header and
// the field descriptors keep their numbers, how those numbers are decoded,
// and which records a file of a given size holds.
//
// Header-only and free of any other part of the project, so that the
// filter, the host (which never links the filter's code), the tests, the
// benchmarks and the fuzzer all use the same facts.
//
//   offset  size  header
//        0     1  version byte
//        1     3  date of last update (YY MM DD, YY from 1900)
//        4     4  record count, little-endian, deleted records included
//        8     2  header length: the file offset of the first record
//       10     2  record length, the deletion flag included
//       29     1  language driver (code page mark)
//       32  32*n  field descriptors, ended by a 0x0D byte
//
//   offset  size  field descriptor
//        0    11  name, NUL-padded
//       11     1  type letter
//       12     4  field's offset in the record (Visual FoxPro), else unused
//       16     1  length in bytes
//       17     1  decimal count
//       18     1  field flags (Visual FoxPro: 0x02 nullable, 0x04 binary)
//
// Level 7 tables (version byte whose low three bits are 4) lay the header
// out otherwise, as the published level 7 file structure gives it:
//
//   offset  size  level 7 header
//       32    32  language driver name, NUL-padded ("DBWINUS0")
//       68  48*n  field descriptors, ended by a 0x0D byte; the field
//                 properties follow it, inside the header length
//
//   offset  size  level 7 field descriptor
//        0    32  name, NUL-padded
//       32     1  type letter
//       33     1  length in bytes
//       34     1  decimal count
//       40     4  next autoincrement value
//
// Records follow the header, recordLength bytes each: a deletion flag ("*"
// for deleted) and the fields in descriptor order.  A record's position is
// the offset of its first field byte, one past its flag.
#ifndef DBF_FORMAT_H
#define DBF_FORMAT_H

#include <cstdint>

namespace dbf {

// ---- Header ----------------------------------------------------------------
inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kVersionAt = 0;
inline constexpr uint32_t kUpdateAt = 1;
inline constexpr uint32_t kRecordCountAt = 4;
inline constexpr uint32_t kHeaderLengthAt = 8;
inline constexpr uint32_t kRecordLengthAt = 10;
inline constexpr uint32_t kLanguageDriverAt = 29;

// ---- Field descriptors -----------------------------------------------------
inline constexpr uint32_t kFirstDescriptor = 32;
inline constexpr uint32_t kDescriptorSize = 32;
inline constexpr uint32_t kNameAt = 0;
inline constexpr uint32_t kNameBytes = 11;
inline constexpr uint32_t kTypeAt = 11;
inline constexpr uint32_t kDisplacementAt = 12;
inline constexpr uint32_t kLengthAt = 16;
inline constexpr uint32_t kDecimalsAt = 17;
inline constexpr uint32_t kFlagsAt = 18;
inline constexpr uint8_t kTerminator = 0x0D;  // first byte of the descriptor after the last

// Visual FoxPro field flags.
inline constexpr uint8_t kFlagSystem = 0x01;    // hidden column (_NullFlags)
inline constexpr uint8_t kFlagNullable = 0x02;
inline constexpr uint8_t kFlagBinary = 0x04;

// Visual FoxPro tables keep the path of their database in this many bytes
// after the terminator.
inline constexpr uint32_t kBackLinkSize = 263;

// The filter's field table holds this many entries; fields past them are
// stepped over.
inline constexpr int kFieldLimit = 400;

// Descriptor i begins here.
constexpr uint32_t descriptorAt(uint32_t i) { return kFirstDescriptor + kDescriptorSize * i; }

// The field count the header length alone gives: header length / 32 - 1,
// a signed division (a header shorter than 32 bytes gives -1).
constexpr int fieldCountForHeaderLength(int headerLength) { return headerLength / 32 - 1; }
static_assert(fieldCountForHeaderLength(97) == 2 && fieldCountForHeaderLength(12833) == 400);
static_assert(fieldCountForHeaderLength(31) == -1 && fieldCountForHeaderLength(63) == 0);

// The fields a header holds: the descriptors before the first slot that
// starts with the terminator, or, where no slot the header length gives
// does, as many as it gives.  The bytes after the terminator (a database
// path, padding) are no fields, and the records hold none of them.
// byteAt(offset) yields the file's byte there, or -1 past its end.
template <class ByteAt>
constexpr int fieldCount(int headerLength, ByteAt byteAt) {
  const int slots = fieldCountForHeaderLength(headerLength);
  for (int i = 0; i < slots; ++i)
    if (byteAt(descriptorAt(static_cast<uint32_t>(i))) == kTerminator) return i;
  return slots;
}
namespace detail {
// Two descriptors, the terminator, then a padding slot; and one descriptor
// whose header length counts no terminator.
constexpr int paddedByte(uint32_t at) { return at == descriptorAt(2) ? kTerminator : ' '; }
constexpr int unterminatedByte(uint32_t at) { return at < 64 ? 'A' : -1; }
}  // namespace detail
static_assert(fieldCount(32 + 32 * 3 + 1 + 40, detail::paddedByte) == 2);
static_assert(fieldCount(64, detail::unterminatedByte) == 1 && fieldCount(31, detail::paddedByte) == -1);

// ---- Level 7 headers -------------------------------------------------------
inline constexpr uint32_t kDriverNameAt = 32;
inline constexpr uint32_t kDriverNameBytes = 32;
inline constexpr uint32_t kLevel7FirstDescriptor = 68;
inline constexpr uint32_t kLevel7DescriptorSize = 48;
inline constexpr uint32_t kLevel7NameBytes = 32;
inline constexpr uint32_t kLevel7TypeAt = 32;
inline constexpr uint32_t kLevel7LengthAt = 33;
inline constexpr uint32_t kLevel7DecimalsAt = 34;

// Where a layout keeps its descriptors and, in each, what.
struct DescriptorLayout {
  uint32_t first, size, nameBytes, typeAt, lengthAt, decimalsAt;
  constexpr uint32_t at(uint32_t i) const { return first + size * i; }
};
inline constexpr DescriptorLayout kShortLayout{kFirstDescriptor, kDescriptorSize, kNameBytes,
                                               kTypeAt, kLengthAt, kDecimalsAt};
inline constexpr DescriptorLayout kLevel7Layout{kLevel7FirstDescriptor, kLevel7DescriptorSize, kLevel7NameBytes,
                                                kLevel7TypeAt, kLevel7LengthAt, kLevel7DecimalsAt};

// What the 48-byte descriptors of a header say: how many there are before
// the terminator and 1 + their lengths; 0 fields when no slot inside the
// header length starts with the terminator.
struct Level7Fields {
  int count = 0;
  uint32_t recordLength = 0;
};
template <class ByteAt>
constexpr Level7Fields level7Fields(uint32_t headerLength, ByteAt byteAt) {
  uint32_t sum = 1;
  int n = 0;
  for (uint32_t d = kLevel7FirstDescriptor; d < headerLength; d += kLevel7DescriptorSize, ++n) {
    if (byteAt(d) == kTerminator) return {n, sum};
    if (d + kLevel7DescriptorSize > headerLength) break;  // a slot cut by the header's end
    sum += static_cast<uint8_t>(byteAt(d + kLevel7LengthAt));
  }
  return {};
}

// Whether a header is a level 7 one.  Version byte 0x04 is written both by
// dBase IV (32-byte descriptors) and by level 7, so the bytes decide too:
// where the 32-byte reading has its first type letter, a level 7 header
// has the twelfth byte of its driver name, a NUL for every driver name;
// and the 48-byte descriptors end in the terminator inside the header and
// add up to the record length.  Asked in this order, so that a reader
// reaches for the version byte (outside the bytes it holds at the start)
// only for a header that passed the rest.  byteAt as for fieldCount.
template <class ByteAt>
constexpr bool isLevel7(uint32_t headerLength, uint32_t recordLength, ByteAt byteAt) {
  if (byteAt(kFirstDescriptor + kTypeAt) != 0) return false;
  const Level7Fields f = level7Fields(headerLength, byteAt);
  if (f.count == 0 || f.recordLength != recordLength) return false;
  const int version = byteAt(kVersionAt);
  return version >= 0 && (version & 0x07) == 0x04;
}
// Whether a header looks like a level 7 one before its descriptors are
// added up: for a clear refusal of one whose descriptors do not reconcile.
template <class ByteAt>
constexpr bool looksLevel7(ByteAt byteAt) {
  const int version = byteAt(kVersionAt);
  return version >= 0 && (version & 0x07) == 0x04 && byteAt(kFirstDescriptor + kTypeAt) == 0;
}
namespace detail {
// A level 7 header of two fields (C 10, N 5), header length 68 + 96 + 1.
constexpr int level7Byte(uint32_t at) {
  if (at == kVersionAt) return 0x04;
  if (at == kLevel7FirstDescriptor + kLevel7LengthAt) return 10;
  if (at == kLevel7FirstDescriptor + kLevel7DescriptorSize + kLevel7LengthAt) return 5;
  if (at == kLevel7FirstDescriptor + 2 * kLevel7DescriptorSize) return kTerminator;
  return at < 32 ? 0 : 'A' * (at % 48 < 11);
}
constexpr int dbase4Byte(uint32_t at) { return at == kFirstDescriptor + kTypeAt ? 'C' : level7Byte(at); }
}  // namespace detail
static_assert(isLevel7(165, 16, detail::level7Byte) && !isLevel7(165, 17, detail::level7Byte));
static_assert(!isLevel7(164, 16, detail::level7Byte), "the terminator lies outside the header");
static_assert(!isLevel7(165, 16, detail::dbase4Byte) && looksLevel7(detail::level7Byte));

// ---- Field lengths ---------------------------------------------------------
// A C field's length is its length byte, but some writers give C fields
// longer than 255 bytes and keep the high byte of the length in the decimal
// count.  Which reading a table takes is decided once for all its fields,
// by the header's record length: the two-byte one where it, and not the
// one-byte one, gives 1 + the field lengths.  So a C field whose decimal
// count is set in a table that adds up keeps its one-byte length.
enum class LengthReading : uint8_t { kOneByte, kTwoByte };

// The longest a field can be: the record length is 16 bits and counts the
// deletion flag too.
inline constexpr uint32_t kLongestField = 0xFFFF - 1;

constexpr uint32_t fieldLength(uint8_t type, uint8_t lengthByte, uint8_t decimals, LengthReading reading) {
  return reading == LengthReading::kTwoByte && type == 'C' ? lengthByte + 256u * decimals : lengthByte;
}
// What the decimal count of a field read this way means: for a C field of
// the two-byte reading it was the high byte of the length, and no count.
constexpr uint8_t fieldDecimals(uint8_t type, uint8_t decimals, LengthReading reading) {
  return reading == LengthReading::kTwoByte && type == 'C' ? 0 : decimals;
}

// 1 + the field lengths under each reading, descriptor by descriptor; the
// filter and the host both decide with it.  32-bit sums: 2046 descriptors
// of 65535 bytes stay far below the wrap.
struct RecordLengths {
  uint32_t oneByte = 1;
  uint32_t twoByte = 1;
  constexpr void add(uint8_t type, uint8_t lengthByte, uint8_t decimals) {
    oneByte += lengthByte;
    twoByte += fieldLength(type, lengthByte, decimals, LengthReading::kTwoByte);
  }
  constexpr LengthReading reading(uint32_t recordLength) const {
    return oneByte != recordLength && twoByte == recordLength ? LengthReading::kTwoByte : LengthReading::kOneByte;
  }
  // Whether a descriptor can make the readings differ: only a C field with
  // a decimal count.
  static constexpr bool mayWiden(uint8_t type, uint8_t decimals) { return type == 'C' && decimals != 0; }
};
namespace detail {
// A 300-byte C field (44 + 256) and a 10-byte N field; the same C field
// where its length byte alone adds up; one whose readings both fail.
constexpr LengthReading readingOf(uint8_t cDecimals, uint32_t recordLength) {
  RecordLengths s;
  s.add('C', 44, cDecimals);
  s.add('N', 10, 2);
  return s.reading(recordLength);
}
}  // namespace detail
static_assert(detail::readingOf(1, 311) == LengthReading::kTwoByte);
static_assert(detail::readingOf(1, 55) == LengthReading::kOneByte && detail::readingOf(1, 300) == LengthReading::kOneByte);
static_assert(detail::readingOf(0, 311) == LengthReading::kOneByte, "no decimal count: nothing to widen");
static_assert(fieldLength('C', 44, 1, LengthReading::kTwoByte) == 300 && fieldLength('N', 10, 2, LengthReading::kTwoByte) == 10);
static_assert(fieldLength('C', 44, 1, LengthReading::kOneByte) == 44);

// ---- Records ---------------------------------------------------------------
inline constexpr uint8_t kDeleted = '*';
inline constexpr uint8_t kEndOfFile = 0x1A;  // often written after the last record

// Records present in a file of `size` bytes: those whose record position
// (one past the flag) lies inside the file, so a record cut short by the
// end of the file is present.  A record that is its flag alone (record
// length 1) is present when its flag is.  A record length of 0 holds none.
constexpr uint32_t recordsPresent(uint32_t size, uint32_t headerLength, uint32_t recordLength) {
  if (recordLength == 0 || size <= headerLength) return 0;
  const uint32_t body = size - headerLength;
  if (recordLength == 1) return body;
  return body < 2 ? 0 : (body - 2) / recordLength + 1;
}
static_assert(recordsPresent(100, 33, 10) == 7);  // the 7th record is cut short, still present
static_assert(recordsPresent(104, 33, 10) == 7 && recordsPresent(105, 33, 10) == 8);
static_assert(recordsPresent(34, 33, 1) == 1 && recordsPresent(34, 33, 0) == 0);

// Record position of record i (counted from 0).
constexpr uint64_t recordPosition(uint32_t headerLength, uint32_t recordLength, uint32_t i) {
  return uint64_t{headerLength} + uint64_t{recordLength} * i + 1;
}

// ---- Numbers ---------------------------------------------------------------
// Numbers in the table file are little-endian, those in FoxPro memo files
// big-endian.  Decoded from unsigned bytes, never by casting a buffer.
constexpr uint32_t le16(const uint8_t *b) { return b[0] | uint32_t{b[1]} << 8; }
constexpr uint32_t le32(const uint8_t *b) { return le16(b) | le16(b + 2) << 16; }
constexpr uint64_t le64(const uint8_t *b) { return le32(b) | uint64_t{le32(b + 4)} << 32; }
constexpr uint32_t be16(const uint8_t *b) { return uint32_t{b[0]} << 8 | b[1]; }
constexpr uint32_t be32(const uint8_t *b) { return be16(b) << 16 | be16(b + 2); }

namespace detail {
inline constexpr uint8_t kProbe[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
}
static_assert(le16(detail::kProbe) == 0x0201 && le32(detail::kProbe) == 0x04030201u);
static_assert(le64(detail::kProbe) == 0x0807060504030201ull);
static_assert(be16(detail::kProbe) == 0x0102 && be32(detail::kProbe) == 0x01020304u);

// The same sum over byte values as a reader yields them, where a byte
// missing at the end of the file is -1 and enters the sum as -1 in 32-bit
// arithmetic.
constexpr uint32_t le32(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return b0 + 256u * b1 + 65536u * b2 + 16777216u * b3;
}
static_assert(le32(0x01, 0x02, 0x03, 0x04) == 67305985u);
static_assert(le32(static_cast<uint32_t>(-1), 0, 0, 0) == 0xFFFFFFFFu);

}  // namespace dbf

#endif  // DBF_FORMAT_H
