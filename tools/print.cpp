#include "print.h"

#include <unistd.h>

#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "dbfformat.h"
#include "options.h"
#include "scan.h"
#include "writers.h"

namespace dbfview {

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

void NoteBoard::say(const std::string &message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!said_.insert(message).second) return;
  if (holding_) held_.push_back(message);
  else note(message);
}

void NoteBoard::hold() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = true;
}

void NoteBoard::release() {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = false;
  for (const std::string &m : held_) note(m);
  held_.clear();
}

namespace {
bool isIdentity(const std::vector<size_t> &fields, size_t filterColumns) {
  if (fields.size() != filterColumns) return false;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i] != i) return false;
  return true;
}
}  // namespace

ViewSink::ViewSink(vwhost::Decoder &decoder, OutBuffer &out, RowWriter &writer, Progress &progress, RowPlan plan,
                   size_t filterColumns, vwhost::FieldRenderer *renderer)
    : decoder_(decoder), out_(out), writer_(writer), progress_(progress), plan_(std::move(plan)),
      renderer_(renderer), plainText_(decoder.asciiCompatible()),
      direct_(!plan_.deletedColumn && isIdentity(plan_.fields, filterColumns) &&
              (renderer == nullptr || (!renderer->anyRendered() && !renderer->mayCut()))),
      inline_(!direct_ && renderer != nullptr && isIdentity(plan_.fields, filterColumns)), columns_(filterColumns),
      lead_(plan_.leading()),
      slotOf_(filterColumns, -1), rendersColumn_(filterColumns, 0) {
  laneOpen();
  for (size_t i = 0; renderer != nullptr && i < filterColumns; ++i) rendersColumn_[i] = renderer->renders(i);
  filterOnly_.assign(filterColumns, 0);
  allShown_.assign(filterColumns, 1);
  shownNow_ = filterOnly_.data();
  for (size_t j = 0; j < plan_.fields.size(); ++j)
    if (plan_.fields[j] < filterColumns && slotOf_[plan_.fields[j]] < 0) {
      slotOf_[plan_.fields[j]] = static_cast<int>(keptAt_.size());
      keptAt_.push_back(kNull);
    }
  kept_.resize(4096);
}

void ViewSink::startRows() {
  index_ = 0;
  if (direct_ && plan_.positions) out_.markRow();
}

// Most cells take the writer's fast path; the rest are decoded first.
inline void ViewSink::write(size_t column, const char *text) {
  if (text != nullptr && plainText_ && writer_.plainCell(column, text)) [[likely]]
    return;
  writeDecoded(column, text);
}

void ViewSink::writeDecoded(size_t column, const char *text) {
  if (text == nullptr) {
    writer_.cell(column, std::nullopt);
    return;
  }
  decoder_.decode(text, utf8_);
  writer_.cell(column, utf8_);
}

void ViewSink::predict(const vwhost::Session &session, uint32_t count) {
  if (!inline_) return;  // only rendered cells written as they come need the position first
  stream_ = &session;
  streamCount_ = count;
  expected_ = session.nextLive(count);
}

void ViewSink::writeLeading(uint32_t position) {
  if (plan_.positions) {
    char digits[16];
    const auto done = std::to_chars(digits, digits + sizeof digits, position);
    writer_.cell(0, std::string_view(digits, static_cast<size_t>(done.ptr - digits)));
  }
  if (plan_.deletedColumn) writer_.cell(plan_.positions ? 1 : 0, nextDeleted ? "yes" : "no");
}

// The first cell of a record whose position is known: the renderer takes
// the record, and the columns before the fields are written.
void ViewSink::beginRow() {
  begun_ = true;
  laneOpen();
  rendered_ = (renderer_->anyRendered() || renderer_->mayCut()) && static_cast<bool>(renderer_->load(expected_));
  cut_ = rendered_ && renderer_->recordCut();
  shownNow_ = !rendered_ ? filterOnly_.data() : cut_ ? allShown_.data() : rendersColumn_.data();
  writeLeading(expected_);
}

inline void ViewSink::writeCell(size_t i, const char *text) {
  const size_t column = lead_ + i;
  if (shownNow_[i] != 0) writeShown(column, i, text);
  else write(column, text);
}

// W's plain cell: called straight for a writer type the sink was attached
// with, through the virtual call for any other (W = RowWriter).
template <class W>
inline bool ViewSink::plainAs(size_t column, const char *text) {
  if constexpr (std::is_same_v<W, RowWriter>) return plainText_ && writer_.plainCell(column, text);
  else return static_cast<W &>(writer_).W::plainCell(column, text);  // attach() checked plainText_
}

// A cell, with W the writer's type: cells written as they come, once the
// record's row is begun, are the hot path, kept apart from the rest so
// that it stays short.
template <class W>
void ViewSink::cellWith(const char *text) {
  const size_t i = index_++;
  if (lane_ && i < columns_ && (watched_ == nullptr || !watched_->changed())) [[likely]] {
    const size_t column = lead_ + i;
    if (shownNow_[i] == 0) {
      if (text != nullptr && plainAs<W>(column, text)) [[likely]]
        return;
      writeDecoded(column, text);
      return;
    }
    const vwhost::FieldRenderer::Shown shown = renderer_->cell(i);
    if (shown.formatted && plainText_ && !shown.text.empty()) [[likely]] {  // as showCell() writes it
      if (!plainAs<W>(column, shown.text.data())) writeDecoded(column, shown.text.data());
      return;
    }
    showCell(column, text, shown);
    return;
  }
  otherCell(i, text);
}

void ViewSink::cell(const char *text) { cellWith<RowWriter>(text); }

void ViewSink::attach(vwhost::Session &session) {
  if (plainText_ && dynamic_cast<CsvWriter *>(&writer_) != nullptr)
    session.setDirectSink<ViewSink, &ViewSink::cellWith<CsvWriter>>(this);
  else if (plainText_ && dynamic_cast<TsvWriter *>(&writer_) != nullptr)
    session.setDirectSink<ViewSink, &ViewSink::cellWith<TsvWriter>>(this);
  else
    session.setDirectSink(this);
}

void ViewSink::otherCell(size_t i, const char *text) {
  if (mode_ != Mode::kPrint || i >= columns_) return;
  if (watched_ != nullptr && watched_->changed()) return;  // past the end the file has now
  if (inline_ && expected_ != 0) {  // the record's first cell: its row begins
    beginRow();
    writeCell(i, text);
    return;
  }
  const int slot = slotOf_[i];
  if (slot < 0) return;
  if (text == nullptr) {
    keptAt_[static_cast<size_t>(slot)] = kNull;
    return;
  }
  // Copied in the pass that finds the NUL; a cell longer than a field can
  // be (a host's own placeholders) the ordinary way.
  constexpr size_t kLongest = 256;
  if (kept_.size() - keptUsed_ < kLongest + vwhost::scan::kCopySlack + 1) kept_.resize(2 * kept_.size() + kLongest);
  size_t n = vwhost::scan::copyPlain<vwhost::scan::kNulOnly>(kept_.data() + keptUsed_, text, kLongest);
  if (n == vwhost::scan::kNotPlain) {
    n = std::strlen(text);
    if (kept_.size() - keptUsed_ < n + 1) kept_.resize(keptUsed_ + n + 1);
    std::memcpy(kept_.data() + keptUsed_, text, n);
  }
  keptAt_[static_cast<size_t>(slot)] = static_cast<uint32_t>(keptUsed_);
  kept_[keptUsed_ + n] = '\0';
  keptUsed_ += n + 1;
}

// A cell as the renderer shows it: its text is in the table's code page
// (memo text, the bytes of a cut record) or ASCII, decoded as any cell.
void ViewSink::writeShown(size_t column, size_t field, const char *filterText) {
  showCell(column, filterText, renderer_->cell(field));
}

void ViewSink::showCell(size_t column, const char *filterText, const vwhost::FieldRenderer::Shown &shown) {
  switch (shown.kind) {
    case vwhost::FieldRenderer::Kind::kFilter: write(column, filterText); return;
    case vwhost::FieldRenderer::Kind::kNull: writer_.cell(column, std::nullopt); return;
    case vwhost::FieldRenderer::Kind::kText:
      if (shown.text.empty()) {
        writer_.cell(column, std::nullopt);
        return;
      }
      if (shown.formatted && plainText_) {  // numbers and dates: the writers' fast path takes them as they come
        static_assert(vwhost::FieldRenderer::kReadSlack >= vwhost::scan::kCopySlack);
        write(column, shown.text.data());
        return;
      }
      if (plainText_ && vwhost::isAscii(shown.text)) {  // most memo text: its own UTF-8
        writer_.cell(column, shown.text);
        return;
      }
      decoder_.decode(shown.text, utf8_);
      writer_.cell(column, utf8_);
      return;
  }
}

void ViewSink::writeKept(uint32_t position) {
  const size_t lead = plan_.leading();
  bool rendered = false;
  if (renderer_ != nullptr && (renderer_->anyRendered() || renderer_->mayCut()))
    rendered = static_cast<bool>(renderer_->load(position));  // on a failed read the filter's cells stand
  const bool cut = rendered && renderer_->recordCut();
  for (size_t j = 0; j < plan_.fields.size(); ++j) {
    const size_t f = plan_.fields[j];
    const uint32_t at = f < slotOf_.size() ? keptAt_[static_cast<size_t>(slotOf_[f])] : kNull;
    const char *text = at == kNull ? nullptr : kept_.data() + at;
    if (rendered && (cut || (f < rendersColumn_.size() && rendersColumn_[f]))) writeShown(lead + j, f, text);
    else write(lead + j, text);
  }
  keptUsed_ = 0;
  for (uint32_t &at : keptAt_) at = kNull;
}

bool ViewSink::record(uint32_t position) {
  index_ = 0;
  if (watched_ != nullptr && watched_->changed() && uint64_t{position} - 1 + recordLength_ > watched_->endFound()) {
    // A record the file no longer holds: none of its cells were written.
    keptUsed_ = 0;
    for (uint32_t &at : keptAt_) at = kNull;
    begun_ = false;
    laneOpen();
    return true;
  }
  progress_.tick(skipped + printed + 1);
  const uint32_t expected = expected_;
  if (stream_ != nullptr) expected_ = stream_->nextLive(streamCount_);
  if (mode_ == Mode::kSkip) return ++skipped >= skip;
  if (direct_) {
    if (plan_.positions) {
      // The position comes with the end of its record, after the other
      // cells: written last, then moved to the front of the row.
      const size_t rest = out_.rowSize();
      char digits[16];
      const auto done = std::to_chars(digits, digits + sizeof digits, position);
      writer_.cell(0, std::string_view(digits, static_cast<size_t>(done.ptr - digits)));
      out_.moveToRowStart(rest);
    }
  } else if (inline_ && expected != 0) {
    // The live records' rule is the filter's own, so the record is the one
    // expected; were it not, its rendered cells would be another's.
    assert(position == expected);
    if (!begun_) {
      expected_ = position;
      beginRow();
      if (stream_ != nullptr) expected_ = stream_->nextLive(streamCount_);
    }
    begun_ = false;
    laneOpen();
  } else {
    writeLeading(position);
    writeKept(position);
  }
  writer_.endRow();
  if (rowEnds != nullptr) rowEnds->push_back(out_.held().size());
  if (direct_ && plan_.positions) out_.markRow();
  ++printed;
  if (full()) return true;
  if (stream_ != nullptr) beginEarly();
  return false;
}

// The next record's row begun before its first cell, when nothing has to
// be written for it yet (no columns before the fields) and the renderer
// holds its bytes already: then that cell too takes the quick path.
void ViewSink::beginEarly() {
  if (!inline_ || begun_ || expected_ == 0 || plan_.leading() != 0 || mode_ != Mode::kPrint) return;
  if (!renderer_->take(expected_)) return;
  begun_ = true;
  laneOpen();
  rendered_ = true;  // inline_ without leading columns: the renderer renders or may find a record cut
  cut_ = false;
  shownNow_ = rendersColumn_.data();
}

void printLive(vwhost::Session &s, ViewSink &sink, uint64_t skip) {
  bool ended = false;
  if (skip > 0) {
    // Skipping is reading without printing up to a stop; the point taken
    // there is where printing resumes.
    sink.setMode(ViewSink::Mode::kSkip);
    sink.skip = skip;
    ended = s.read() == vwhost::ReadResult::kEnded;
    if (!ended) (void)s.restorePoint(s.takePoint());  // a failed seek shows in the next read
    sink.setMode(ViewSink::Mode::kPrint);
  }
  while (!ended && !sink.full()) ended = s.read() == vwhost::ReadResult::kEnded;
}

vwhost::Status printAll(vwhost::Session &s, vwhost::BlockFile &file, const vwhost::Identification &id,
                        ViewSink &sink, uint64_t skip) {
  // The records the stream covers: those the header counts, as far as the
  // file holds them.
  const uint32_t count = std::min(id.recordCount, id.recordsPresent);
  for (uint64_t i = skip; i < count && !sink.full(); ++i) {
    const uint64_t position = dbf::recordPosition(id.headerLength, id.recordLength, static_cast<uint32_t>(i));
    auto flag = file.readAt(static_cast<uint32_t>(position - 1), 1);
    if (!flag) return vwhost::Error{flag.error()};
    sink.nextDeleted = !flag->empty() && (*flag)[0] == dbf::kDeleted;
    sink.expect(static_cast<uint32_t>(position));
    if (vwhost::Status st = s.readRecord(static_cast<uint32_t>(position)); !st) return st;
  }
  return {};
}

}  // namespace dbfview
