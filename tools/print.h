// Printing records: the sink that turns what the filter reports into rows,
// and the loops that drive a session through the records asked for.
#ifndef DBFVIEW_PRINT_H
#define DBFVIEW_PRINT_H

#include <chrono>
#include <mutex>
#include <set>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "block_file.h"
#include "identify.h"
#include "output.h"
#include "render.h"
#include "session.h"
#include "text.h"

namespace dbfview {

// "dbfview: FILE: n of m records" on standard error, for long work whose
// output goes elsewhere: only when standard error is a terminal and
// standard output is not, first after half a second, then ten times a second.
class Progress {
 public:
  Progress(std::string name, uint64_t total);
  Progress() : total_(0), on_(false) {}  // shows nothing
  ~Progress() { clear(); }
  void tick(uint64_t done) {
    if (on_ && (done & 255) == 0) show(done);
  }
  void clear();

 private:
  void show(uint64_t done);
  std::string name_;
  uint64_t total_;
  bool on_, shown_ = false;
  std::chrono::steady_clock::time_point next_;
};

// Notes for standard error, each distinct one once, from any thread (the
// workers of --jobs each have a renderer that may say the same thing).
class NoteBoard {
 public:
  void say(const std::string &message);
  // While a full-screen view owns the terminal: notes are kept, then
  // written when release() is called.
  void hold();
  void release();
  vwhost::Notes notes() {
    return [this](const std::string &m) { say(m); };
  }

 private:
  std::mutex mu_;
  std::set<std::string> said_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

// Which columns a row has, in output order: the record's position
// (_position), whether it is deleted (_deleted), then the filter's columns
// by index.
struct RowPlan {
  bool positions = false;
  bool deletedColumn = false;
  std::vector<size_t> fields;
  size_t leading() const { return size_t{positions} + size_t{deletedColumn}; }
};

// Turns what the filter reports into rows.  When the row is the filter's
// columns in the filter's order and the host renders none of them, cells
// are written as they come; otherwise (a selection, a _deleted column,
// rendered fields, a table whose last record is cut short) they are kept
// for the record and written at its end, when its position is known and
// the renderer can read it.  Counts the records it skips and asks the filter to
// stop when the page is full or nobody reads the output any more.
class ViewSink final : public vwhost::Sink {
 public:
  enum class Mode { kSkip, kPrint };
  // renderer: null to print the filter's cells as they are.
  ViewSink(vwhost::Decoder &decoder, OutBuffer &out, RowWriter &writer, Progress &progress, RowPlan plan,
           size_t filterColumns, vwhost::FieldRenderer *renderer = nullptr);

  void setMode(Mode mode) {
    mode_ = mode;
    laneOpen();
  }
  uint64_t skip = 0;  // kSkip: stop after this many
  std::optional<uint64_t> limit;
  uint64_t skipped = 0, printed = 0;
  bool nextDeleted = false;  // the deleted flag of the record read next by position
  std::vector<size_t> *rowEnds = nullptr;  // when set: where each row ends in the output buffer

  void startRows();
  // The position of the record read next, when the caller reads by
  // position; or, for a stream, where its live records are: with either,
  // rendered cells are written as they come, not kept for the record's end
  // (and the record's row may be begun here, when nothing is written
  // before its first cell).
  void expect(uint32_t position) {
    expected_ = position;
    beginEarly();
  }
  // The stream's records come from `session`, `count` of them at most
  // (the header's, bounded by the file); no-op when cells need no position
  // before the record's end.
  void predict(const vwhost::Session &session, uint32_t count);
  // Stops at the last whole record `file` still holds when it is found to
  // have shrunk: the cells of a record it no longer holds are not written.
  void watch(const vwhost::FileBlock &file, uint32_t recordLength) {
    watched_ = &file;
    recordLength_ = recordLength;
  }
  bool full() const { return (limit && printed >= *limit) || out_.closed() || !out_.error().empty() ||
                             (watched_ != nullptr && watched_->changed()); }
  // Makes this the session's sink.  For the delimited writers the cells
  // reach a copy of cell() with the writer's plain cell compiled in.
  void attach(vwhost::Session &session);
  void cell(const char *text) override;
  bool record(uint32_t position) override;

 private:
  void otherCell(size_t filterColumn, const char *text);
  void writeCell(size_t filterColumn, const char *text);  // to its column, shown by the renderer or as it comes
  void write(size_t column, const char *text);
  void writeDecoded(size_t column, const char *text);
  void beginRow();
  void beginEarly();
  void laneOpen() { lane_ = mode_ == Mode::kPrint && (direct_ || begun_); }
  void writeLeading(uint32_t position);
  template <class W>
  bool plainAs(size_t column, const char *text);
  template <class W>
  void cellWith(const char *text);
  void writeShown(size_t column, size_t field, const char *filterText);
  void showCell(size_t column, const char *filterText, const vwhost::FieldRenderer::Shown &shown);
  void writeKept(uint32_t position);
  vwhost::Decoder &decoder_;
  OutBuffer &out_;
  RowWriter &writer_;
  Progress &progress_;
  const RowPlan plan_;
  vwhost::FieldRenderer *const renderer_;
  const bool plainText_;  // ASCII cells are their own UTF-8
  const bool direct_;     // cells go out as they come
  // Cells go out as they come, rendered ones too, since the record's
  // position is known before its first cell.
  const bool inline_;
  Mode mode_ = Mode::kPrint;
  // Cells go out as they come, each to its column: printing, and the row
  // needs no beginning (direct_) or has begun.  Kept up to date by
  // laneOpen() wherever the three change.
  bool lane_ = false;
  const size_t columns_;  // the filter's
  const size_t lead_;     // columns before the fields: plan_.leading()
  uint32_t expected_ = 0;
  const vwhost::Session *stream_ = nullptr;  // set by predict()
  uint32_t streamCount_ = 0;
  bool begun_ = false, rendered_ = false, cut_ = false;
  std::string utf8_;
  size_t index_ = 0;
  const vwhost::FileBlock *watched_ = nullptr;
  uint32_t recordLength_ = 0;
  // Kept cells: for each filter column, its slot or -1 when not printed;
  // for each slot, the offset of its NUL-terminated text in kept_ or kNull.
  static constexpr uint32_t kNull = UINT32_MAX;
  std::vector<int> slotOf_;
  std::vector<uint8_t> rendersColumn_;  // the renderer's answer for each column, asked once
  std::vector<uint8_t> filterOnly_, allShown_;  // no column shown by the renderer; every one
  const uint8_t *shownNow_;  // per column, for the row begun: shown by the renderer
  std::vector<uint32_t> keptAt_;
  std::vector<char> kept_;  // grows, never shrinks: keptUsed_ bytes of it hold the record's cells
  size_t keptUsed_ = 0;
};

// Streams the live records, leaving out the first `skip` of them, until
// the table ends or the sink is full().
void printLive(vwhost::Session &session, ViewSink &sink, uint64_t skip);
// Every record the stream covers, deleted ones too, in file order, each read
// by its position; leaves out the first `skip` of them.  An error when a
// record's deletion flag cannot be read; the rows before it are written.
vwhost::Status printAll(vwhost::Session &session, vwhost::BlockFile &file, const vwhost::Identification &id,
                        ViewSink &sink, uint64_t skip);

}  // namespace dbfview

#endif  // DBFVIEW_PRINT_H
