// One table open in the filter: the instance, its reader and its callbacks,
// driven in the order the filter expects, with everything the filter
// reports handed to a Sink.
//
//   auto s = Session::create(library, file);       // VwAllocProc, VwLocalUp, callbacks
//   s->open(typeId); s->section();                 // columns reach the sink
//   while (s->read() == ReadResult::kStopped) {}   // cells and records reach the sink
//
// The sink answers every record with "go on" or "stop"; after a stop the
// host may take a resumption point, restore one, or read a record by its
// position, then read on.  The callbacks find their session through the
// two user words, which hold the session's address split in halves.
#ifndef VWHOST_SESSION_H
#define VWHOST_SESSION_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "block_file.h"
#include "filter_library.h"

namespace vwhost {

struct Column {
  std::string name;  // the 11 name bytes up to the first NUL, undecoded
  uint32_t width = 0;
  uint16_t displayWidth = 0;
  bool numeric = false;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void beginColumns() {}
  virtual void column(const Column &) {}
  virtual void endColumns() {}
  // One cell: the filter's bytes, or null for an empty cell; valid during the call.
  virtual void cell(const char *) {}
  // The end of a record at `position`; true asks the filter to stop.
  virtual bool record(uint32_t position) = 0;
  // Every record has been consumed.
  virtual void end() {}
};

// A resumption point: the filter's 12-byte save record, opaque to the host.
using SavePoint = std::array<uint8_t, sizeof(VwDbsSave)>;

enum class ReadResult { kStopped, kEnded };

// The order is create, open, section, then read, takePoint, restorePoint
// and readRecord as often as wanted.  Each routine that returns a Status
// refuses (with an error, calling nothing in the filter) when it comes out
// of that order; takePoint() asserts it in debug builds.
class Session {
 public:
  // A filter instance and a reader over `file`, with this session's
  // callbacks registered.  The file must outlive the session.  An error
  // when the filter gives no instance or no reader; whatever was made is
  // freed.
  static Expected<std::unique_ptr<Session>> create(std::shared_ptr<const FilterLibrary> library, BlockFile &file);
  // Closes the stream, frees the reader and then the instance; the file is
  // the caller's and stays open.
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Where the filter's reports go from now on; null drops them and reads
  // every record to the end.  The sink must outlive its use.
  void setSink(Sink *sink) {
    sink_ = sink;
    setRoutines(&onCell, &onBreak);
  }
  // The same for a sink (not null) whose cells are its hot path: the
  // filter's callbacks call its Cell member (a stand-in for cell() that
  // takes the same cells) and its record() and end() themselves, with no
  // virtual call between.
  template <class S, void (S::*Cell)(const char *) = &S::cell>
  void setDirectSink(S *sink) {
    static_assert(std::is_base_of_v<Sink, S>);
    sink_ = sink;
    setRoutines(&onCellOf<S, Cell>, &onBreakOf<S>);
  }
  // Opens the table as typeId; the filter's type name, or an error when the
  // filter does not read that type (-2) or fails to open the table (any
  // other result, given in the message).  A later section() then refuses.
  Expected<std::string> open(int32_t typeId);
  // Reports the columns and stands on the first live record.  An error
  // only before a successful open(); the filter's section has no failure
  // of its own (a header it cannot read shows as no columns).
  Status section();
  // Streams records until the sink asks to stop (kStopped) or the table
  // ends (kEnded).  kEnded at once before section().
  ReadResult read();
  // The point to come back to: where the last read stopped.
  SavePoint takePoint();
  // Puts the reader back at a point taken from this table.  An error when
  // the filter cannot seek there; reading on then starts wherever the
  // filter's failed seek left its reader.
  Status restorePoint(const SavePoint &point);
  // The live record the stream gives next, as the filter's save record
  // names it (the host may read that record): valid after section() and
  // inside the sink's record(), where the filter has already stepped over
  // the deleted records after the one just given.  0 once the records
  // consumed reach `count` (the records the stream covers): none follows.
  uint32_t nextLive(uint32_t count) const {
    return proc_->recordsDone < count ? proc_->nextRecordPos : 0;
  }
  // Reads the one record at `position` (as a record break reported it);
  // restore a point before reading on.  An error before section() or from
  // inside a read (a sink that calls it); the filter's read itself reports
  // nothing, a record it cannot read comes as empty cells.
  Status readRecord(uint32_t position);
  // readRecord() for a caller that reads many records in a row: its checks
  // made once, here, and then each record read straight through the
  // filter's routine.  Valid while the session lives and reads nothing else.
  struct RecordReader {
    VwStreamReadRecordFn read;
    VwCharFile *reader;
    VwDbsProc *proc;
    void operator()(uint32_t position) const { (void)read(reader, position, proc); }  // gives back the reader
  };
  [[nodiscard]] Expected<RecordReader> recordReader();

 private:
  Session(std::shared_ptr<const FilterLibrary> library, BlockFile &file) : library_(std::move(library)), file_(file) {}
  // Inline: it runs for every cell.
  static Session *from(uint32_t user1, uint32_t user2) {
    return reinterpret_cast<Session *>(static_cast<uintptr_t>((uint64_t{user2} << 32) | user1));
  }
  static int32_t onBreak(int32_t kind, uint32_t position, uint32_t user1, uint32_t user2);
  static int32_t onCell(const char *text, uint32_t user1, uint32_t user2);
  template <class S, void (S::*Cell)(const char *)>
  static int32_t onCellOf(const char *text, uint32_t user1, uint32_t user2) {
    (static_cast<S *>(from(user1, user2)->sink_)->*Cell)(text);
    return 0;
  }
  template <class S>
  static int32_t onBreakOf(int32_t kind, uint32_t position, uint32_t user1, uint32_t user2) {
    S *sink = static_cast<S *>(from(user1, user2)->sink_);
    if (kind == VW_BREAK_RECORD) return sink->S::record(position) ? 1 : 0;
    if (kind == VW_BREAK_END) sink->S::end();
    return 0;
  }
  void setRoutines(SOEmitCellFn cell, SOEmitBreakFn brk);
  static int32_t onColumn(const VwColumnInfo *column, uint32_t user1, uint32_t user2);
  static int32_t onBeginColumns(uint32_t user1, uint32_t user2);
  static int32_t onEndColumns(uint32_t user1, uint32_t user2);
  static int32_t onSectionKind(int32_t kind, uint32_t user1, uint32_t user2);

  std::shared_ptr<const FilterLibrary> library_;
  BlockFile &file_;
  Sink *sink_ = nullptr;
  VwDbsProc *proc_ = nullptr;
  VwCharFile *reader_ = nullptr;
  bool opened_ = false, sectioned_ = false, reading_ = false;  // where in the order it stands
};

}  // namespace vwhost

#endif  // VWHOST_SESSION_H
