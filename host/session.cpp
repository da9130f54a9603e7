/*
 * Drives one filter instance through the library's routine table and turns its callbacks into
 * calls on a Sink. Setup stores the session's address in the instance's two user words, and the
 * static callbacks rebuild the session from them and forward to its current sink. Three flags
 * record how far the table has come: opening, then reporting the columns, then reading, and they
 * gate the calls that need an earlier step.
 */
#include "session.h"

#include <cassert>
#include <cstring>

namespace vwhost {

namespace {

// A sink for a session that has none: reads on to the end.
class NullSink final : public Sink {
 public:
  bool record(uint32_t) override { return false; }
};
// One object serves every session without a sink; it holds no state, so sharing it is harmless.
NullSink nullSink;

template <class Fn>
VwSoRoutine asRoutine(Fn fn) {
  return reinterpret_cast<VwSoRoutine>(fn);  // called back as Fn: the filter converts it back
}

}  // namespace

// Each early return destroys `s`, and the destructor releases just the pointers that were set:
// with an instance but no reader, it only frees the instance.
Expected<std::unique_ptr<Session>> Session::create(std::shared_ptr<const FilterLibrary> library, BlockFile &file) {
  std::unique_ptr<Session> s(new Session(std::move(library), file));
  const VwRtns &r = s->library_->routines();
  s->proc_ = r.allocProc();
  if (s->proc_ == nullptr) return Error{"the filter could not allocate an instance"};
  (void)r.localUp(file.handle(), &s->reader_, s->proc_);  // gives back the file; the reader is what tells
  if (s->reader_ == nullptr) return Error{file.name() + ": the filter could not make a reader"};

  // The address goes in as low word, then high word, the order from() joins them in:
  // 0x00007F123456789A becomes 0x3456789A and 0x00007F12. Widening to 64 bits first keeps the
  // shift by 32 defined where pointers have 32 bits.
  const auto self = reinterpret_cast<uintptr_t>(s.get());
  static_assert(sizeof(uintptr_t) <= 8, "two 32-bit words hold a pointer");
  (void)r.setUser(static_cast<uint32_t>(self), static_cast<uint32_t>(uint64_t{self} >> 32), s->proc_);  // gives back the first word
  // setSoRtn gives back the id whether it took it or not; these are ids it takes.
  (void)r.setSoRtn(VW_SO_EMIT_BREAK, asRoutine<SOEmitBreakFn>(&onBreak), s->proc_);
  (void)r.setSoRtn(VW_SO_EMIT_CELL, asRoutine<SOEmitCellFn>(&onCell), s->proc_);
  (void)r.setSoRtn(VW_SO_EMIT_COLUMN, asRoutine<SOEmitColumnFn>(&onColumn), s->proc_);
  (void)r.setSoRtn(VW_SO_BEGIN_COLUMNS, asRoutine<SOPlainFn>(&onBeginColumns), s->proc_);
  (void)r.setSoRtn(VW_SO_END_COLUMNS, asRoutine<SOPlainFn>(&onEndColumns), s->proc_);
  (void)r.setSoRtn(VW_SO_SET_SECTION_KIND, asRoutine<SOSetSectionKindFn>(&onSectionKind), s->proc_);
  return s;
}

// Swaps only the cell and break callbacks. The column callbacks stay as create() registered them
// and look up sink_ at each call, so they follow a new sink without being registered again.
void Session::setRoutines(SOEmitCellFn cell, SOEmitBreakFn brk) {
  const VwRtns &r = library_->routines();
  (void)r.setSoRtn(VW_SO_EMIT_CELL, asRoutine<SOEmitCellFn>(cell), proc_);  // gives back the id
  (void)r.setSoRtn(VW_SO_EMIT_BREAK, asRoutine<SOEmitBreakFn>(brk), proc_);
}

// The instance goes last because closing the stream and freeing the reader both take it. library_
// is a member, released after this body, so the routine table outlasts these calls.
Session::~Session() {
  const VwRtns &r = library_->routines();
  // These hand back what they were given; nothing is left to check.
  if (reader_ != nullptr) {
    (void)r.streamClose(reader_, proc_);
    VwBlockFile back = nullptr;
    (void)r.localDown(reader_, &back, proc_);
  }
  if (proc_ != nullptr) (void)r.freeProc(proc_);
}

Expected<std::string> Session::open(int32_t typeId) {
  VwOpenInfo info;
  std::memset(&info, 0, sizeof info);
  const int32_t rc = library_->routines().streamOpen(reader_, typeId, 0, &info, proc_);
  if (rc == -2) return Error{"the filter does not read file type " + std::to_string(typeId)};
  if (rc != 0) return Error{file_.name() + ": the filter could not open the table (" + std::to_string(rc) + ")"};
  opened_ = true;
  // Opening again puts the session back before its columns: read() gives kEnded until section()
  // has run.
  sectioned_ = false;
  // strnlen stops at the field's size, so a name that fills it without a NUL is still read within
  // bounds.
  return std::string(info.typeName, strnlen(info.typeName, sizeof info.typeName));
}

Status Session::section() {
  if (!opened_) return Error{"section before open"};
  (void)library_->routines().streamSection(reader_, proc_);  // always 0
  sectioned_ = true;
  return {};
}

ReadResult Session::read() {
  if (!sectioned_) return ReadResult::kEnded;
  // Set while the filter may call back into a sink, so that recordReader(), and readRecord()
  // through it, refuse a nested read.
  reading_ = true;
  const int32_t rc = library_->routines().streamRead(reader_, proc_);
  reading_ = false;
  return rc == 0 ? ReadResult::kStopped : ReadResult::kEnded;
}

SavePoint Session::takePoint() {
  assert(sectioned_ && !reading_);
  SavePoint point{};
  const VwRtns &r = library_->routines();
  (void)r.streamTell(reader_, proc_);  // first: the point carries the told position; always 0
  (void)r.getData(point.data(), proc_);  // gives back the destination
  return point;
}

Status Session::restorePoint(const SavePoint &point) {
  // setData gets a local copy because `point` is const and the routine is handed a writable
  // pointer.
  SavePoint copy = point;
  const VwRtns &r = library_->routines();
  (void)r.setData(copy.data(), proc_);  // first: the seek goes where the point says; gives back the source
  if (r.streamSeek(reader_, proc_) != 0) return Error{file_.name() + ": cannot seek to the resumption point"};
  return {};
}

Status Session::readRecord(uint32_t position) {
  auto read = recordReader();
  if (!read) return Error{read.error()};
  (*read)(position);
  return {};
}

Expected<Session::RecordReader> Session::recordReader() {
  if (!sectioned_) return Error{"read by position before the columns"};
  if (reading_) return Error{"read by position inside a read"};
  return RecordReader{library_->routines().streamReadRecord, reader_, proc_};
}

// The result steers the filter's read: 1 asks it to stop, 0 to go on. Only a record break can stop
// it; what end() does has no say.
int32_t Session::onBreak(int32_t kind, uint32_t position, uint32_t user1, uint32_t user2) {
  Session *s = from(user1, user2);
  Sink &sink = s->sink_ != nullptr ? *s->sink_ : nullSink;
  if (kind == VW_BREAK_RECORD) return sink.record(position) ? 1 : 0;
  if (kind == VW_BREAK_END) sink.end();
  return 0;
}

int32_t Session::onCell(const char *text, uint32_t user1, uint32_t user2) {
  if (Sink *sink = from(user1, user2)->sink_) sink->cell(text);
  return 0;
}

int32_t Session::onColumn(const VwColumnInfo *info, uint32_t user1, uint32_t user2) {
  Sink *sink = from(user1, user2)->sink_;
  if (sink == nullptr) return 0;
  // The Column lives only for this call, so a sink that wants to keep it must copy it.
  Column c;
  c.name.assign(info->name, strnlen(info->name, sizeof info->name));
  c.width = info->width;
  c.displayWidth = info->displayWidth;
  c.numeric = info->numeric != 0;
  sink->column(c);
  return 0;
}

int32_t Session::onBeginColumns(uint32_t user1, uint32_t user2) {
  if (Sink *sink = from(user1, user2)->sink_) sink->beginColumns();
  return 0;
}

int32_t Session::onEndColumns(uint32_t user1, uint32_t user2) {
  if (Sink *sink = from(user1, user2)->sink_) sink->endColumns();
  return 0;
}

int32_t Session::onSectionKind(int32_t, uint32_t, uint32_t) { return 0; }

}  // namespace vwhost
