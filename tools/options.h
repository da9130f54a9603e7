// dbfview's command line: what the user asked for; and how a step that
// cannot go on says so, as a value that travels back to run(), which alone
// picks the exit status.
#ifndef DBFVIEW_OPTIONS_H
#define DBFVIEW_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "output.h"

namespace dbfview {

// The exit statuses: each kind of failure has its own.
enum Exit {
  kOk = 0,
  kNotATable = 1,   // FILE is not a dBase table
  kUsage = 2,       // a usage error, or a file or filter that cannot be opened
  kReadFailed = 3,  // reading failed part way: the file changed, a read or a write failed
};

// Why a run ends before its work is done: the exit status and the message
// for standard error ("" for none: --help and --version end with 0).
// `hint`: a usage error, followed by a pointer to --help.
struct Stop {
  int status = kUsage;
  std::string message;
  bool hint = false;
  std::vector<std::string> more = {};  // lines shown under the message, indented (a condition and a caret)
};
inline Stop usageError(std::string message) { return {kUsage, std::move(message), true}; }

// A value, or the Stop that says why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Stop stop) : v_(std::in_place_index<1>, std::move(stop)) {}  // NOLINT
  explicit operator bool() const { return v_.index() == 0; }
  T &operator*() { return std::get<0>(v_); }
  const T &operator*() const { return std::get<0>(v_); }
  T *operator->() { return &std::get<0>(v_); }
  const Stop &stop() const { return std::get<1>(v_); }

 private:
  std::variant<T, Stop> v_;
};

// A step that gives nothing back: done, or the Stop.
class [[nodiscard]] Done {
 public:
  Done() = default;
  Done(Stop stop) : stop_(std::move(stop)), failed_(true) {}  // NOLINT: implicit on purpose
  explicit operator bool() const { return !failed_; }
  const Stop &stop() const { return stop_; }

 private:
  Stop stop_;
  bool failed_ = false;
};

struct Options {
  std::optional<Format> format;
  bool columns = false, info = false, positions = false, force = false, deleted = false, browse = false;
  std::optional<uint64_t> skip, limit, at;
  std::optional<std::string> encoding;
  std::optional<unsigned> jobs;
  bool filterCells = false;  // --cells filter: the filter's cells as it gives them
  std::vector<std::string> select;  // column names in the order asked; empty: all
  std::optional<std::string> where;  // --where: the records to print
  std::string filter;
  std::string file;
  // The loads: where they go and how.
  std::optional<std::string> output;  // --output FILE
  std::optional<std::string> table;   // --table NAME
  bool noDrop = false, noCreate = false, textColumns = false, append = false, bom = false;
  bool lf = false;  // --lf: CSV lines end in LF, not CRLF
  // Memo files: the one to read (--memo FILE) and the most bytes of a memo a cell shows.
  std::optional<std::string> memo;
  uint32_t memoLimit = 16u << 20;
};

// The options, or a usage error; --help and --version print their text
// and give a Stop with status 0 and no message.
Result<Options> parseOptions(int argc, char **argv);

// Messages on standard error, "dbfview: " first.  What they quote (names
// from the table, file names) is made terminal-safe.
void say(const Stop &stop);
void note(const std::string &message);

}  // namespace dbfview

#endif  // DBFVIEW_OPTIONS_H
