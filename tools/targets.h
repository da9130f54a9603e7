// The writers of typed loads: an SQL script that psql loads into
// PostgreSQL, an SQLite database file, an XLSX workbook.  Each is a
// RowWriter that takes the row reader's typed cells; the SQL script goes
// through the output buffer like the text formats, the others into the
// file --output names, through their libraries.
#ifndef DBFVIEW_TARGETS_H
#define DBFVIEW_TARGETS_H

#include <memory>
#include <string>

#include "expected.h"
#include "output.h"

namespace dbfview {

// The writer of format sql, sqlite or xlsx: an error when its file cannot
// be made, or the format was not built into this dbfview.
vwhost::Expected<std::unique_ptr<RowWriter>> makeTargetWriter(Format format, OutBuffer &out, const Target &target);

// Each format's own.  The SQLite and XLSX writers are built when their
// library's headers were found, and load the library when first asked
// for a writer (library_calls.h), so that a run printing text never
// loads it or what it pulls in (libxlsxwriter: minizip and libcrypto).
std::unique_ptr<RowWriter> makeSqlWriter(OutBuffer &out, const Target &target);
vwhost::Expected<std::unique_ptr<RowWriter>> makeSqliteWriter(const Target &target);
vwhost::Expected<std::unique_ptr<RowWriter>> makeXlsxWriter(const Target &target);

// The table name a file gives: its base name without the extension,
// lower-cased, bytes other than ASCII letters, digits and _ made _, "t_"
// before a leading digit, at most 63 bytes; "table" for none.  Names are
// always quoted where they are used, so a keyword is no problem.
std::string tableNameFor(const std::string &path);

}  // namespace dbfview

#endif  // DBFVIEW_TARGETS_H
