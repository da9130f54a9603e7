/*
 * Streams a three-record table from open to end and checks the cells, positions and end break the
 * host receives.
 */
#include <gtest/gtest.h>

#include "dbfbuilder.h"
#include "harness.h"

using namespace vwtest;

TEST(Smoke, StreamsATable) {
  DbfBuilder t;
  t.field("NAME", 'C', 10).field("AGE", 'N', 3).field("BORN", 'D', 8).field("OK", 'L', 1);
  t.record({"Ann", "42", "19951012", "T"}).deleted({"Bob", "7", "", "F"}).record({"Cy", "", "20000101", "?"});
  Harness h(t.bytes());
  auto rows = h.readAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{"Ann", "42", "10/12/95", "TRUE"}));
  EXPECT_EQ(rows[1], (Row{"Cy", std::nullopt, "01/01/00", "UNKNOWN"}));
  // Builder positions count the deleted record too, so the second live row sits at index 2.
  EXPECT_EQ(h.breakPositions(), (std::vector<uint32_t>{t.position(0), t.position(2)}));
  EXPECT_EQ(h.endBreaks(), 1u);
}
