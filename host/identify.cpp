#include "identify.h"

#include "dbfformat.h"
#include "hex.h"

namespace vwhost {

namespace {

using dbf::kDescriptorSize;
using dbf::kHeaderSize;
using dbf::kTerminator;

struct Version {
  uint8_t byte;
  int32_t typeId;
  const char *name;
};

// The version bytes a viewer sends to this filter.  All but two always
// come with the 32-byte descriptors the filter reads; 0x04 is written both
// by dBase IV and by level 7, and 0x8C only by level 7, whose descriptors
// are 48 bytes: dbfformat.h's rule decides which a header has.
constexpr Version kVersions[] = {
    {0x03, VW_TYPE_DBASE3, "dBase III"},
    {0x83, VW_TYPE_DBASE3, "dBase III with memo"},
    {0x04, VW_TYPE_DBASE4, "dBase IV"},
    {0x05, VW_TYPE_DBASE4, "dBase V"},
    {0x07, VW_TYPE_DBASE4, "dBase III variant (Visual Objects)"},
    {0x30, VW_TYPE_DBASE4, "Visual FoxPro"},
    {0x31, VW_TYPE_DBASE4, "Visual FoxPro with autoincrement"},
    {0x32, VW_TYPE_DBASE4, "Visual FoxPro with varchar fields"},
    {0x43, VW_TYPE_DBASE4, "dBase IV SQL table"},
    {0x63, VW_TYPE_DBASE4, "dBase IV SQL system table"},
    {0x7B, VW_TYPE_DBASE4, "dBase IV with memo"},
    {0x87, VW_TYPE_DBASE4, "dBase III variant with memo (Visual Objects)"},
    {0x8B, VW_TYPE_DBASE4, "dBase IV with memo"},
    {0x8C, VW_TYPE_DBASE4, "dBase level 7 with memo"},
    {0x8E, VW_TYPE_DBASE4, "dBase IV with SQL table"},
    {0xB3, VW_TYPE_DBASE4, "dBase variant with memo (Flagship)"},
    {0xCB, VW_TYPE_DBASE4, "dBase IV SQL table with memo"},
    {0xE5, VW_TYPE_DBASE4, "dBase variant with SMT memo"},
    {0xF5, VW_TYPE_DBASE4, "FoxPro 2 with memo"},
    {0xFB, VW_TYPE_DBASE4, "FoxBASE"},
};

}  // namespace

int32_t typeIdForVersion(uint8_t version) {
  for (const Version &v : kVersions)
    if (v.byte == version) return v.typeId;
  return 0;
}

std::string versionName(uint8_t version) {
  for (const Version &v : kVersions)
    if (v.byte == version) return v.name;
  if (version == 0x02) return "dBase II";
  return {};
}

Expected<Identification> identify(BlockFile &file) {
  Identification id;
  auto size = file.size();
  if (!size) return Error{size.error()};
  id.fileSize = *size;
  auto head = file.readAt(0, id.fileSize < kHeaderSize ? id.fileSize : kHeaderSize);
  if (!head) return Error{head.error()};
  const std::vector<uint8_t> &h0 = *head;
  if (h0.size() < kHeaderSize) {
    id.typeId = VW_TYPE_DBASE4;
    id.problem = "too short for a dBase table: " + std::to_string(h0.size()) + " bytes, a header needs " +
                 std::to_string(kHeaderSize + 1);
    return id;
  }
  id.version = h0[dbf::kVersionAt];
  id.versionName = versionName(id.version);
  id.typeId = typeIdForVersion(id.version);
  id.recordCount = dbf::le32(&h0[dbf::kRecordCountAt]);
  id.headerLength = static_cast<uint16_t>(dbf::le16(&h0[dbf::kHeaderLengthAt]));
  id.recordLength = static_cast<uint16_t>(dbf::le16(&h0[dbf::kRecordLengthAt]));
  id.languageDriver = h0[dbf::kLanguageDriverAt];
  id.lastUpdateYear = 1900 + h0[dbf::kUpdateAt];
  if (id.lastUpdateYear < 1980) id.lastUpdateYear += 100;  // writers that store two digits
  id.lastUpdateMonth = h0[dbf::kUpdateAt + 1];
  id.lastUpdateDay = h0[dbf::kUpdateAt + 2];
  // The filter's own rule: a record cut short by the end of the file is present.
  id.recordsPresent = dbf::recordsPresent(id.fileSize, id.headerLength, id.recordLength);

  if (id.typeId == 0) {
    id.typeId = VW_TYPE_DBASE4;
    id.problem = id.version == 0x02 ? "dBase II table (version byte 0x02): its header has another layout"
                                    : "unknown version byte " + hexByte(id.version);
    return id;
  }
  if (id.headerLength < kHeaderSize + 1) {
    id.problem = "header length " + std::to_string(id.headerLength) + " is below " + std::to_string(kHeaderSize + 1);
    return id;
  }
  if (id.headerLength > id.fileSize) {
    id.problem = "header length " + std::to_string(id.headerLength) + " is beyond the end of the file (" +
                 std::to_string(id.fileSize) + " bytes)";
    return id;
  }

  auto header = file.readAt(0, id.headerLength);
  if (!header) return Error{header.error()};
  const std::vector<uint8_t> &h = *header;
  auto byteAt = [&h](uint32_t at) { return at < h.size() ? int{h[at]} : -1; };
  if (dbf::isLevel7(id.headerLength, id.recordLength, byteAt)) {
    id.layout = dbf::Descriptors::kLevel7;
    if (id.version == 0x04) id.versionName = "dBase level 7";  // not dBase IV, whose byte it shares
    const int count = dbf::level7Fields(id.headerLength, byteAt).count;
    for (int i = 0; i < count; ++i) {
      const uint32_t d = dbf::kLevel7Layout.at(static_cast<uint32_t>(i));
      FieldDescriptor f;
      size_t n = 0;
      while (n < dbf::kLevel7NameBytes && h[d + n] != 0) ++n;
      f.name.assign(reinterpret_cast<const char *>(&h[d]), n);
      f.type = static_cast<char>(h[d + dbf::kLevel7TypeAt]);
      f.length = h[d + dbf::kLevel7LengthAt];
      f.decimals = h[d + dbf::kLevel7DecimalsAt];
      id.fields.push_back(f);
    }
    return id;  // the rule has found the record length to add up
  }
  uint32_t d = kHeaderSize;
  for (; d + kDescriptorSize <= id.headerLength && h[d] != kTerminator; d += kDescriptorSize) {
    FieldDescriptor f;
    size_t n = 0;
    while (n < dbf::kNameBytes && h[d + dbf::kNameAt + n] != 0) ++n;
    f.name.assign(reinterpret_cast<const char *>(&h[d + dbf::kNameAt]), n);
    f.type = static_cast<char>(h[d + dbf::kTypeAt]);
    f.length = h[d + dbf::kLengthAt];
    f.decimals = h[d + dbf::kDecimalsAt];
    id.fields.push_back(f);
  }
  // The filter reads these same descriptors, up to the terminator however
  // many there are, and steps over the bytes of those past the ones it
  // shows: the record length must match every one of them.  What follows
  // the terminator is no field.  It reads C fields' lengths as the format's
  // rule says, and so is it read here.
  dbf::RecordLengths sums;
  for (const FieldDescriptor &f : id.fields) sums.add(static_cast<uint8_t>(f.type), static_cast<uint8_t>(f.length), f.decimals);
  const dbf::LengthReading reading = sums.reading(id.recordLength);
  for (FieldDescriptor &f : id.fields) {
    const auto type = static_cast<uint8_t>(f.type);
    f.length = static_cast<uint16_t>(dbf::fieldLength(type, static_cast<uint8_t>(f.length), f.decimals, reading));
    f.decimals = dbf::fieldDecimals(type, f.decimals, reading);
  }
  const uint32_t expected = reading == dbf::LengthReading::kTwoByte ? sums.twoByte : sums.oneByte;
  if (id.recordLength == 0) {
    id.problem = "record length is 0";
    return id;
  }
  if (id.recordLength != expected) {
    // The filter reads such a header with 32-byte descriptors, as it is
    // read here, but what was meant is a level 7 one: say what is wrong
    // with it as such.
    if (dbf::looksLevel7(byteAt)) {
      const dbf::Level7Fields l7 = dbf::level7Fields(id.headerLength, byteAt);
      id.problem = l7.count == 0
                       ? "dBase level 7 header: its 48-byte field descriptors do not end in 0x0D within the header length " +
                             std::to_string(id.headerLength)
                       : "dBase level 7 header: record length " + std::to_string(id.recordLength) +
                             " does not match its 48-byte field descriptors (1 + " + std::to_string(l7.count) +
                             " field lengths = " + std::to_string(l7.recordLength) + ")";
    } else
      id.problem = "record length " + std::to_string(id.recordLength) + " does not match the fields (1 + " +
                   std::to_string(id.fields.size()) + " field lengths = " + std::to_string(expected) + ")";
    return id;
  }
  return id;
}

}  // namespace vwhost
