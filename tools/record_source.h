// Records for the interactive viewer, by their number as dBase counts them
// (1-based, file order, deleted records counted).
//
// A viewer jumps: to the end, to record 500000, back to the start.  A
// record's position is a file offset (header length + (n - 1) × record
// length + 1), so any record is read at once by position; nothing is
// streamed to get there and nothing grows with the table.  Deletion flags
// are read by the host from the file in blocks, so stepping over deleted
// records costs one read per block, not one per record.
//
//   TableSource source(session, file, id, columns, decoder);
//   uint32_t n = source.nextLive(1);             // first live record, 0 when none
//   std::vector<std::string> cells;
//   source.read(n, cells);                        // UTF-8, as dbfview prints them
#ifndef DBFVIEW_RECORD_SOURCE_H
#define DBFVIEW_RECORD_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "block_file.h"
#include "expected.h"
#include "identify.h"
#include "render.h"
#include "session.h"
#include "text.h"

namespace dbfview {

struct SourceColumn {
  std::string name;  // UTF-8
  size_t width = 0;  // terminal columns its cells are given (names may be wider)
  bool numeric = false;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual const std::vector<SourceColumn> &columns() const = 0;
  // The number of the last record; deleted records are counted.
  virtual uint32_t recordCount() const = 0;
  // The first live record numbered n or more, or 0 when there is none.
  virtual vwhost::Expected<uint32_t> nextLive(uint32_t n) = 0;
  // The last live record numbered n or less, or 0 when there is none.
  virtual vwhost::Expected<uint32_t> previousLive(uint32_t n) = 0;
  // The cells of record n as UTF-8 text, one per column; an empty cell is "".
  virtual vwhost::Status read(uint32_t n, std::vector<std::string> &cells) = 0;
};

// Records read through the filter: cells by VwStreamReadRecord at the
// record's position, decoded as the printing path decodes them.
class TableSource final : public RecordSource, private vwhost::Sink {
 public:
  // The session has been opened and its section started; columns are the
  // shown ones, in order.  All four must outlive the source.
  // fields: the filter's column of each of `columns`; renderer: the host's
  // rendering of memo text, dates and binary types, or null for the
  // filter's cells as they are.
  TableSource(vwhost::Session &session, vwhost::BlockFile &file, const vwhost::Identification &id,
              std::vector<SourceColumn> columns, std::vector<size_t> fields, vwhost::Decoder &decoder,
              vwhost::FieldRenderer *renderer = nullptr);
  ~TableSource() override;

  const std::vector<SourceColumn> &columns() const override { return columns_; }
  uint32_t recordCount() const override { return count_; }
  vwhost::Expected<uint32_t> nextLive(uint32_t n) override;
  vwhost::Expected<uint32_t> previousLive(uint32_t n) override;
  vwhost::Status read(uint32_t n, std::vector<std::string> &cells) override;

  // Record n's position (one past its deletion flag); n from 1.
  uint32_t position(uint32_t n) const;

 private:
  // The filter's cells of the record being read.
  void cell(const char *text) override;
  bool record(uint32_t position) override;
  // Whether record n (1..count) is deleted; loads the block of flags that
  // holds it, reaching forward or backward from it.
  vwhost::Expected<bool> deleted(uint32_t n, bool backward);

  vwhost::Session &session_;
  vwhost::BlockFile &file_;
  std::vector<SourceColumn> columns_;
  vwhost::Decoder &decoder_;
  std::vector<size_t> fields_;
  vwhost::FieldRenderer *renderer_;
  uint32_t headerLength_, recordLength_, fileSize_, count_;
  // Flags of records first_ .. first_ + flags_.size() - 1.
  uint32_t first_ = 0;
  std::vector<uint8_t> flags_;
  std::vector<std::string> *cells_ = nullptr;  // where read() wants them
  size_t cellIndex_ = 0;
  // The filter's cells of the record being read, by filter column.
  std::vector<std::string> raw_;
  std::vector<bool> rawNull_;
};

}  // namespace dbfview

#endif  // DBFVIEW_RECORD_SOURCE_H
