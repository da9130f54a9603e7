// What a run loads: ICU only when its text needs it, the SQLite and XLSX
// libraries only for their format, curses only for --browse, the C++
// runtime never (dbfview carries its own), as the dynamic loader reports
// it (LD_DEBUG=files); and what a run says when a library it needs cannot
// be loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/uvernum.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dbfbuilder.h"
#include "files.h"
#include "run.h"

namespace dbfview::test {
namespace {

namespace fs = std::filesystem;
using vwtest::DbfBuilder;
using vwtest::TempFolder;

const std::string kSample = std::string(SAMPLES_DIR) + "/staff.dbf";

// The libraries a run of dbfview loaded, by their names up to ".so"
// (libicuuc), and the run.
struct Loads {
  RunResult run;
  std::set<std::string> libraries;
};

Loads loadsOf(const std::vector<std::string> &args) {
  setenv("LD_DEBUG", "files", 1);
  Loads l{test::run(DBFVIEW, args), {}};
  unsetenv("LD_DEBUG");
  for (const std::string &line : lines(l.run.err)) {
    const size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 5);
    name = name.substr(0, name.find_first_of(" \t"));
    name = fs::path(name).filename().string();
    l.libraries.insert(name.substr(0, name.find(".so")));
  }
  return l;
}

std::string table(const TempFolder &dir, const std::string &name, uint8_t languageDriver, const std::string &value) {
  DbfBuilder t;
  t.languageDriver(languageDriver).field("NAME", 'C', 12).record({value});
  return dir.write(name, t.bytes());
}

TEST(Loading, EachRunLoadsOnlyWhatItsTextAndFormatNeed) {
  TempFolder dir("dbfview-loading");
  // CP1252 named, every byte ASCII: nothing to score, measure or fold.
  const std::string ascii = table(dir, "ascii.dbf", 0x03, "plain");
  // No code page named, bytes that only ICU's guess decides.
  const std::string unnamed = table(dir, "unnamed.dbf", 0x00, "M\xFCller Stra\xDF" "e");
  // UTF-8 by its bytes, wide characters to measure in the table format.
  const std::string wide = table(dir, "wide.dbf", 0x00, "\xE6\x97\xA5\xE6\x9C\xAC");
  const std::set<std::string> kWriters = {"libsqlite3", "libxlsxwriter", "libminizip", "libcrypto", "libz"};
  const std::set<std::string> kIcu = {"libicuuc", "libicui18n", "libicudata"};
  auto both = [](std::set<std::string> a, const std::set<std::string> &b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // Curses is --browse's alone: no run here loads it.
  const std::set<std::string> kCurses = {"libncursesw", "libtinfo"};
  const std::set<std::string> kModules = both(kWriters, kCurses);
  // dbfview's own C++ runtime, when it carries one: only ICU loads the
  // shared one.
#if DBFVIEW_STATIC_RUNTIME
  const std::set<std::string> kNeither = both(both(kIcu, kModules), {"libstdc++", "libgcc_s"});
#else
  const std::set<std::string> kNeither = both(kIcu, kModules);
#endif
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> loaded, notLoaded;
  } cases[] = {
      {{"-f", "table", ascii}, {}, kNeither},
      {{"-f", "csv", ascii}, {}, kNeither},
      {{"-f", "jsonl", ascii}, {}, kNeither},
      {{"-f", "sql", ascii}, {}, kNeither},
      {{"--info", ascii}, {}, kNeither},
      {{"-f", "csv", "--where", "NAME ~ 'PLAIN'", ascii}, {}, kNeither},
      // The sample's named page is checked against its accented letters
      // by their character classes; no guess is needed.
      {{"-f", "csv", kSample}, {"libicuuc"}, both({"libicui18n"}, kModules)},
      {{"-f", "csv", unnamed}, {"libicuuc", "libicui18n"}, kModules},
      {{"-f", "table", wide}, {"libicuuc"}, both({"libicui18n"}, kModules)},
#if DBFVIEW_HAVE_SQLITE
      {{"-f", "sqlite", "-o", dir.path("t.db"), ascii}, {"libsqlite3"}, both({"libxlsxwriter", "libcrypto"}, kCurses)},
#endif
#if DBFVIEW_HAVE_XLSX
      {{"-f", "xlsx", "-o", dir.path("t.xlsx"), ascii}, {"libxlsxwriter"}, both({"libsqlite3"}, kCurses)},
#endif
  };
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    const Loads l = loadsOf(c.args);
    ASSERT_EQ(l.run.status, 0) << what << l.run.err;
    // The loader does report: the C library is always among its files.
    ASSERT_TRUE(l.libraries.count("libc")) << what << l.run.err;
    for (const std::string &lib : c.loaded) EXPECT_TRUE(l.libraries.count(lib)) << what << "did not load " << lib;
    for (const std::string &lib : c.notLoaded) EXPECT_FALSE(l.libraries.count(lib)) << what << "loaded " << lib;
  }
}

// A broken ICU found first on the loader's path: the runs that need none
// print as always, the one that does says what failed, with status 2.
TEST(Loading, WithoutIcuOnlyTheRunsThatNeedItFail) {
  TempFolder dir("dbfview-no-icu");
  dir.write(std::string("libicuuc.so.") + U_ICU_VERSION_SHORT, "not a library");
  const std::string ascii = table(dir, "ascii.dbf", 0x03, "plain");
  setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  const RunResult plain = run(DBFVIEW, {"-f", "csv", ascii});
  const RunResult accented = run(DBFVIEW, {"-f", "csv", kSample});
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "NAME\r\nplain\r\n");
  EXPECT_EQ(accented.status, 2);
  EXPECT_NE(accented.err.find("dbfview: this run needs ICU (libicuuc.so."), std::string::npos) << accented.err;
}

// A format's library that cannot be loaded, or lacks a routine: the
// format says which library and why, with status 2, and writes nothing;
// the other formats print as always.
TEST(Loading, AFormatsLibraryThatCannotBeLoadedIsNamed) {
  TempFolder dir("dbfview-no-library");
  const std::string ascii = table(dir, "ascii.dbf", 0x03, "plain");
  struct Case {
    const char *format, *soname;
  } formats[] = {
#if DBFVIEW_HAVE_SQLITE
      {"sqlite", SQLITE3_SONAME},
#endif
#if DBFVIEW_HAVE_XLSX
      {"xlsx", XLSXWRITER_SONAME},
#endif
  };
  // Not a library at all; a library without the routines.
  for (const char *from : {kSample.c_str(), FILTER_LIBRARY}) {
    for (const Case &c : formats) {
      fs::remove(dir.path(c.soname));
      fs::copy_file(from, dir.path(c.soname));
    }
    setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
    const RunResult csv = run(DBFVIEW, {"-f", "csv", ascii});
    std::vector<RunResult> loads;
    for (const Case &c : formats)
      loads.push_back(run(DBFVIEW, {"-f", c.format, "-o", dir.path(std::string("t.") + c.format), ascii}));
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "NAME\r\nplain\r\n");
    for (size_t i = 0; i < loads.size(); ++i) {
      const std::string says = std::string("--format ") + formats[i].format + ": cannot load " + formats[i].soname + ": ";
      EXPECT_EQ(loads[i].status, 2) << from << "\n" << loads[i].err;
      EXPECT_NE(loads[i].err.find(says), std::string::npos) << from << "\n" << loads[i].err;
      EXPECT_FALSE(fs::exists(dir.path(std::string("t.") + formats[i].format)));
    }
  }
}

}  // namespace
}  // namespace dbfview::test
