// What a host learns before it opens a table: the information items and the
// exported identification data, read the way a host reads them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

using namespace vwtest;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes u16s(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    out.insert(out.end(), b, b + 2);
  }
  return out;
}

Bytes u32(uint32_t v) {
  Bytes out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
    s += ' ';
  }
  return s;
}

// One call of VwGetInfo through the routine table, with a null instance,
// into a buffer filled with `guard`.
struct Answer {
  int32_t result;
  std::array<uint8_t, 32> buffer;
};
Answer ask(uint32_t item, uint8_t guard) {
  Answer a;
  a.buffer.fill(guard);
  a.result = routines().getInfo(a.buffer.data(), item, nullptr);
  return a;
}

struct InfoCase {
  uint32_t item;             // the second argument as passed
  int32_t result;
  size_t written;            // bytes that must change, from the start
  std::optional<Bytes> bytes;  // what they must be, when fixed
};

// Runs the case with two different guards: a byte is written when both runs
// agree on it (no byte can equal both guards), untouched when each still
// holds its own guard.  So answers that happen to equal a guard byte (the
// zeros of items 10 and 11) are still counted.
void check(const InfoCase &c, Bytes *writtenOut = nullptr) {
  SCOPED_TRACE("item argument " + std::to_string(c.item));
  const Answer a = ask(c.item, 0xA5), b = ask(c.item, 0x5A);
  EXPECT_EQ(a.result, c.result);
  EXPECT_EQ(b.result, c.result);
  for (size_t i = 0; i < a.buffer.size(); ++i) {
    if (i < c.written) {
      EXPECT_EQ(a.buffer[i], b.buffer[i]) << "byte " << i << " not written: " << hex(a.buffer.data(), 16);
    } else {
      EXPECT_TRUE(a.buffer[i] == 0xA5 && b.buffer[i] == 0x5A)
          << "byte " << i << " written past " << c.written << ": " << hex(a.buffer.data(), 16);
    }
  }
  if (c.bytes) {
    EXPECT_EQ(hex(a.buffer.data(), c.written), hex(c.bytes->data(), c.bytes->size()));
  }
  if (writtenOut) writtenOut->assign(a.buffer.begin(), a.buffer.begin() + static_cast<long>(c.written));
}

uint16_t item16(uint32_t item) {
  uint16_t v = 0;
  EXPECT_EQ(VwGetInfo(&v, item, nullptr), 1) << "item " << item;
  return v;
}

}  // namespace

TEST(Identification, ItemsWriteExactlyTheirSizes) {
  const InfoCase cases[] = {
      {1, 1, 2, u16s({12})},
      {2, 1, 2, u16s({2696})},
      {3, 1, 2, u16s({78})},
      {4, 1, 2, u16s({400})},
      {5, 1, 2, u16s({440})},
      {6, 1, 2, u16s({2})},
      {7, 1, 4, u16s({1201, 1202})},
      {8, 1, 12, std::nullopt},  // the build's date: its form is checked below
      {9, 1, 9, std::nullopt},
      {10, 1, 2, u16s({0})},
      {11, 1, 2, u16s({0})},
      {12, 1, 4, u32(VW_INFO_MARKER_VALUE)},
      // Unknown items: 0 and nothing written.
      {0, 0, 0, std::nullopt},
      {13, 0, 0, std::nullopt},
      {65535, 0, 0, std::nullopt},
      {0x10000, 0, 0, std::nullopt},
      // Only the low 16 bits select.
      {65536 + 2, 1, 2, u16s({2696})},
      {0xFFFF000Cu, 1, 4, u32(VW_INFO_MARKER_VALUE)},
  };
  for (const auto &c : cases) check(c);
}

TEST(Identification, BuildStampsHaveTheirForms) {
  Bytes date, time;
  check({VW_INFO_BUILD_DATE, 1, 12, std::nullopt}, &date);
  check({VW_INFO_BUILD_TIME, 1, 9, std::nullopt}, &time);
  ASSERT_EQ(date.size(), 12u);
  ASSERT_EQ(time.size(), 9u);
  EXPECT_EQ(date[11], 0);
  EXPECT_EQ(time[8], 0);
  const std::string d(date.begin(), date.end() - 1), t(time.begin(), time.end() - 1);
  // Day padded with a blank, as a compiler's own date stamp is.
  EXPECT_TRUE(std::regex_match(d, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                             "([ 12][1-9]|[123]0|31) [0-9]{4}")))
      << "date \"" << d << "\"";
  EXPECT_TRUE(std::regex_match(t, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"))) << "time \"" << t << "\"";
}

TEST(Identification, TypeTableLayout) {
  static_assert(sizeof(VwDbsId) == 440);
  Bytes raw(440);
  std::memcpy(raw.data(), VwDbsId, 440);
  struct Used {
    uint16_t id;
    const char *name;
  };
  const Used used[] = {{1201, "DBase III"}, {1202, "DBase IV/V"}};
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE("entry " + std::to_string(e));
    const uint8_t *entry = raw.data() + 44 * e;
    Bytes expected(44, 0);
    std::memcpy(expected.data(), &used[e].id, 2);
    expected[2] = 122;
    std::memcpy(expected.data() + 3, used[e].name, std::strlen(used[e].name));
    EXPECT_EQ(hex(entry, 44), hex(expected.data(), 44));
  }
  for (size_t i = 88; i < 440; ++i) EXPECT_EQ(raw[i], 0) << "entry " << i / 44 << " byte " << i % 44;
  EXPECT_EQ(NTypesPerFilter, 2);
}

TEST(Identification, InitDataTextsAtTheirOffsets) {
  static_assert(sizeof(VwDbsInit) == 78);
  uint8_t raw[78];
  std::memcpy(raw, &VwDbsInit, 78);
  struct Text {
    size_t offset, size;
    const char *text;
  };
  const Text texts[] = {{0, 12, "(Memo File)"}, {12, 12, "(OLE Field)"}, {24, 14, "(Binary Data)"},
                        {38, 8, "TRUE"},        {46, 8, "FALSE"},        {54, 8, "YES"},
                        {62, 8, "NO"},          {70, 8, "UNKNOWN"}};
  size_t end = 0;
  for (const auto &t : texts) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(t.offset, end);  // the fields tile the table
    Bytes expected(t.size, 0);
    std::memcpy(expected.data(), t.text, std::strlen(t.text));
    EXPECT_EQ(hex(raw + t.offset, t.size), hex(expected.data(), t.size));
    end = t.offset + t.size;
  }
  EXPECT_EQ(end, 78u);
}

TEST(Identification, InitDataPlaceAgreesWithTheItems) {
  EXPECT_EQ(InitDataOffset, 2618);
  EXPECT_EQ(InitDataOffset + item16(VW_INFO_INIT_SIZE), item16(VW_INFO_PROC_SIZE));
  EXPECT_EQ(item16(VW_INFO_INIT_SIZE), sizeof VwDbsInit);
  EXPECT_EQ(item16(VW_INFO_ID_TABLE_SIZE), sizeof VwDbsId);
  EXPECT_EQ(item16(VW_INFO_TYPE_COUNT), NTypesPerFilter);
  uint16_t ids[2] = {};
  VwGetInfo(ids, VW_INFO_TYPE_IDS, nullptr);
  EXPECT_EQ(ids[0], VwDbsId[0].typeId);
  EXPECT_EQ(ids[1], VwDbsId[1].typeId);
}
