// Runs dbfview as a user would: arguments, standard input from bytes or a
// file, standard output and error captured, the exit status and the peak
// memory of the run.  The peak is the child's own only when this process
// is small when it forks (the child starts with a copy of its pages): keep
// big inputs and outputs out of memory with pipeFile and countOnly.
#ifndef DBFVIEW_TEST_RUN_H
#define DBFVIEW_TEST_RUN_H

#include <string>
#include <vector>

namespace dbfview::test {

struct RunOptions {
  std::string input;              // bytes fed through a pipe as standard input
  std::string inputFile;          // or: this file as standard input
  std::string pipeFile;           // or: this file's bytes through a pipe, streamed
  bool countOnly = false;         // keep only the size of standard output
  long readLimit = -1;            // >= 0: close standard output after this many bytes
};

struct RunResult {
  int status = -1;       // exit status; 128 + n for signal n
  std::string out, err;
  size_t outBytes = 0;
  long maxRssKb = 0;
};

// Text split at its line ends, without them.
std::vector<std::string> lines(const std::string &text);

RunResult run(const std::string &program, const std::vector<std::string> &args, const RunOptions &options = {});

}  // namespace dbfview::test

#endif  // DBFVIEW_TEST_RUN_H
