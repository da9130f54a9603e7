// dbfview's steps, each a value that run() checks: a step that cannot go
// on gives back a Stop (options.h) instead of ending the process, so that
// every step can be tried in one process, as the tests do.
#ifndef DBFVIEW_DBFVIEW_H
#define DBFVIEW_DBFVIEW_H

#include <memory>
#include <string>
#include <vector>

#include "block_file.h"
#include "identify.h"
#include "options.h"
#include "output.h"
#include "print.h"
#include "rows.h"
#include "where.h"

namespace dbfview {

// The filter library to load: --filter, else the one built or installed
// beside dbfview.
Result<std::string> libraryPath(const Options &o);

// The table as it is opened: the file, what its header says, and the name
// messages give it.
struct OpenTable {
  std::unique_ptr<vwhost::FileBlock> file;
  vwhost::Identification id;
  std::string name;  // the path, or "standard input"
};
// A kNotATable Stop when the file is not a table (without --force); a
// usage Stop when it cannot be opened or read.
Result<OpenTable> openTable(const Options &o);

// The fields --select names, in its order, matched ignoring ASCII case;
// every visible field without one.  A usage Stop for a name no field has,
// listing the ones there are.
Result<std::vector<size_t>> selectFields(const std::vector<std::string> &wanted, const vwhost::RowReader &rows);

// --where's condition on the table's fields; a usage Stop that shows the
// condition and points at the trouble when it is none.
Result<vwhost::Condition> parseWhere(const std::string &text, const vwhost::RowReader &rows);

// The columns a row writes: those of the plan, then the selected fields.
std::vector<OutColumn> outColumns(const RowPlan &plan, const vwhost::RowReader &rows);

// The whole run: the exit status.
int run(int argc, char **argv);

}  // namespace dbfview

#endif  // DBFVIEW_DBFVIEW_H
