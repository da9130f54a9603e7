/*
 * Feeds converted rows to a writer while keeping what is said on stderr in order: a progress line,
 * notes said once, and a summary of invalid cells. For a row, beginRow puts the extra leading
 * columns before the table's own cells, and endRow closes it and tells the reader whether to stop.
 * Cells found invalid in between are either counted directly or kept with their row number, so
 * that a caller can drop those of rows it leaves out. invalidNotes turns the final counts into
 * text, reading a record again where its cell's text was not kept.
 */
#include "print.h"

#include <unistd.h>

#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "options.h"

namespace dbfview {

// Shown only when stderr is a terminal and stdout is not, so the line never mixes with rows on the
// same screen. A run that ends within 500 ms shows none.
Progress::Progress(std::string name, uint64_t total)
    : name_(vwhost::terminalSafe(name)), total_(total), on_(isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO)),
      next_(std::chrono::steady_clock::now() + std::chrono::milliseconds(500)) {}

void Progress::show(uint64_t done) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(100);
  const int pct = total_ != 0 ? static_cast<int>(done * 100 / total_) : 0;
  std::fprintf(stderr, "\rdbfview: %s: %" PRIu64 " of %" PRIu64 " records (%d%%)\033[K", name_.c_str(), done, total_,
               pct);
  shown_ = true;
}

void Progress::clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

// The topic is tested before the text, so a second message of a topic is dropped even when its
// wording differs; kEach messages are compared by text alone. Worker threads call this too, hence
// the lock.
void NoteBoard::say(const std::string &message, vwhost::NoteTopic topic) {
  std::lock_guard<std::mutex> lock(mu_);
  if (topic != vwhost::NoteTopic::kEach && !topics_.insert(topic).second) return;
  if (!said_.insert(message).second) return;
  if (holding_) held_.push_back(message);
  else note(message);
}

void NoteBoard::hold() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = true;
}

// The lock is kept while the held notes go out, so a note from another thread cannot overtake
// them.
void NoteBoard::release() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = false;
  for (const std::string &m : held_) note(m);
  held_.clear();
}

void ViewSink::beginRow(const vwhost::RowInfo &row) {
  row_ = row;
  progress_.tick(before + printed + 1);
  if (plan_.positions) {
    char digits[16];
    const auto done = std::to_chars(digits, digits + sizeof digits, row.position);
    vwhost::Cell c;
    c.kind = vwhost::CellKind::kInteger;
    c.integer = row.position;
    c.text = std::string_view(digits, static_cast<size_t>(done.ptr - digits));
    writer_.cell(0, c);
  }
  if (plan_.deletedColumn) {
    vwhost::Cell c;
    c.kind = vwhost::CellKind::kLogical;
    c.logical = row.deleted;
    c.text = row.deleted ? "yes" : "no";  // as the text formats show it
    writer_.cell(plan_.positions ? 1 : 0, c);
  }
}

// `printed` is still the index of the current row here, since endRow raises it afterwards. With
// `seen` set the text is dropped, and invalidNotes has to fetch it from the record.
void ViewSink::noteInvalid(size_t column, std::string_view text) {
  if (seen != nullptr) seen->push_back({static_cast<uint32_t>(printed),
                                        static_cast<uint32_t>(column), row_.number});
  else invalid.add(column, row_.number, text);
}

bool ViewSink::endRow() {
  writer_.endRow();
  // Taken after the writer ends the row, so the offset includes the row's ending: rows of 10 and
  // 15 bytes give 10 and 25, and skipping one row starts the output at byte 10.
  if (rowEnds != nullptr) rowEnds->push_back(out_.held().size());
  ++printed;
  return full();
}

namespace {

// What a field holds when its cell holds no value of its type.
const char *valueName(vwhost::CellKind k) {
  switch (k) {
    case vwhost::CellKind::kInteger:
    case vwhost::CellKind::kDecimal:
    case vwhost::CellKind::kFloat: return "number";
    case vwhost::CellKind::kDate: return "date";
    case vwhost::CellKind::kDateTime: return "date and time";
    case vwhost::CellKind::kLogical: return "logical value (T, F, Y, N or ?)";
    default: return "value of its type";
  }
}

// The text a record's cell in one column shows.
class OneCell final : public vwhost::RowSink {
 public:
  explicit OneCell(size_t column) : column_(column) {}
  std::string text;
  void beginRow(const vwhost::RowInfo &) override {}
  void cell(size_t column, const vwhost::Cell &c) override {
    if (column == column_) text.assign(c.text);
  }
  bool endRow() override { return false; }

 private:
  size_t column_;
};

}  // namespace

std::vector<std::string> invalidNotes(const InvalidCells &invalid, vwhost::RowReader &rows, bool typed) {
  std::vector<std::string> notes;
  const auto &selected = rows.selected();
  for (size_t column = 0; column < invalid.columns.size() && column < selected.size(); ++column) {
    const InvalidCells::Column &c = invalid.columns[column];
    if (c.count == 0) continue;
    const vwhost::Field &f = rows.fields()[selected[column]];
    OneCell first(column);
    // Without a kept text the one record is read again, for record 7 the range 7 to 8 with its end
    // excluded. Deleted records are included, as the first invalid cell may be in one; a failed
    // read leaves the text empty.
    if (c.text) first.text = *c.text;
    else if (!rows.readRange(c.first, c.first + 1, true, first)) first.text.clear();
    notes.push_back(f.name + ": " + std::to_string(c.count) + (c.count == 1 ? " cell holds" : " cells hold") +
                    " no " + valueName(f.kind) + (typed ? (c.count == 1 ? " and is given as null" : " and are given as null") : ", shown as stored") +
                    "; the first, in record " + std::to_string(c.first) + ": " + first.text);
  }
  return notes;
}

}  // namespace dbfview
