// The memo file beside a table: the .dbt or .fpt that holds the text (and
// the pictures and OLE objects) that a table's memo fields point at.
//
// Three layouts, told apart by the file's header, not by its name:
//   dBase III  .dbt   512-byte blocks; a memo runs from its block to the
//                     first 0x1A byte.
//   dBase IV   .dbt   the block size is the little-endian 16-bit number at
//                     offset 20; a memo block starts with FF FF 08 00 and
//                     a little-endian 32-bit length that counts those 8
//                     bytes.  A block without that mark is read as in
//                     dBase III (writers of dBase III tables fill offset 20
//                     too).
//   FoxPro    .fpt    the block size is the big-endian 16-bit number at
//                     offset 6; every memo block starts with a big-endian
//                     32-bit type (1 text, 0 picture, 2 object) and a
//                     big-endian 32-bit length of the data that follows.
// A header whose offset 6 holds a block size and whose offset 20 is zero is
// FoxPro's; one whose offset 6 is zero is dBase's; when both are set, the
// table's version byte decides.
//
// Every block number, block size and length is checked against the file's
// size before anything is read, and a read never places more than the
// capacity the caller gives: memory stays bounded whatever a memo claims.
#ifndef VWHOST_MEMO_H
#define VWHOST_MEMO_H

#include <cstdint>
#include <memory>
#include <string>

#include "block_file.h"
#include "expected.h"

namespace vwhost {

enum class MemoKind { kDbase3, kDbase4, kFoxPro };

struct MemoRead {
  enum class Result {
    kText,        // text: `placed` bytes in the destination
    kBinary,      // a picture, an object, or other bytes that are not text: `placed` bytes when
                  // asked for (read()'s `binaryToo`), else nothing placed
    kBadPointer,  // the block number or the block's length lies outside the file; `why` says which
    kFailed,      // the host could not read the file; `why` says what failed
  };
  Result result = Result::kText;
  uint32_t placed = 0;        // bytes placed, at most the capacity
  uint64_t length = 0;        // the memo's length as the file gives it (kText, kBinary)
  bool lengthKnown = false;   // false for dBase III memos cut at the capacity or binary
  bool cut = false;           // kText, and kBinary when placed: the memo is longer than the capacity
  std::string why;
};

class MemoFile {
 public:
  // The memo file of the table `table` (version byte `version`): the
  // table's base name with ".fpt" or ".dbt" (the one its version suggests
  // first), found beside it by the host's companion rule (the same folder
  // only, any ASCII case).  An error when there is none or its header is
  // not a memo file's.
  static Expected<std::unique_ptr<MemoFile>> openBeside(BlockFile &table, uint8_t version);
  // A memo file already open (tests, or a host that found it otherwise).
  // An error when its size or header cannot be read, or it is shorter than
  // a header.
  static Expected<std::unique_ptr<MemoFile>> open(std::unique_ptr<BlockFile> file, uint8_t version);

  uint32_t size() const { return size_; }
  const std::string &name() const { return file_->name(); }

  // Reads memo `block` into dst, at most `capacity` bytes; a block marked
  // as a picture or object only when `binaryToo` (most callers show its
  // size alone, and its bytes are not worth reading).  Block 0 is never a
  // memo (the caller treats it as "no memo"): kBadPointer.  A failed seek
  // or read of the memo file gives kFailed with nothing counted in
  // `placed`; the next read seeks afresh, so one failure spoils one memo
  // only.
  MemoRead read(uint32_t block, char *dst, uint32_t capacity, bool binaryToo = false);

 private:
  MemoFile(std::unique_ptr<BlockFile> file, MemoKind kind, uint32_t blockSize, uint32_t size)
      : file_(std::move(file)), kind_(kind), blockSize_(blockSize), size_(size) {}
  // Up to n bytes at offset into dst; the count placed, or -1 on failure.
  int64_t readAt(uint64_t offset, char *dst, uint32_t n);
  MemoRead readDbase3(uint64_t offset, char *dst, uint32_t capacity);

  std::unique_ptr<BlockFile> file_;
  MemoKind kind_;
  uint32_t blockSize_;
  uint32_t size_;
};

}  // namespace vwhost

#endif  // VWHOST_MEMO_H
