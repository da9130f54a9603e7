// Tables for measuring: a few fixed schemas whose records are made one at a
// time from their index, so that a table of any size can be written as a
// stream, held in memory, or made up on the fly by a host.
//
// The header comes from the tests' table builder; the records are made here
// with the same padding rules (numbers to the right, everything else to the
// left), since a builder that holds every record would not scale to 10 M.
#ifndef VWBENCH_TABLEGEN_H
#define VWBENCH_TABLEGEN_H

#include <cstdint>
#include <string>
#include <vector>

namespace vwbench {

struct FieldDef {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals;
};

struct TableSchema {
  std::string name;
  std::vector<FieldDef> fields;
  uint32_t deletedPerMille = 0;  // share of records flagged deleted

  uint16_t recordLength() const;  // flag included
  uint16_t headerLength() const { return static_cast<uint16_t>(32 + 32 * fields.size() + 1); }
  uint64_t fileSize(uint64_t records) const { return headerLength() + records * recordLength() + 1; }
  // Records of a table of about `bytes` bytes.
  uint32_t recordsFor(uint64_t bytes) const;
};

// narrow: 6 fields, 90-byte records, 5 % deleted; wide: 128 fields of mixed
// types; char: six long character fields; numeric: 24 numeric fields.
TableSchema schemaByName(const std::string &name);  // empty name on an unknown one
std::vector<std::string> schemaNames();
// n character fields of 5 bytes: for the cost of opening.
TableSchema manyFields(int n);

// The header and field descriptors for `records` records, as the builder
// writes them (terminator included).
std::vector<uint8_t> makeHeader(const TableSchema &layout, uint32_t records);
inline constexpr uint8_t kEndMarker = 0x1A;

// Makes record i (flag byte first, recordLength bytes) the same way every
// time: the content depends on the index and the seed only.
class RecordMaker {
 public:
  explicit RecordMaker(const TableSchema &layout, uint64_t seed = 1);
  void make(uint64_t index, uint8_t *out) const;
  bool deleted(uint64_t index) const;

 private:
  TableSchema layout_;
  uint64_t seed_;
};

// The whole table in memory, end marker included.
std::vector<uint8_t> makeTable(const TableSchema &layout, uint32_t records, uint64_t seed = 1);

}  // namespace vwbench

#endif  // VWBENCH_TABLEGEN_H
