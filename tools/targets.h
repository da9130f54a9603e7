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

// Each format's own.  The SQL script's is in dbfview; the other two are
// each in a module of its own (below), built when its library was found.
std::unique_ptr<RowWriter> makeSqlWriter(OutBuffer &out, const Target &target);
vwhost::Expected<std::unique_ptr<RowWriter>> makeSqliteWriter(const Target &target);
vwhost::Expected<std::unique_ptr<RowWriter>> makeXlsxWriter(const Target &target);

// A writer module: a shared object that holds one format's writer and
// links its library, so that a run printing text never loads SQLite,
// libxlsxwriter or what they pull in.  dbfview loads it with dlopen when
// the format is asked for, from beside itself (where the build puts it,
// then where the install does).  The module exports two names:
// kWriterBuildName, a NUL-terminated string that must equal the caller's
// DBFVIEW_WRITER_BUILD_TEXT (a module of another build may have other
// classes), and
// kWriterEntry, a routine of this type.  It returns a writer made with new,
// which the caller owns and deletes, or nullptr with *error set to what
// makeSqliteWriter or makeXlsxWriter says; it never throws.
extern "C" {
typedef RowWriter *DbfviewMakeWriter(const Target *target, std::string *error) noexcept;
}
inline constexpr const char *kWriterEntry = "dbfview_make_writer";
inline constexpr const char *kWriterBuildName = "dbfview_writer_build";
// What both sides compare: the version and the compiler's C++ ABI, on
// which a writer's classes depend.
#define DBFVIEW_WRITER_BUILD_STRING(x) #x
#define DBFVIEW_WRITER_BUILD_NUMBER(x) DBFVIEW_WRITER_BUILD_STRING(x)
#define DBFVIEW_WRITER_BUILD_TEXT DBFVIEW_VERSION " C++ ABI " DBFVIEW_WRITER_BUILD_NUMBER(__GXX_ABI_VERSION)

// The table name a file gives: its base name without the extension,
// lower-cased, bytes other than ASCII letters, digits and _ made _, "t_"
// before a leading digit, at most 63 bytes; "table" for none.  Names are
// always quoted where they are used, so a keyword is no problem.
std::string tableNameFor(const std::string &path);

}  // namespace dbfview

#endif  // DBFVIEW_TARGETS_H
