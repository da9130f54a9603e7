/*
 * Collects field descriptions and finished record strings, then lays them out as one table image
 * when bytes() is called. Records are padded as they are added, with the fields known at that
 * moment, so the fields must be declared first. Overridden header numbers change only what the
 * header says, not where anything is placed.
 */
#include "dbfbuilder.h"

#include <cstring>

namespace vwtest {

namespace {
// Low byte first: 97 (0x0061) is stored as 61 00.
void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
}  // namespace

DbfBuilder &DbfBuilder::field(std::string name, char type, uint8_t length, uint8_t decimals) {
  fields_.push_back({std::move(name), type, length, decimals});
  return *this;
}

uint16_t DbfBuilder::naturalRecordLength() const {
  // Starts at 1 for the flag byte: fields of 10 and 3 make 14.
  uint32_t n = 1;
  for (const auto &f : fields_) n += f.length;
  return static_cast<uint16_t>(n);
}

DbfBuilder &DbfBuilder::add(bool isDeleted, const std::vector<std::string> &values) {
  std::string rec(1, isDeleted ? '*' : ' ');
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field &f = fields_[i];
    // A missing value becomes blanks; values beyond the last field are ignored.
    std::string v = i < values.size() ? values[i] : std::string();
    // Must come before the padding, since the unsigned subtraction would wrap for a longer value.
    if (v.size() > f.length) v.resize(f.length);
    const std::string pad(f.length - v.size(), ' ');
    rec += (f.type == 'N' || f.type == 'F') ? pad + v : v + pad;
  }
  records_.push_back(std::move(rec));
  return *this;
}

DbfBuilder &DbfBuilder::raw(std::string bytes, bool isDeleted) {
  // Neither padded nor cut, so the record may differ in length from what the header states.
  records_.push_back(std::string(1, isDeleted ? '*' : ' ') + bytes);
  return *this;
}

std::vector<uint8_t> DbfBuilder::bytes() const {
  const size_t natural = naturalHeaderLength();
  std::vector<uint8_t> b(natural, 0);
  b[0] = version_;
  b[1] = 95;  // 1995-10-12
  b[2] = 10;
  b[3] = 12;
  const uint32_t count = recordCount_.value_or(static_cast<uint32_t>(records_.size()));
  for (int i = 0; i < 4; ++i) b[4 + i] = (count >> (8 * i)) & 0xFF;
  put16(b, 8, headerLength_.value_or(static_cast<uint16_t>(natural)));
  put16(b, 10, recordLength_.value_or(naturalRecordLength()));
  b[29] = languageDriver_;
  if (level7_) std::memcpy(b.data() + 32, driverName_.data(), driverName_.size() < 32 ? driverName_.size() : 32);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field &f = fields_[i];
    uint8_t *d = b.data() + firstDescriptor() + descriptorSize() * i;
    const size_t nameBytes = level7_ ? 32 : 11;
    // Unused name bytes stay zero; a name that fills its slot has no NUL.
    std::memcpy(d, f.name.data(), f.name.size() < nameBytes ? f.name.size() : nameBytes);
    d[level7_ ? 32 : 11] = static_cast<uint8_t>(f.type);
    d[level7_ ? 33 : 16] = f.length;
    d[level7_ ? 34 : 17] = f.decimals;
  }
  const size_t end = firstDescriptor() + descriptorSize() * fields_.size();
  if (terminator_) b[end] = 0x0D;
  std::memcpy(b.data() + end + (terminator_ ? 1 : 0), afterTerminator_.data(), afterTerminator_.size());
  // Records follow the natural header even when headerLength() has put another number in it.
  for (const auto &r : records_) b.insert(b.end(), r.begin(), r.end());
  if (eofMarker_) b.push_back(0x1A);
  return b;
}

}  // namespace vwtest
