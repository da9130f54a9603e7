// note() on its own, so that the writer modules, which call it, need none
// of the option parsing.
#include <cstdio>

#include "options.h"
#include "text.h"

namespace dbfview {

void note(const std::string &message) { std::fprintf(stderr, "dbfview: note: %s\n", vwhost::terminalSafe(message).c_str()); }

}  // namespace dbfview
