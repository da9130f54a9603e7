// --format xlsx: to be written.
#include "targets.h"

namespace dbfview {

vwhost::Expected<std::unique_ptr<RowWriter>> makeXlsxWriter(const Target &target) {
  (void)target;
  return vwhost::Error{"--format xlsx: not written yet"};
}

}  // namespace dbfview
