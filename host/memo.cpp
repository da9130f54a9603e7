/*
 * Finds, opens and reads the memo file that holds a table's long text, for dBase III, dBase IV and
 * FoxPro layouts. Opening settles the layout and block size from the first header bytes, with the
 * table's version byte as tie-breaker, and keeps the file's size at that moment. A read turns a
 * block number into an offset, takes the length from the block's head or looks for an end mark,
 * and places the text in a fixed buffer or a growing one. Each access to block data goes through
 * one bounded read that compares what arrives with the size at opening, so a file that shrinks is
 * reported as changed and not as a short memo.
 */
#include "memo.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "dbfformat.h"

namespace vwhost {

namespace {

constexpr uint32_t kHeaderBytes = 24;       // enough for every layout's block size
constexpr uint32_t kDbase3Block = 512;
constexpr uint32_t kHeaderSize = 512;       // every layout's header: no block starts inside it
constexpr uint32_t kDbase3BlockSizeAt = 20; // dBase IV: little-endian 16-bit
constexpr uint32_t kFoxBlockSizeAt = 6;     // FoxPro: big-endian 16-bit
constexpr uint32_t kBlockHead = 8;          // dBase IV mark + length, FoxPro type + length
constexpr uint8_t kDbase4Mark[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint32_t kFoxText = 1;

// Decides two things: which extension is tried first beside the table, and which layout wins when
// the memo header would fit both.
bool foxProVersion(uint8_t version) {
  return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 || version == 0xFB;
}

// Drops the folder first, so a dot in a folder's name is never taken for the extension:
// "a.b/table.dbf" gives "table". A dot at position 0 is kept, so ".dbf" stays whole instead of
// becoming empty.
std::string withoutExtension(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot != 0) base.resize(dot);
  return base;
}

MemoRead bad(std::string why) {
  MemoRead r;
  r.result = MemoRead::Result::kBadPointer;
  r.why = std::move(why);
  return r;
}

MemoRead failed(std::string why = "the memo file could not be read") {
  MemoRead r;
  r.result = MemoRead::Result::kFailed;
  r.why = std::move(why);
  return r;
}

}  // namespace

Expected<std::unique_ptr<MemoFile>> MemoFile::openBeside(BlockFile &table, uint8_t version) {
  const std::string base = withoutExtension(table.name());
  if (base.empty()) return Error{"the table has no name to find its memo file by"};
  if (const auto *file = dynamic_cast<const FileBlock *>(&table); file != nullptr && !file->hasFolder())
    return Error{"the table was not read from a folder (standard input), so no memo file lies beside it (--memo FILE names one)"};
  const char *order[2] = {".dbt", ".fpt"};
  if (foxProVersion(version)) std::swap(order[0], order[1]);
  std::string tried, refused;
  auto *fileTable = dynamic_cast<FileBlock *>(&table);
  for (const char *ext : order) {
    // Starts as true because only the FileBlock call can clear it; for another kind of BlockFile a
    // failed open counts as a missing file.
    bool missing = true;
    auto file = fileTable != nullptr ? fileTable->openBeside(base + ext, &missing) : table.openBeside(base + ext);
    // The first file that opens settles the matter: if its header is then rejected, that error is
    // returned and the other extension is not tried.
    if (file) return open(std::move(*file), version);
    tried += (tried.empty() ? "" : ", ") + base + ext;
    if (!missing && refused.empty()) refused = file.error();
  }
  // One that is there but not used is no missing one: say what it is.
  if (!refused.empty()) return Error{"the memo file beside the table is not used: " + refused};
  return Error{"no memo file beside the table (looked for " + tried + ")"};
}

// The size taken here becomes the reference for every later bounds check and for noticing that the
// file shrank.
Expected<std::unique_ptr<MemoFile>> MemoFile::open(std::unique_ptr<BlockFile> file, uint8_t version) {
  auto size = file->size();
  if (!size) return Error{size.error()};
  auto head = file->readAt(0, kHeaderBytes);
  if (!head) return Error{head.error()};
  if (head->size() < kHeaderBytes)
    return Error{file->name() + " is too short for a memo file (" + std::to_string(*size) + " bytes)"};
  const uint8_t *h = head->data();
  const uint32_t foxBlock = dbf::be16(h + kFoxBlockSizeAt);
  const uint32_t dbaseBlock = dbf::le16(h + kDbase3BlockSizeAt);
  // With only one of the two size fields set, that field decides. With both set, the version byte
  // does: 64 at offset 6 and 512 at offset 20 is FoxPro for version 0xF5, but dBase IV for 0x8B.
  const bool fox = foxBlock != 0 && (dbaseBlock == 0 || foxProVersion(version));
  // A .fpt names its block size; one of 0 gives no block to find, and read
  // as a dBase III file its block heads would show as text.
  const std::string &name = file->name();
  const bool fptName = name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".fpt") == 0;
  if (fptName && foxBlock == 0) return Error{name + " names a block size of 0: no memo block can be found in it"};
  MemoKind kind;
  uint32_t blockSize;
  if (fox) {
    kind = MemoKind::kFoxPro;
    blockSize = foxBlock;
  } else if (dbaseBlock != 0) {
    kind = MemoKind::kDbase4;
    blockSize = dbaseBlock;
  } else {
    kind = MemoKind::kDbase3;
    blockSize = kDbase3Block;
  }
  return std::unique_ptr<MemoFile>(new MemoFile(std::move(file), kind, blockSize, *size));
}

bool MemoText::reserve(uint32_t n, uint32_t most) {
  assert(n <= most);
  if (n <= capacity_) return true;
  // Doubling: a run of memos a little longer each costs few copies.
  const uint64_t grown = std::max<uint64_t>({n, uint64_t{capacity_} * 2, 4096});
  // The cap cannot cut below n, since n <= most. With capacity_ 4096, n 5000 and most 6000,
  // doubling gives 8192 and the cap 6000.
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(grown, most));
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[size]);
  // The old buffer and capacity_ are still untouched here, so a failed allocation loses no text.
  if (!bigger) return false;
  // Text already placed must survive growth, because readDbase3() fills the buffer in several
  // steps. The whole old capacity is copied, as the number of bytes in use is not known here.
  if (capacity_ > 0) std::memcpy(bigger.get(), bytes_.get(), capacity_);
  bytes_ = std::move(bigger);
  capacity_ = size;
  return true;
}

// Makes room for n bytes in total, not n more. Growth may move the text, so a pointer from an
// earlier call must not be used after this one.
char *MemoFile::Dest::room(uint32_t n) {
  assert(n <= capacity);
  if (text == nullptr) return fixed;
  return text->reserve(n, capacity) ? text->data() : nullptr;
}

Expected<std::unique_ptr<MemoFile>> MemoFile::openPath(const std::string &path, uint8_t version) {
  auto file = FileBlock::open(path);
  if (!file) return Error{file.error()};
  return open(std::move(*file), version);
}

// The new reader keeps this one's layout, block size and size at opening, so the header is not
// read again and both measure a change against the same size.
Expected<std::unique_ptr<MemoFile>> MemoFile::share() const {
  const auto *file = dynamic_cast<const FileBlock *>(file_.get());
  if (file == nullptr) return Error{name() + ": not a file of this host; it cannot be shared between readers"};
  auto copy = file->duplicate();
  if (!copy) return Error{copy.error()};
  return std::unique_ptr<MemoFile>(new MemoFile(std::move(*copy), kind_, blockSize_, size_));
}

std::string MemoFile::changeMessage() const {
  if (!changed_) return {};
  std::string message = file_->changeMessage();
  if (message.empty())
    message = name() + ": the file changed while it was read: it had " + std::to_string(size_) +
              " bytes when opened and is shorter now";
  return message;
}

// Returns the bytes read, 0 at or past the end, -1 for a failed read, or kShrank. Fewer than n
// bytes come back only where the file ended when opened: with size_ 1000, offset 900 and n 512,
// exactly 100 are expected.
int64_t MemoFile::readAt(uint64_t offset, char *dst, uint32_t n) {
  if (offset >= size_) return 0;
  // What the file held when opened: fewer bytes than that are a change.
  const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(n, size_ - offset));
  if (file_->seek(VW_SEEK_SET, static_cast<uint32_t>(offset)) != 0) return -1;
  uint32_t have = 0;
  while (have < expected) {
    uint32_t count = 0;
    if (file_->read(dst + have, expected - have, &count) != 0) {
      if (file_->changed()) break;
      return -1;
    }
    // A count of 0 would loop forever, and one above the request would make the remaining length
    // wrap; both end the loop and are then treated as a shrunken file.
    if (count == 0 || count > expected - have) break;
    have += count;
  }
  if (have < expected) {
    changed_ = true;
    return kShrank;
  }
  return have;
}

MemoRead MemoFile::readFailure(int64_t got) {
  if (got != kShrank) return failed();
  MemoRead r;
  r.result = MemoRead::Result::kChanged;
  r.why = changeMessage();
  return r;
}

// Text from offset to the first 0x1A, or to the end of the file, or to the
// capacity.  Read a block at a time so that a short memo costs one block.
MemoRead MemoFile::readDbase3(uint64_t offset, Dest &dst) {
  MemoRead r;
  uint32_t step = kDbase3Block;
  const uint32_t capacity = dst.capacity;
  while (r.placed < capacity) {
    const uint32_t n = std::min(step, capacity - r.placed);
    // Asked for anew on each pass, since growing may have moved the text read so far.
    char *base = dst.room(r.placed + n);
    if (base == nullptr) return failed("no memory was left for " + std::to_string(r.placed + n) + " bytes of memo text");
    const int64_t got = readAt(offset + r.placed, base + r.placed, n);
    if (got < 0) return readFailure(got);
    const void *end = std::memchr(base + r.placed, dbf::kEndOfFile, static_cast<size_t>(got));
    if (end != nullptr) {
      // The position of the mark is the length, so the mark itself is not part of the text.
      r.placed = static_cast<uint32_t>(static_cast<const char *>(end) - base);
      r.length = r.placed;
      r.lengthKnown = true;
      return r;
    }
    r.placed += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < n) {  // the end of the file ends the memo
      r.length = r.placed;
      r.lengthKnown = true;
      return r;
    }
    // Pieces grow as 512, 1024, 2048 and so on up to 64 KiB, so a long memo takes few reads.
    step = std::min<uint32_t>(step * 2, 64 * 1024);
  }
  // At the capacity: the memo's end is looked for a bounded way further,
  // a small piece at a time, so that the cut can say what it left out.
  char piece[4096];
  uint64_t at = offset + r.placed;
  const uint64_t stop = std::min<uint64_t>(size_, at + kEndSearch);
  while (at < stop) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(sizeof piece, stop - at));
    const int64_t got = readAt(at, piece, n);
    if (got < 0) return readFailure(got);
    if (got == 0) break;
    if (const void *end = std::memchr(piece, dbf::kEndOfFile, static_cast<size_t>(got)); end != nullptr) {
      at += static_cast<uint64_t>(static_cast<const char *>(end) - piece);
      r.lengthKnown = true;
      break;
    }
    at += static_cast<uint64_t>(got);
  }
  if (at >= size_) r.lengthKnown = true;
  // Without lengthKnown this is only how far the search got, a lower bound. With capacity 1000 and
  // the mark at 1500, placed is 1000, length 1500 and cut is true; a mark exactly at 1000 leaves
  // cut false.
  r.length = at - offset;
  r.cut = r.length > r.placed;
  return r;
}

MemoRead MemoFile::read(uint32_t block, char *dst, uint32_t capacity, bool binaryToo) {
  assert(dst != nullptr || capacity == 0);
  Dest d;
  d.fixed = dst;
  d.capacity = capacity;
  return readInto(block, d, binaryToo);
}

MemoRead MemoFile::read(uint32_t block, MemoText &text, uint32_t limit, bool binaryToo) {
  Dest d;
  d.text = &text;
  d.capacity = limit;
  return readInto(block, d, binaryToo);
}

// Tells only whether the file still holds the block, by reading its head and the last byte that
// read() would place. Bad pointers and plain read errors give true, so that read() reports them
// with their reason.
bool MemoFile::present(uint32_t block, uint32_t limit) {
  if (changed_) return false;
  const uint64_t offset = uint64_t{block} * blockSize_;
  if (block == 0 || offset >= size_ || offset < kHeaderSize) return true;
  uint8_t head[kBlockHead];
  const int64_t got = readAt(offset, reinterpret_cast<char *>(head), kBlockHead);
  if (got == kShrank) return false;
  if (got != kBlockHead) return true;
  uint64_t length = 0;
  if (kind_ == MemoKind::kFoxPro) length = dbf::be32(head + 4);
  else if (std::memcmp(head, kDbase4Mark, sizeof kDbase4Mark) == 0 && dbf::le32(head + 4) >= kBlockHead)
    length = dbf::le32(head + 4) - kBlockHead;
  else return true;  // dBase III: its length is found in its text
  length = std::min<uint64_t>(length, limit);
  // For a block at 1536 with 100 bytes of text this is 1536 + 8 + 99 = 1643. The sum is
  // meaningless for length 0, which the next test rules out.
  const uint64_t last = offset + kBlockHead + length - 1;
  if (length == 0 || last >= size_) return true;  // a bad pointer, for read() to tell
  char byte = 0;
  return readAt(last, &byte, 1) != kShrank;
}

MemoRead MemoFile::readInto(uint32_t block, Dest &dst, bool binaryToo) {
  // Multiplied in 64 bits, so a large block number cannot wrap round to a valid offset. With
  // 64-byte blocks, 1 to 7 fall inside the header and 8, at offset 512, is the first usable one.
  const uint64_t offset = uint64_t{block} * blockSize_;
  if (block == 0 || offset >= size_)
    return bad("block " + std::to_string(block) + " lies beyond the memo file (" + std::to_string(size_) + " bytes)");
  // Every layout's header is its first 512 bytes, whatever the block size.
  if (offset < kHeaderSize) return bad("block " + std::to_string(block) + " lies in the memo file's header");

  uint8_t head[kBlockHead];
  const int64_t got = readAt(offset, reinterpret_cast<char *>(head), kBlockHead);
  if (got < 0) return readFailure(got);
  // False when the file ends within the 8 bytes. That is an error for FoxPro, but a dBase III memo
  // may be that short.
  const bool whole = got == kBlockHead;

  // The text of a block whose length its head gives.
  auto text = [&](MemoRead r) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(r.length, dst.capacity));
    char *base = n > 0 ? dst.room(n) : nullptr;
    if (n > 0 && base == nullptr) return failed("no memory was left for " + std::to_string(n) + " bytes of memo text");
    // The callers have checked that the whole block lies within size_, so fewer bytes than n can
    // only mean a failure or a change.
    const int64_t placed = n > 0 ? readAt(offset + kBlockHead, base, n) : 0;
    if (placed < 0) return readFailure(placed);
    r.placed = static_cast<uint32_t>(placed);
    r.cut = r.length > dst.capacity;
    return r;
  };

  if (kind_ == MemoKind::kFoxPro) {
    if (!whole) return bad("block " + std::to_string(block) + " is cut short by the end of the memo file");
    const uint32_t type = dbf::be32(head);
    const uint32_t length = dbf::be32(head + 4);
    if (offset + kBlockHead + length > size_)
      return bad("block " + std::to_string(block) + " claims " + std::to_string(length) +
                 " bytes, more than the memo file holds");
    MemoRead r;
    r.length = length;
    r.lengthKnown = true;
    if (type != kFoxText) r.result = MemoRead::Result::kBinary;
    // Without binaryToo the caller still learns the kind and length of the block, but nothing is
    // placed.
    if (type != kFoxText && !binaryToo) return r;
    return text(r);
  }

  // The mark decides here, not kind_: a block without it is read as text up to its end mark, even
  // in a file opened as dBase IV.
  if (whole && std::memcmp(head, kDbase4Mark, sizeof kDbase4Mark) == 0) {
    const uint32_t stored = dbf::le32(head + 4);
    // The length counts the 8 bytes of the block's head.
    if (stored < kBlockHead) return bad("block " + std::to_string(block) + " gives a length below its own head");
    if (offset + stored > size_)
      return bad("block " + std::to_string(block) + " claims " + std::to_string(stored) +
                 " bytes, more than the memo file holds");
    MemoRead r;
    r.length = stored - kBlockHead;
    r.lengthKnown = true;
    return text(r);
  }
  return readDbase3(offset, dst);
}

}  // namespace vwhost
