// Fields are copied straight out of the reader's window when they lie in
// it, and gathered through the byte rule when they cross a refill.  A host
// that delivers one byte per read sends every field of more than one byte
// down the second path; what the callbacks see must not change.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbfbuilder.h"
#include "files.h"
#include "harness.h"

using namespace vwtest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> eventsOf(const std::vector<uint8_t> &bytes, uint32_t maxRead, int32_t typeId) {
  Harness h(bytes);
  h.file.maxRead = maxRead;
  h.onBreak = [](uint32_t) { return 0; };
  h.open(typeId);
  h.section();
  while (h.read() == 0) {
  }
  std::vector<std::string> out;
  for (const auto &e : h.events) {
    std::string line = describe(e);
    if (e.kind == Event::kColumn)
      line += "/" + std::to_string(e.column.width) + "/" + std::to_string(e.column.displayWidth);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

TEST(BulkPath, AgreesWithTheByteRuleOnEveryCorpusTable) {
  const fs::path corpus = VS_DBS_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int tables = 0;
  for (const auto &entry : fs::recursive_directory_iterator(corpus)) {
    std::string ext = entry.path().extension().string();
    for (auto &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!entry.is_regular_file() || ext != ".dbf") continue;
    const std::vector<uint8_t> bytes = readBytes(entry.path());
    const auto whole = eventsOf(bytes, 0, VW_TYPE_DBASE3);
    for (uint32_t maxRead : {1u, 5u, 2047u})
      EXPECT_EQ(eventsOf(bytes, maxRead, VW_TYPE_DBASE3), whole)
          << entry.path().filename() << " with reads of at most " << maxRead << " bytes";
    ++tables;
  }
  EXPECT_GT(tables, 50);
}

// Every conversion, with fields of 1 to 40 bytes so that the word-at-a-time
// scans meet every tail length.
TEST(BulkPath, AgreesOnEveryFieldLength) {
  DbfBuilder t;
  for (uint8_t len : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40}) {
    const std::string n = std::to_string(len);
    t.field("C" + n, 'C', len).field("N" + n, 'N', len).field("L" + n, 'L', len).field("X" + n, 'x', len);
  }
  t.field("D", 'D', 8).field("D4", 'D', 4).field("D12", 'D', 12);
  const std::vector<std::string> samples = {"", "a", "ab c", "  lead", "x       y", "1234567890123456789", "T", " f"};
  for (size_t i = 0; i < 24; ++i) {
    std::vector<std::string> values;
    for (size_t f = 0; f < t.fieldCount(); ++f) values.push_back(samples[(i + f) % samples.size()]);
    t.record(values);
  }
  const auto bytes = t.bytes();
  const auto whole = eventsOf(bytes, 0, VW_TYPE_DBASE4);
  for (uint32_t maxRead : {1u, 3u, 64u}) EXPECT_EQ(eventsOf(bytes, maxRead, VW_TYPE_DBASE4), whole) << maxRead;
}
