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
// capacity or limit the caller gives: memory stays bounded whatever a memo
// claims.
//
// The size is fixed when the file is opened.  A read that finds fewer bytes
// than that size promised means the file shrank while it was read: kChanged,
// and changed() says so from then on, as a table that shrinks does.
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
    kFailed,      // the host could not read the file, or no memory was left for the text; `why` says which
    kChanged,     // the file is shorter than when it was opened; `why` says so
  };
  Result result = Result::kText;
  uint32_t placed = 0;        // bytes placed, at most the capacity
  uint64_t length = 0;        // the memo's length as the file gives it (kText, kBinary)
  // false for a dBase III memo cut at the capacity whose end lies farther
  // than kEndSearch past the cut: `length` is then the bytes up to there
  bool lengthKnown = false;
  bool cut = false;           // kText, and kBinary when placed: the memo is longer than the capacity
  std::string why;
};

// A memo's text, read into memory that grows to what a memo needs, never
// past the limit the read is given: one of these serves every memo cell a
// reader shows, so memory is bounded by the limit, not by the records.
class MemoText {
 public:
  char *data() { return bytes_.get(); }
  uint32_t capacity() const { return capacity_; }
  // Room for at least n bytes, and at most `most` (n <= most; the bytes
  // held are kept); false when no memory is left for them, with what it
  // held unchanged.
  [[nodiscard]] bool reserve(uint32_t n, uint32_t most);

 private:
  std::unique_ptr<char[]> bytes_;
  uint32_t capacity_ = 0;
};

class MemoFile {
 public:
  // How far past a cut a dBase III memo's end (its 0x1A) is looked for, so
  // that the cut can say how long the memo is.
  static constexpr uint32_t kEndSearch = 256u << 20;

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
  // The memo file at `path`, named by the user for a table whose memo is
  // not found beside it (one read from standard input, one whose memo has
  // another name); its layout is told as open() tells it.  An error when
  // the path is not a regular file, cannot be opened, or is no memo file.
  static Expected<std::unique_ptr<MemoFile>> openPath(const std::string &path, uint8_t version);

  // The same open file for another reader (another thread): its own
  // descriptor duplicated from this one, so the file that was opened is
  // read, never one found again by name; the same layout and size.  An
  // error when the file is not a host file or the descriptor cannot be
  // duplicated.
  Expected<std::unique_ptr<MemoFile>> share() const;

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
  // The same into `text`, grown as the memo needs up to `limit` bytes.
  MemoRead read(uint32_t block, MemoText &text, uint32_t limit, bool binaryToo = false);

  // Whether memo `block`'s bytes are all still in the file, as far as a read
  // of up to `limit` bytes needs them: reads its head and the last byte of
  // its text (the first, for a dBase III memo, whose length only its text
  // tells).  False once the file is found shorter than when it was opened;
  // true for a block that is no memo's (read() tells why).  So a host can
  // leave out a record whose memo is gone before it shows any of it.
  bool present(uint32_t block, uint32_t limit);

  // A read found the file shorter than when it was opened.
  bool changed() const { return changed_; }
  // "NAME: the file changed while it was read: ...", "" while it has not.
  std::string changeMessage() const;

 private:
  MemoFile(std::unique_ptr<BlockFile> file, MemoKind kind, uint32_t blockSize, uint32_t size)
      : file_(std::move(file)), kind_(kind), blockSize_(blockSize), size_(size) {}
  // Where a read places its bytes: a caller's fixed room, or a MemoText
  // that grows up to a limit.
  struct Dest {
    char *fixed = nullptr;
    MemoText *text = nullptr;
    uint32_t capacity = 0;  // the most it places
    char *room(uint32_t n);  // null when n bytes cannot be had
  };
  // Up to n bytes at offset into dst; the count placed, -1 on failure, or
  // kShrank when the file ends before the size it had when opened.
  static constexpr int64_t kShrank = -2;
  int64_t readAt(uint64_t offset, char *dst, uint32_t n);
  MemoRead readInto(uint32_t block, Dest &dst, bool binaryToo);
  MemoRead readDbase3(uint64_t offset, Dest &dst);
  MemoRead readFailure(int64_t got);

  std::unique_ptr<BlockFile> file_;
  MemoKind kind_;
  uint32_t blockSize_;
  uint32_t size_;
  bool changed_ = false;
};

}  // namespace vwhost

#endif  // VWHOST_MEMO_H
