// Identifies a table before the filter sees it, as a viewer decides which
// filter and which file type a file gets: from the version byte, checked
// against the header's own arithmetic.
//
// Version bytes 0x03 and 0x83 are "DBase III" (type 1201); the dBase IV/V
// family and the later variants that keep the same header and 32-byte
// field descriptors are "DBase IV/V" (type 1202).  A file is refused, with
// the reason, when it is too short for a header, its version byte is not
// one of those, its header length is below 33 or beyond the file, or its
// record length is 0 or not 1 + the sum of its field lengths.
//
// Level 7 tables (version byte 0x04 or 0x8C) have 48-byte descriptors
// with 32-byte names; dbfformat.h's rule tells them from dBase IV tables
// of the same version byte, as the filter tells them.  The filter's column
// record carries only the first 11 bytes of a name: the whole name is read
// here, and a host shows it from `fields`.  A header that looks like a
// level 7 one but whose 48-byte descriptors do not end inside the header
// or do not add up to the record length is refused.
#ifndef VWHOST_IDENTIFY_H
#define VWHOST_IDENTIFY_H

#include <cstdint>
#include <string>
#include <vector>

#include "block_file.h"
#include "field_types.h"
#include "vwhost.h"

namespace vwhost {

struct FieldDescriptor {
  std::string name;  // bytes up to the first NUL of the 11 name bytes (32 in level 7 tables)
  char type = 0;
  // A C field of a table whose record length adds up only with two-byte
  // lengths is longer than 255 bytes (dbfformat.h); its decimal count,
  // which held the high byte, is then 0.
  uint16_t length = 0;
  uint8_t decimals = 0;
};

struct Identification {
  // "" when the file is a table the filter can stream; else what is wrong.
  std::string problem;
  bool ok() const { return problem.empty(); }

  int32_t typeId = 0;      // 1201 or 1202; for a refused file, the type --force would use
  std::string versionName;  // what the version byte says, e.g. "dBase III with memo"
  uint32_t fileSize = 0;
  uint8_t version = 0;
  int lastUpdateYear = 0, lastUpdateMonth = 0, lastUpdateDay = 0;  // 0 when the header is too short
  uint32_t recordCount = 0;    // as the header says
  uint32_t recordsPresent = 0; // records the file is long enough to hold
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t languageDriver = 0;  // header byte 29
  // The descriptor layout: kLevel7 for a level 7 table, else kShort.
  dbf::Descriptors layout = dbf::Descriptors::kShort;
  // The descriptors up to the 0x0D that ends them (or the header's end).
  std::vector<FieldDescriptor> fields;
};

// Reads the header through the file's operations; a file that cannot be
// read gives an error (the host's message), a file that is not a table an
// Identification whose problem says why.  Leaves the file's position
// after the bytes of the header it read.
Expected<Identification> identify(BlockFile &file);

// The type id for a version byte: 1201, 1202, or 0 for one not recognised.
int32_t typeIdForVersion(uint8_t version);
// A name for a version byte ("" for one not recognised).
std::string versionName(uint8_t version);

}  // namespace vwhost

#endif  // VWHOST_IDENTIFY_H
