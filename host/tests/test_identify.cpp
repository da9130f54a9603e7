// Identification before opening: which type a version byte gets, and the
// refusals, each with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dbfbuilder.h"
#include "identify.h"

namespace vwhost {
namespace {

using vwtest::DbfBuilder;

Identification identifyBytes(const std::vector<uint8_t> &bytes) {
  MemoryBlock f(bytes);
  auto id = identify(f);
  EXPECT_TRUE(id) << id.error();
  return id ? *id : Identification{};
}

DbfBuilder twoFields(uint8_t version = 0x03) {
  DbfBuilder t;
  t.version(version).field("NAME", 'C', 10).field("AGE", 'N', 3).record({"Ann", "42"});
  return t;
}

TEST(Identify, VersionBytesGiveTypeIds) {
  struct Case {
    uint8_t version;
    int32_t typeId;
  } cases[] = {{0x03, 1201}, {0x83, 1201}, {0x04, 1202}, {0x8B, 1202}, {0x8E, 1202}, {0x43, 1202},
               {0x63, 1202}, {0xCB, 1202}, {0xF5, 1202}, {0x30, 1202}, {0x31, 1202}, {0xFB, 1202}};
  for (const Case &c : cases) {
    Identification id = identifyBytes(twoFields(c.version).bytes());
    EXPECT_TRUE(id.ok()) << std::hex << int(c.version) << ": " << id.problem;
    EXPECT_EQ(id.typeId, c.typeId) << std::hex << int(c.version);
    EXPECT_FALSE(id.versionName.empty());
  }
}

TEST(Identify, ReadsTheHeaderFacts) {
  DbfBuilder t = twoFields(0x83);
  t.languageDriver(0x57).record({"Bob", "7"});
  Identification id = identifyBytes(t.bytes());
  ASSERT_TRUE(id.ok()) << id.problem;
  EXPECT_EQ(id.recordCount, 2u);
  EXPECT_EQ(id.recordsPresent, 2u);
  EXPECT_EQ(id.headerLength, 97);
  EXPECT_EQ(id.recordLength, 14);
  EXPECT_EQ(id.languageDriver, 0x57);
  ASSERT_EQ(id.fields.size(), 2u);
  EXPECT_EQ(id.fields[1].name, "AGE");
  EXPECT_EQ(id.fields[1].type, 'N');
  EXPECT_EQ(id.fields[1].length, 3);
}

// Overwrites bytes of a table at an offset.
std::vector<uint8_t> patched(std::vector<uint8_t> b, size_t at, std::vector<uint8_t> with) {
  if (b.size() < at + with.size()) b.resize(at + with.size());
  std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
  return b;
}

TEST(Identify, RefusesWhatIsNotATableAndSaysWhy) {
  const std::vector<uint8_t> good = twoFields().bytes();
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *says;
  } cases[] = {
      {"empty", {}, "too short for a dBase table: 0 bytes"},
      {"ten bytes", std::vector<uint8_t>(good.begin(), good.begin() + 10), "too short for a dBase table: 10 bytes"},
      {"text file", std::vector<uint8_t>(40, 'a'), "unknown version byte 0x61"},
      {"dBase II", patched(good, 0, {0x02}), "dBase II table"},
      {"header 32", patched(good, 8, {32, 0}), "header length 32 is below 33"},
      {"header 0", patched(good, 8, {0, 0}), "header length 0 is below 33"},
      {"header past end", patched(good, 8, {0x00, 0x10}), "header length 4096 is beyond the end of the file"},
      {"record 0", patched(good, 10, {0, 0}), "record length is 0"},
      {"record long", patched(good, 10, {15, 0}), "record length 15 does not match the fields (1 + 2 field lengths = 14)"},
  };
  for (const Case &c : cases) {
    Identification id = identifyBytes(c.bytes);
    EXPECT_FALSE(id.ok()) << c.what;
    EXPECT_NE(id.problem.find(c.says), std::string::npos) << c.what << ": " << id.problem;
    EXPECT_NE(id.typeId, 0) << c.what << ": --force needs a type";
  }
}

// The bytes after the terminator (the back-link area of Visual FoxPro
// tables, padding) are no fields, whatever they hold; the record length is
// checked against every descriptor before it, past the 400th too.
TEST(Identify, FieldsEndAtTheTerminator) {
  DbfBuilder t = twoFields(0x30);
  t.afterTerminator(std::string(263, '\0'));
  std::vector<uint8_t> b = t.bytes();
  Identification id = identifyBytes(b);
  ASSERT_TRUE(id.ok()) << id.problem;
  EXPECT_EQ(id.fields.size(), 2u);

  b[32 + 32 * 3 + 16] = 5;  // a length byte where the header length alone would see a descriptor
  id = identifyBytes(b);
  EXPECT_TRUE(id.ok()) << id.problem;

  DbfBuilder wide;
  wide.afterTerminator(std::string(100, '\x07'));
  for (int i = 0; i < 410; ++i) wide.field("F" + std::to_string(i), 'C', 1);
  wide.raw(std::string(410, 'x'));
  id = identifyBytes(wide.bytes());
  EXPECT_TRUE(id.ok()) << id.problem;
  EXPECT_EQ(id.fields.size(), 410u);
  b = wide.bytes();
  b[32 + 32 * 405 + 16] = 2;  // a later descriptor that disagrees with the record length
  id = identifyBytes(b);
  EXPECT_NE(id.problem.find("record length 411 does not match the fields (1 + 410 field lengths = 412)"),
            std::string::npos) << id.problem;
}

// Level 7 writes 0x04 and, with a memo file, 0x8C: its 48-byte
// descriptors are read, 32-byte names whole.  A header that looks like a
// level 7 one but whose descriptors do not reconcile is refused, saying so;
// a dBase IV header of the same version byte keeps its 32-byte reading.
TEST(Identify, Level7Headers) {
  const std::string longName = "A_NAME_OF_TWENTY_NINE_BYTES_X";  // 29 bytes
  // Header, 32-byte driver name, one 48-byte descriptor (C, 5), terminator,
  // a record.
  auto level7 = [&](uint8_t version) {
    std::vector<uint8_t> b(68 + 48 + 1 + 6, 0);
    b[0] = version;
    b[4] = 1;
    b[8] = 68 + 48 + 1;
    b[10] = 6;
    std::memcpy(&b[32], "DBWINUS0", 8);
    std::memcpy(&b[68], longName.data(), longName.size());
    b[68 + 32] = 'C';
    b[68 + 33] = 5;
    b[68 + 48] = 0x0D;
    return b;
  };
  struct Case {
    const char *what;
    uint8_t version;
    int recordLength;    // -1: as built
    int terminatorAt;    // -1: as built
    const char *name;    // of the version byte
    const char *problem;
  } cases[] = {
      {"no memo", 0x04, -1, -1, "dBase level 7", ""},
      {"with memo", 0x8C, -1, -1, "dBase level 7 with memo", ""},
      {"record length off", 0x8C, 7, -1, "dBase level 7 with memo",
       "dBase level 7 header: record length 7 does not match its 48-byte field descriptors (1 + 1 field lengths = 6)"},
      {"no terminator in the header", 0x04, -1, 68 + 48 + 1, "dBase IV",
       "dBase level 7 header: its 48-byte field descriptors do not end in 0x0D within the header length 117"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = level7(c.version);
    if (c.recordLength >= 0) b[10] = static_cast<uint8_t>(c.recordLength);
    if (c.terminatorAt >= 0) std::swap(b[68 + 48], b[static_cast<size_t>(c.terminatorAt)]);
    Identification id = identifyBytes(b);
    EXPECT_EQ(id.problem, c.problem);
    EXPECT_EQ(id.versionName, c.name);
    EXPECT_EQ(id.typeId, 1202);
    if (!id.ok()) continue;
    EXPECT_EQ(id.layout, dbf::Descriptors::kLevel7);
    ASSERT_EQ(id.fields.size(), 1u);
    EXPECT_EQ(id.fields[0].name, longName);
    EXPECT_EQ(id.fields[0].type, 'C');
    EXPECT_EQ(id.fields[0].length, 5u);
  }
  // 0x04 with 32-byte descriptors that add up: dBase IV.
  DbfBuilder t;
  t.version(0x04).field("NAME", 'C', 5).record({"x"});
  Identification id = identifyBytes(t.bytes());
  EXPECT_TRUE(id.ok()) << id.problem;
  EXPECT_EQ(id.layout, dbf::Descriptors::kShort);
}

TEST(Identify, TwoByteCharacterLengthsWhereTheyAloneAddUp) {
  // A C field's length byte, plus 256 times its decimal count where only
  // that gives the record length: the field is that long and has no
  // decimal count.  Where the one-byte lengths add up they stand, and a
  // table that adds up neither way is refused as before.
  struct Case {
    const char *what;
    uint8_t lengthByte, decimals;
    uint16_t recordLength;
    uint16_t length, shownDecimals;  // of the C field
    const char *problem;
  } cases[] = {
      {"300 bytes", 44, 1, 1 + 300 + 5, 300, 0, ""},
      {"65529 bytes", 0xF9, 0xFF, 1 + 65529 + 5, 65529, 0, ""},
      {"the one-byte lengths add up", 44, 1, 1 + 44 + 5, 44, 1, ""},
      {"neither adds up", 44, 1, 306 + 1, 44, 1,
       "record length 307 does not match the fields (1 + 2 field lengths = 50)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DbfBuilder t;
    t.field("NOTES", 'C', c.lengthByte, c.decimals).field("QTY", 'N', 5, 2).recordLength(c.recordLength);
    t.raw(std::string(c.recordLength - 1u, ' '));
    Identification id = identifyBytes(t.bytes());
    EXPECT_EQ(id.problem, c.problem);
    ASSERT_EQ(id.fields.size(), 2u);
    EXPECT_EQ(id.fields[0].length, c.length);
    EXPECT_EQ(id.fields[0].decimals, c.shownDecimals);
    EXPECT_EQ(id.fields[1].length, 5u) << "an N field's decimal count is its own";
    EXPECT_EQ(id.fields[1].decimals, 2u);
  }
}

// Tables written by other programs: identification never fails to read
// them, and a few well-known ones come out as they should.
TEST(Identify, CorpusTables) {
  const std::filesystem::path corpus = VS_DBS_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char *path;
    int32_t typeId;
    const char *problem;  // "" for a table that streams
  } cases[] = {
      {"ruby-dbf/dbase_03.dbf", 1201, ""},
      {"ruby-dbf/dbase_83.dbf", 1201, ""},
      {"ruby-dbf/dbase_8b.dbf", 1202, ""},
      {"ruby-dbf/dbase_30.dbf", 1202, ""},
      {"ruby-dbf/dbase_f5.dbf", 1202, ""},
      {"ruby-dbf/dbase_02.dbf", 1202, "dBase II"},
      {"javadbf/dbase_7.dbf", 1202, ""},
      {"javadbf/bug102.dbf", 1202, ""},
      {"dbase-rs/stations_with_deleted.dbf", 1201, "record length 1016 does not match"},
      {"ruby-dbf/polygon.dbf", 1201, ""},
  };
  for (const Case &c : cases) {
    auto f = FileBlock::open((corpus / c.path).string());
    ASSERT_TRUE(f) << f.error();
    auto id = identify(**f);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->typeId, c.typeId) << c.path;
    if (c.problem[0] == '\0') EXPECT_TRUE(id->ok()) << c.path << ": " << id->problem;
    else EXPECT_NE(id->problem.find(c.problem), std::string::npos) << c.path << ": " << id->problem;
  }
  for (const auto &e : std::filesystem::recursive_directory_iterator(corpus)) {
    if (e.path().extension() != ".dbf" && e.path().extension() != ".DBF") continue;
    auto f = FileBlock::open(e.path().string());
    ASSERT_TRUE(f) << f.error();
    auto id = identify(**f);
    EXPECT_TRUE(id) << e.path();
  }
}

}  // namespace
}  // namespace vwhost
