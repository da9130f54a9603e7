// --format sqlite: to be written.
#include "targets.h"

namespace dbfview {

vwhost::Expected<std::unique_ptr<RowWriter>> makeSqliteWriter(const Target &target) {
  (void)target;
  return vwhost::Error{"--format sqlite: not written yet"};
}

}  // namespace dbfview
