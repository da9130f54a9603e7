// Writes a dBase table to bytes, so that a test states its table in a few
// lines:
//   DbfBuilder t;
//   t.field("NAME", 'C', 10).field("AGE", 'N', 3);
//   t.record({"Ann", "42"}).deleted({"Bob", "7"});
//   std::vector<uint8_t> bytes = t.bytes();
// Values are padded to the field's length (numbers to the right, everything
// else to the left) or cut to it; raw() puts bytes in as they are.
#ifndef VWTEST_DBFBUILDER_H
#define VWTEST_DBFBUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vwtest {

class DbfBuilder {
 public:
  DbfBuilder &version(uint8_t v) { version_ = v; return *this; }
  DbfBuilder &languageDriver(uint8_t ld) { languageDriver_ = ld; return *this; }
  DbfBuilder &field(std::string name, char type, uint8_t length, uint8_t decimals = 0);
  DbfBuilder &record(const std::vector<std::string> &values) { return add(false, values); }
  DbfBuilder &deleted(const std::vector<std::string> &values) { return add(true, values); }
  // A record given as its bytes after the flag, exactly.
  DbfBuilder &raw(std::string bytes, bool isDeleted = false);
  // Header overrides, for tables that lie about themselves.
  DbfBuilder &recordCount(uint32_t n) { recordCount_ = n; return *this; }
  DbfBuilder &headerLength(uint16_t n) { headerLength_ = n; return *this; }
  DbfBuilder &recordLength(uint16_t n) { recordLength_ = n; return *this; }
  DbfBuilder &eofMarker(bool on) { eofMarker_ = on; return *this; }
  // Bytes after the terminator that the header length counts (a database
  // path, padding), so the records start after them.
  DbfBuilder &afterTerminator(std::string bytes) { afterTerminator_ = std::move(bytes); return *this; }
  // A level 7 header: version 0x8C unless set after, the driver name at
  // 32, 48-byte descriptors from 68 with names of up to 32 bytes.
  DbfBuilder &level7(std::string driverName = "DBWINUS0") {
    level7_ = true;
    version_ = 0x8C;
    driverName_ = std::move(driverName);
    return *this;
  }
  // No terminator at all: the header length ends with the last descriptor.
  DbfBuilder &noTerminator() { terminator_ = false; return *this; }

  std::vector<uint8_t> bytes() const;

  uint16_t naturalHeaderLength() const {
    return static_cast<uint16_t>(firstDescriptor() + descriptorSize() * fields_.size() + (terminator_ ? 1 : 0) +
                                 afterTerminator_.size());
  }
  uint16_t naturalRecordLength() const;
  // Record position (one past the flag) of record i, by the natural layout.
  uint32_t position(uint32_t i) const { return naturalHeaderLength() + i * naturalRecordLength() + 1; }
  size_t fieldCount() const { return fields_.size(); }
  size_t firstDescriptor() const { return level7_ ? 68 : 32; }
  size_t descriptorSize() const { return level7_ ? 48 : 32; }

 private:
  struct Field {
    std::string name;
    char type;
    uint8_t length, decimals;
  };
  DbfBuilder &add(bool isDeleted, const std::vector<std::string> &values);
  uint8_t version_ = 0x03, languageDriver_ = 0;
  std::vector<Field> fields_;
  std::vector<std::string> records_;  // flag byte first
  std::optional<uint32_t> recordCount_;
  std::optional<uint16_t> headerLength_, recordLength_;
  bool eofMarker_ = true;
  bool terminator_ = true;
  std::string afterTerminator_;
  bool level7_ = false;
  std::string driverName_;
};

}  // namespace vwtest

#endif  // VWTEST_DBFBUILDER_H
