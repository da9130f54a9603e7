// The table dbfview reads: a named regular file in place, or anything that
// cannot seek (standard input, a pipe, a device).  Such a stream, when its
// header is a table's, is read forward as its records arrive: its header is
// kept, and of the rest a window of at most FileBlock::kStreamWindow bytes
// (2 MiB) in memory; nothing goes to the temporary folder.  Only where the
// whole table must be at hand (a viewer that jumps anywhere) is a stream
// copied into an unnamed temporary file first: a copy holds no more than the
// table's header says the table has, never 4 GiB or more, and stops at
// once when its first bytes are not a table's header.  A stream whose
// header is not a table's is held the same way, as far as its header goes,
// for the identification to say what is wrong.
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
// `whole`: a stream is copied whole into a temporary file, so that any
// record can be read by position; otherwise it is read forward.
vwhost::Expected<std::unique_ptr<vwhost::FileBlock>> openInput(const std::string &file, bool force = false,
                                                               bool whole = false);

// What a run should say of a stream once read: it ended before the records
// its header counts.  "" when not (also when the run stopped before its
// end), and for a file that is no stream.
std::string streamNote(const vwhost::FileBlock &file, const std::string &name, uint32_t recordCount,
                       uint32_t headerLength, uint32_t recordLength);

}  // namespace dbfview

#endif  // DBFVIEW_INPUT_H
