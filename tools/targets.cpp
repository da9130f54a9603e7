/*
 * Picks the writer of a typed load by its format, and derives a table name from a file's path. The
 * SQLite and XLSX cases are chosen at compile time: a build lacking the library returns an error
 * that names the package.
 */
#include "targets.h"

#include <string>

namespace dbfview {

vwhost::Expected<std::unique_ptr<RowWriter>> makeTargetWriter(Format format, OutBuffer &out, const Target &target) {
  switch (format) {
    case Format::kSql: return makeSqlWriter(out, target);
#if DBFVIEW_HAVE_SQLITE
    case Format::kSqlite: return makeSqliteWriter(target);
#else
    case Format::kSqlite: return vwhost::Error{"--format sqlite: this dbfview was built without SQLite (libsqlite3-dev)"};
#endif
#if DBFVIEW_HAVE_XLSX
    case Format::kXlsx: return makeXlsxWriter(target);
#else
    case Format::kXlsx: return vwhost::Error{"--format xlsx: this dbfview was built without libxlsxwriter (libxlsxwriter-dev)"};
#endif
    default: break;
  }
  return vwhost::Error{"no writer for this format"};
}

std::string tableNameFor(const std::string &path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  // Only the last extension goes, so a.b.dbf becomes a_b; dot > 0 keeps a name whose only dot
  // leads it, so .dbf becomes _dbf.
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name;
  for (const char ch : base) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name += static_cast<char>(c);
    else name += '_';
  }
  if (name.empty()) return "table";
  // Prefixed before the cut below, so that t_ counts towards the 63 bytes.
  if (name[0] >= '0' && name[0] <= '9') name = "t_" + name;
  // PostgreSQL keeps 63 bytes of a name.
  if (name.size() > 63) name.resize(63);
  return name;
}

}  // namespace dbfview
