// Which records are deleted, by their number as dBase counts them (1-based,
// file order, deleted records counted): the one place the host reads the
// flags itself.  The filter steps over deleted records while it streams;
// whoever reads records by position (every record in file order, a chunk
// of them on another thread, a viewer that jumps) asks here first.
//
// Flags are read from the file in blocks, reaching forward or backward
// from the record asked for, so that stepping over long runs of deleted
// records costs one read a block, not one a record, and any record is
// answered at once: nothing grows with the table.
#ifndef VWHOST_DELETION_FLAGS_H
#define VWHOST_DELETION_FLAGS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "block_file.h"
#include "dbfformat.h"
#include "expected.h"

namespace vwhost {

class DeletionFlags {
 public:
  // At most this many bytes of the file a read, and this many records.
  static constexpr uint32_t kSpan = 256 * 1024;
  static constexpr uint32_t kRecords = 4096;

  // Records of `recordLength` bytes from `headerLength` on, `count` of them
  // (those the stream covers).  The file must outlive this object.
  DeletionFlags(BlockFile &file, uint32_t headerLength, uint32_t recordLength, uint32_t count)
      : file_(file), headerLength_(headerLength), recordLength_(recordLength), count_(count) {}

  uint32_t count() const { return count_; }
  // Whether record n (1..count) is marked deleted.  A flag past the end of
  // the file is no "*": live, as the filter reads it.  `backward` says which
  // way the block reaches when n is not held.  An error, naming the file,
  // when a read fails; the flags held are then dropped.
  [[nodiscard]] Expected<bool> deleted(uint32_t n, bool backward = false) {
    if (n >= first_ && n - first_ < flags_.size()) return flags_[n - first_] == dbf::kDeleted;
    return load(n, backward);
  }
  // The first live record numbered n or more, or 0 when there is none.
  [[nodiscard]] Expected<uint32_t> nextLive(uint32_t n);
  // The last live record numbered n or less, or 0 when there is none.
  [[nodiscard]] Expected<uint32_t> previousLive(uint32_t n);

 private:
  Expected<bool> load(uint32_t n, bool backward);  // deleted() for a record not held
  uint32_t flagAt(uint32_t n) const;  // the file offset of record n's flag

  BlockFile &file_;
  const uint32_t headerLength_, recordLength_, count_;
  // Flags of records first_ .. first_ + flags_.size() - 1.
  uint32_t first_ = 0;
  std::vector<uint8_t> flags_;
  // Room for a block the file does not hold in place, at most kSpan bytes:
  // made once, never cleared (only the bytes read into it are looked at).
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace vwhost

#endif  // VWHOST_DELETION_FLAGS_H
