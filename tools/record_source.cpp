#include "record_source.h"

namespace dbfview {

vwhost::Status TableSource::read(uint32_t n, std::vector<std::string> &cells) {
  if (n < 1 || n > rows_.recordCount()) return vwhost::Error{"no record " + std::to_string(n)};
  cells.assign(columns_.size(), std::string());
  collect_.cells = &cells;
  vwhost::Status st = rows_.readRange(n, n + 1, true, collect_);
  collect_.cells = nullptr;
  return st;
}

void TableSource::Collect::cell(size_t column, const vwhost::Cell &cell) {
  if (cells != nullptr && column < cells->size()) (*cells)[column].assign(cell.text);
}

}  // namespace dbfview
