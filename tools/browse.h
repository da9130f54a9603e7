// dbfview --browse: a full-screen viewer of one table on the terminal.
//
// A pinned row of column names, one row per live record (with --where,
// per one it is true of) with its record number in a gutter, and a status
// line; keys as less users expect them (see dbfview.1).  Records are read
// by position, so a table of 4 GiB opens, ends and jumps at once, matches
// are looked for only as far as a key needs them, and memory does not grow
// with the table.
//
// The screen and the keys are the terminal's (/dev/tty), never standard
// input or output, so a table read from standard input browses too.
#ifndef DBFVIEW_BROWSE_H
#define DBFVIEW_BROWSE_H

#include <string>
#include <vector>

#include "block_file.h"
#include "output.h"
#include "rows.h"
#include "where.h"

namespace dbfview {

// The controlling terminal, opened for reading and writing (close-on-exec),
// or -1 with the reason in *error when the process has none.
int openTerminal(std::string *error);

struct BrowseInput {
  std::string name;                     // the table as the status line names it
  vwhost::RowReader &rows;              // its fields selected
  std::vector<OutColumn> columns;       // one for each selected field, names in UTF-8
  std::string encoding;                 // the code page's name, for the status line
  int terminal = -1;                    // from openTerminal(); browse() closes it
  // The table's file, asked after a failed read whether it changed while
  // shown (then the message says so, as printing does); may be null.
  const vwhost::BlockFile *file = nullptr;
  // --where: only the records it is true of are shown (null: all), and the
  // text the user gave, for the status line.
  const vwhost::Condition *where = nullptr;
  std::string whereText = {};
};

// Runs the viewer until the user quits; the exit status for main: 0 on q,
// 130 on Ctrl-C, 2 when the terminal or the table fails (after the
// terminal is restored and the reason printed, terminal-safe).  SIGTERM,
// SIGHUP and SIGQUIT restore the terminal and then end the process by
// their signal; Ctrl-Z suspends the viewer's job with the terminal
// restored, and the screen comes back when it goes on.
//
// Curses is loaded here, the first time a run browses (library_calls.h),
// so that no other run loads it; when it cannot be, browse() closes
// input.terminal, says why on standard error and returns 2.
int browse(const BrowseInput &input);

}  // namespace dbfview

#endif  // DBFVIEW_BROWSE_H
