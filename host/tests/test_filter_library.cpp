// The loader accepts the filter we build and refuses, with a message that
// says why, libraries that only look like it.
#include <gtest/gtest.h>

#include "filter_library.h"

namespace vwhost {
namespace {

TEST(FilterLibrary, LoadsOurFilterAndReadsItsIdentification) {
  auto lib = FilterLibrary::load(VS_DBS_LIBRARY);
  // Stops the test here on failure, since the next line dereferences the result and then the
  // pointer it holds.
  ASSERT_TRUE(lib) << lib.error();
  const FilterLibrary &f = **lib;
  EXPECT_EQ(f.marker(), VW_INFO_MARKER_VALUE);
  EXPECT_EQ(f.typeIds(), (std::vector<uint16_t>{1201, 1202}));
  EXPECT_EQ(f.typeName(1201), "DBase III");
  EXPECT_EQ(f.typeName(1202), "DBase IV/V");
  // An id outside the list above gives an empty name, not an error.
  EXPECT_EQ(f.typeName(1203), "");
  EXPECT_EQ(f.saveSize(), 12);
  EXPECT_EQ(f.procSize(), 2696);
  EXPECT_EQ(f.initDataOffset(), 2618);
  // Only the lengths are checked, as the text changes with each build: "Jan  1 2024" is 11
  // characters, "12:34:56" is 8.
  EXPECT_EQ(f.buildDate().size(), 11u);
  EXPECT_EQ(f.buildTime().size(), 8u);
  EXPECT_NE(f.blockRoutines().open, nullptr);
}

TEST(FilterLibrary, RefusesLibrariesItDoesNotExpect) {
  struct Case {
    const char *path;
    const char *says;
  } cases[] = {
      {FAKE_WRONG_MARKER, "marker (item 12) is 0x12345678, expected 0x56534442"},
      {FAKE_WRONG_TYPES, "type ids are 1201 and 1300, expected 1201 and 1202"},
      {FAKE_NO_ROUTINES, "it has no VwGetRtns"},
      {"/nonexistent/libvs_dbs.so", "cannot load the filter"},
  };
  for (const Case &c : cases) {
    auto lib = FilterLibrary::load(c.path);
    ASSERT_FALSE(lib) << c.path;
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the path.
    EXPECT_EQ(lib.error().rfind(c.path, 0), 0u) << "names the library: " << lib.error();
    EXPECT_NE(lib.error().find(c.says), std::string::npos) << lib.error();
  }
}

TEST(FilterLibrary, FindsFilesRelativeToTheExecutableNotTheWorkingDirectory) {
  const std::string exe = executableFolder();
  ASSERT_FALSE(exe.empty());
  // A missing name is passed over and the next one tried; the result is the full path.
  EXPECT_EQ(findBesideExecutable({"no-such-file", "test_host"}), exe + "/test_host");
  EXPECT_EQ(findBesideExecutable({"no-such-file"}), "");
  // "." does exist beside the executable, so existence alone must not count as a match.
  EXPECT_EQ(findBesideExecutable({"."}), "") << "a folder is not a library";
}

}  // namespace
}  // namespace vwhost
