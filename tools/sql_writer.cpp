// --format sql: to be written.
#include "targets.h"

namespace dbfview {

std::unique_ptr<RowWriter> makeSqlWriter(OutBuffer &out, const Target &target) {
  (void)target;
  return makeWriter(Format::kCsv, out);
}

}  // namespace dbfview
