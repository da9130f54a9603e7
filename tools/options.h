// dbfview's command line: what the user asked for, and the exits for
// usage errors and failures.
#ifndef DBFVIEW_OPTIONS_H
#define DBFVIEW_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace dbfview {

enum Exit { kOk = 0, kNotATable = 1, kUsage = 2 };

struct Options {
  std::optional<Format> format;
  bool columns = false, info = false, positions = false, force = false, deleted = false, browse = false;
  std::optional<uint64_t> skip, limit, at;
  std::optional<std::string> encoding;
  std::optional<unsigned> jobs;
  std::vector<std::string> select;  // column names in the order asked; empty: all
  std::string filter;
  std::string file;
};

// The options, or an exit with a usage message (status 2); --help and
// --version exit 0.
Options parseOptions(int argc, char **argv);

// Messages on standard error, "dbfview: " first.  What they quote (names
// from the table, file names) is made terminal-safe.
[[noreturn]] void usage(const std::string &message);
[[noreturn]] void fail(int status, const std::string &message);
void note(const std::string &message);

}  // namespace dbfview

#endif  // DBFVIEW_OPTIONS_H
