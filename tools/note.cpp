// note(), which every step and writer calls, in a file of its own: it
// needs none of the option parsing.
#include <cstdio>

#include "options.h"
#include "text.h"

namespace dbfview {

void note(const std::string &message) { std::fprintf(stderr, "dbfview: note: %s\n", vwhost::terminalSafe(message).c_str()); }

}  // namespace dbfview
