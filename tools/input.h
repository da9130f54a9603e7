// The table dbfview reads: a named regular file in place, or anything that
// cannot seek (standard input, a pipe, a device) copied first into an
// unnamed temporary file, since the filter seeks.  A copy holds no more
// than the table's header says the table has, and stops at once when its
// first bytes are not a table's header.
#ifndef DBFVIEW_INPUT_H
#define DBFVIEW_INPUT_H

#include <memory>
#include <string>

#include "block_file.h"

namespace dbfview {

// Called first thing in main: descriptors 0, 1 and 2 must be open before
// any file is, or a file opened later would take a closed one's number
// (output would go into the table's temporary copy).  A closed descriptor
// is held by /dev/null from then on; an error when standard output is
// closed or not open for writing.  A closed standard input is remembered:
// reading "-" then fails.
vwhost::Status checkStandardDescriptors();

// "-" is standard input.  The error names the file and says what is wrong.
// `force`: a stream whose header is not a table's is still copied as far
// as its header reaches (the records it counts, when it has a record length).
vwhost::Expected<std::unique_ptr<vwhost::FileBlock>> openInput(const std::string &file, bool force = false);

}  // namespace dbfview

#endif  // DBFVIEW_INPUT_H
