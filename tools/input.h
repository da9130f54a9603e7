// The table dbfview reads: a named regular file in place, or anything that
// cannot seek (standard input, a pipe) copied first into an unnamed
// temporary file, since the filter seeks.
#ifndef DBFVIEW_INPUT_H
#define DBFVIEW_INPUT_H

#include <memory>
#include <string>

#include "block_file.h"

namespace dbfview {

// "-" is standard input.  The error names the file and says what is wrong.
vwhost::Expected<std::unique_ptr<vwhost::FileBlock>> openInput(const std::string &file);

}  // namespace dbfview

#endif  // DBFVIEW_INPUT_H
