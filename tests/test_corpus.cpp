// Real tables written by other programs, streamed as a host would, and
// tables of more records than a 16-bit count holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "dbfformat.h"
#include "files.h"
#include "harness.h"

using namespace vwtest;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = VS_DBS_CORPUS;

bool isTable(const fs::path &p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".dbf";
}

// Paths relative to the corpus, sorted; empty when the corpus is not there.
std::vector<std::string> corpusTables() {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(kCorpus, ec)) return out;
  for (const auto &entry : fs::recursive_directory_iterator(kCorpus, ec))
    if (entry.is_regular_file() && isTable(entry.path())) out.push_back(fs::relative(entry.path(), kCorpus).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> load(const std::string &relative) { return readBytes(kCorpus / relative); }

uint32_t le16(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t> &b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// What the file says of itself, read here independently of the filter.
struct Facts {
  uint32_t count = 0, headerLength = 0, recordLength = 0;
  int fieldCount = 0;
  uint32_t present = 0;      // records whose first data byte (or, for a flag-only record, flag) is in the file
  bool consistent = false;   // record length = 1 + the descriptors' lengths
};

Facts factsOf(const std::vector<uint8_t> &b) {
  Facts f;
  if (b.size() < 12) return f;
  f.count = le32(b, 4);
  f.headerLength = le16(b, 8);
  f.recordLength = le16(b, 10);
  auto byteAt = [&](uint32_t at) { return at < b.size() ? int{b[at]} : -1; };
  const bool level7 = dbf::isLevel7(f.headerLength, f.recordLength, byteAt);
  const dbf::DescriptorLayout &layout = level7 ? dbf::kLevel7Layout : dbf::kShortLayout;
  f.fieldCount = level7 ? dbf::level7Fields(f.headerLength, byteAt).count
                        : dbf::fieldCount(static_cast<int>(f.headerLength), byteAt);
  if (f.recordLength != 0)
    for (uint64_t flag = f.headerLength; flag + (f.recordLength > 1 ? 1 : 0) < b.size(); flag += f.recordLength)
      ++f.present;
  if (f.headerLength <= b.size()) {
    uint32_t sum = 1;
    for (int i = 0; i < f.fieldCount; ++i) sum += b[layout.at(static_cast<uint32_t>(i)) + layout.lengthAt];
    f.consistent = sum == f.recordLength;
  }
  return f;
}

std::string printable(const std::optional<std::string> &t) {
  if (!t) return "null";
  std::string out;
  for (unsigned char c : *t) out += c >= 32 && c < 127 ? static_cast<char>(c) : '.';
  return "\"" + out + "\"";
}

// Opens, starts the section and streams to the end in one call; a stream
// that runs past `records` breaks is stopped and reported.
bool readGuarded(Harness &h, uint32_t records) {
  size_t breaks = 0;
  h.onBreak = [&breaks, records](uint32_t) { return ++breaks > records ? 1 : 0; };
  h.open();
  h.section();
  const bool ended = h.read() == 1;
  h.onBreak = nullptr;
  return ended;
}

class CorpusTable : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(CorpusTable, StreamsWithinTheInvariants) {
  if (GetParam().empty()) GTEST_SKIP() << "no corpus at " << kCorpus;
  const std::vector<uint8_t> bytes = load(GetParam());
  ASSERT_FALSE(bytes.empty());
  const Facts f = factsOf(bytes);
  const uint32_t records = std::min(f.count, f.present);
  const size_t cells = static_cast<size_t>(std::clamp(f.fieldCount, 0, 400));

  for (int32_t type : {VW_TYPE_DBASE3, VW_TYPE_DBASE4}) {
    SCOPED_TRACE("type " + std::to_string(type));
    Harness h(bytes);
    ASSERT_EQ(h.open(type), 0);
    h.section();
    size_t columns = 0;
    for (const auto &e : h.events) columns += e.kind == Event::kColumn;
    EXPECT_EQ(columns, cells);

    // The host asks to stop only when the stream runs past the records.
    size_t breaks = 0;
    h.onBreak = [&](uint32_t) { return ++breaks > records ? 1 : 0; };
    ASSERT_EQ(h.read(), 1);
    EXPECT_EQ(h.endBreaks(), 1u);
    EXPECT_EQ(describe(h.events.back()), "break(2,0)");
    const auto rows = h.rows();
    const auto positions = h.breakPositions();
    EXPECT_LE(positions.size(), records);
    if (f.recordLength == 0) {
      ASSERT_TRUE(positions.empty());
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), cells) << "record " << r;
      // At most 255 bytes, but for C fields of two-byte lengths, cut at the
      // longest cell (the cell text of the 8-byte-pointer layout).
      for (const auto &cell : rows[r]) ASSERT_LE(cell ? cell->size() : 0, 905u) << "record " << r;
    }
    for (size_t i = 0; i < positions.size(); ++i) {
      SCOPED_TRACE("break " + std::to_string(i) + " at " + std::to_string(positions[i]));
      if (i > 0) {
        ASSERT_GT(positions[i], positions[i - 1]);
      }
      ASSERT_GT(positions[i], f.headerLength);
      const uint32_t offset = positions[i] - f.headerLength - 1;
      ASSERT_EQ(offset % f.recordLength, 0u);
      ASSERT_LT(offset / f.recordLength, records);
    }
    // Where the records are laid out as the descriptors say, the breaks are
    // exactly the live records among those counted.
    if (f.consistent) {
      std::vector<uint32_t> live;
      for (uint32_t k = 0; k < records; ++k) {
        const uint32_t flag = f.headerLength + k * f.recordLength;
        if (bytes[flag] != '*') live.push_back(flag + 1);
      }
      EXPECT_EQ(positions, live);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTable, ::testing::ValuesIn([] {
                           auto t = corpusTables();
                           if (t.empty()) t.push_back("");
                           return t;
                         }()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string name = std::to_string(info.index) + "_";
                           for (unsigned char c : info.param) name += std::isalnum(c) ? static_cast<char>(c) : '_';
                           return name;
                         });

// Values of a few tables, taken from their bytes and agreed with an
// independent reader.
TEST(CorpusValues, KnownTables) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  const std::string ff = "\xFF";
  struct Case {
    const char *path;
    std::vector<Row> rows;
    std::vector<uint32_t> positions;
  } cases[] = {
      {"dbfread/people.dbf", {{"Alice", "03/01/87"}, {"Bob", "11/12/80"}}, {98, 123}},  // the deleted third record is stepped over
      {"go-dbf/validFile.dbf",
       {{"TRUE", "test0", "01/01/18", "42        ", "42.010000 "},
        {"FALSE", "test1", "01/02/18", "43        ", "43.020000 "},
        {"TRUE", "test2", "01/03/18", "44        ", "44.030000 "}},
       {194, 236, 278}},
      // The header counts one record of the three in the file.
      {"go-dbf/lessThanActualRecords.dbf", {{"TRUE", "test0", "01/01/18", "42        ", "42.010000 "}}, {194}},
      {"codebase/DBF.DBF",
       {{"joy"}, {"mark"}, {"keith"}, {"lesley"}, {"ned"}, {"vinny"}, {std::nullopt}},
       {77, 88, 99, 110, 121, 132, 143}},
      {"codebase/DATA1.DBF",
       {{"Sarah", "Webber", "132-32 St.", "32", "05/23/61", "TRUE", "147.99", "(Memo File)"},
        {"John", "Albridge", "1232-76 Ave.", "55", "12/12/38", "FALSE", "98.99", "(Memo File)"}},
       {290, 354}},
      // A NUL first byte makes an empty text, not a null cell.
      {"dbfdatareader/dbase_03_nullchar.dbf", {{"1234test", "5678test"}, {"", "ping"}, {"test1234", ""}}, {98, 149, 200}},
      {"codebase/DATEFILE.DBF", {{"05/31/95"}, {"05/31/95"}}, {66, 75}},
      {"ruby-dbf/polygon.dbf", {{}}, {34}},  // no fields, one flag-only record
      // A Visual FoxPro table: the 263 bytes after the terminator are no fields.
      {"dbfread/memotest.dbf", {{"Alice", "03/01/87", "(Memo File)"}, {"Bob", "11/12/80", "(Memo File)"}}, {393, 422}},
      {"codebase/NEWDBF.DBF", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    Harness h(load(c.path));
    const auto rows = h.readAll();
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), c.rows[r].size()) << "record " << r;
      for (size_t i = 0; i < rows[r].size(); ++i)
        EXPECT_EQ(printable(rows[r][i]), printable(c.rows[r][i])) << "record " << r << " cell " << i;
    }
    EXPECT_EQ(h.breakPositions(), c.positions);
    EXPECT_EQ(h.endBreaks(), 1u);
  }
}

TEST(CorpusValues, PeopleColumns) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  Harness h(load("dbfread/people.dbf"));
  h.open();
  h.section();
  std::vector<std::string> got;
  for (const auto &e : h.events)
    if (e.kind == Event::kColumn)
      got.push_back(std::string(e.column.name) + " " + std::to_string(e.column.width) + " " +
                    std::to_string(e.column.displayWidth) + " " + std::to_string(e.column.numeric));
  EXPECT_EQ(got, (std::vector<std::string>{"NAME 16 16 0", "BIRTHDATE 9 8 0"}));
}

// No table in the corpus has more than 65,535 records, so these are built.
TEST(ManyRecords, SeventyThousandWithDeletedOnes) {
  constexpr uint32_t kRecords = 70000;
  auto deleted = [](uint32_t i) { return i < 2 || i % 997 == 5 || i == 65535 || i == 65536 || i >= kRecords - 3; };
  DbfBuilder t;
  t.field("ID", 'C', 6);
  std::set<uint32_t> live;
  for (uint32_t i = 0; i < kRecords; ++i) {
    if (deleted(i)) {
      t.deleted({std::to_string(i)});
    } else {
      t.record({std::to_string(i)});
      live.insert(i);
    }
  }
  Harness h(t.bytes());
  ASSERT_TRUE(readGuarded(h, kRecords));
  const auto rows = h.rows();
  const auto positions = h.breakPositions();
  ASSERT_EQ(rows.size(), live.size());
  ASSERT_EQ(positions.size(), live.size());
  size_t n = 0;
  for (uint32_t i : live) {
    ASSERT_EQ(rows[n], (Row{std::to_string(i)})) << "record " << i;
    ASSERT_EQ(positions[n], t.position(i)) << "record " << i;
    ++n;
  }
  EXPECT_EQ(h.endBreaks(), 1u);
  EXPECT_EQ(describe(h.events.back()), "break(2,0)");
  EXPECT_EQ(h.saved().recordsDone, kRecords);
}

TEST(ManyRecords, SixtyFiveThousandFiveHundredThirtySix) {
  constexpr uint32_t kRecords = 65536;
  DbfBuilder t;
  t.field("ID", 'N', 5);
  for (uint32_t i = 0; i < kRecords; ++i) t.record({std::to_string(i % 100000)});
  Harness h(t.bytes());
  ASSERT_TRUE(readGuarded(h, kRecords));
  const auto rows = h.rows();
  const auto positions = h.breakPositions();
  ASSERT_EQ(positions.size(), kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) ASSERT_EQ(positions[i], t.position(i)) << "record " << i;
  EXPECT_EQ(rows.back(), (Row{"65535"}));
  EXPECT_EQ(h.endBreaks(), 1u);
}
