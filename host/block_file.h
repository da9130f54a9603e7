// Block files a host hands to the filter: over a real file (FileBlock) and
// over bytes in memory (MemoryBlock).
//
// Each object carries the operations table first and a pointer back to
// itself after it, so the VwBlockFile handle the filter receives leads
// straight to the object.  The operations follow the block-file rules of
// vwblock.h: 0 is success, positions are 32-bit, a read places at most the
// size asked and 0 bytes at the end of the file.
//
// Opening further files (slot 6), as this host does it.  Every file opened
// from a path keeps a handle on its folder, taken once when it is opened;
// a further file is opened relative to that handle, by one name with no
// separator, never through a symbolic link, and only when what was opened
// is a regular file of that folder.  A change of the folder's path while a
// table is open cannot lead the lookup anywhere else.
//  - kind 9 (a VwBlockOpenSpec) opens the base name next to the request's open
//    file.  When no entry has the exact name, a single entry that matches it
//    ignoring ASCII case is taken, since tables and their memo files travel
//    between systems that do not agree on case.
//  - kind 1 (a name) opens a file of the same folder as the file whose
//    table the call came through: a name with no "/" there, or an absolute
//    path whose folder is that folder.  Anything else is refused, and the
//    filter's second request (kind 9) then looks for the base name.  The
//    call carries no handle, so each file gets an open entry of its own
//    that knows the file (see block_file.cpp).
//    Memory files refuse kind 1.
// A file opened through slot 6 belongs to whoever opened it and is freed by
// its close (slot 0); closing a file the host made itself does nothing.
//
// What a failure leaves, for every block file of this library: a read that
// fails counts nothing (*count is 0; what it wrote at dst means nothing)
// and leaves the position where it was,
// so the next read asks for the same bytes again; a seek that fails (an
// origin that is not 0, 1 or 2, or a target past 32 bits) leaves the
// position where it was; tell never fails.  A seek past the end succeeds,
// and reads from there place 0 bytes.
#ifndef VWHOST_BLOCK_FILE_H
#define VWHOST_BLOCK_FILE_H

#include <sys/types.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "vwblock.h"

namespace vwhost {

class BlockFile {
 public:
  BlockFile(const BlockFile &) = delete;
  BlockFile &operator=(const BlockFile &) = delete;
  virtual ~BlockFile() = default;

  // The handle to give the filter; valid as long as this object.
  VwBlockFile handle() noexcept { return &handle_.ops; }
  // The object behind a handle made by this library (never null).
  static BlockFile *from(VwBlockFile bf) noexcept;

  // The operations, host side; the same contracts as the slots.
  // read: places at most `size` bytes at dst and their number in *count
  // (0 at the end of the file); 0, or -1 when the file cannot be read.
  virtual int32_t read(void *dst, uint32_t size, uint32_t *count) noexcept = 0;
  // seek: origin VW_SEEK_SET, VW_SEEK_CUR or VW_SEEK_END; 0, or -1.
  virtual int32_t seek(int32_t origin, uint32_t offset) noexcept = 0;
  // tell: the position into *position; always 0.
  virtual int32_t tell(uint32_t *position) noexcept = 0;
  // Kind 9: the base name next to this file, or an error saying why not.
  // The file opened belongs to the caller.
  virtual Expected<std::unique_ptr<BlockFile>> openBeside(std::string_view baseName) = 0;

  // The file's size in bytes; leaves the position as it was.  An error
  // when a tell or seek fails (the position is then unknown).
  Expected<uint32_t> size();
  // Reads up to n bytes at offset (fewer at the end of the file, or where a
  // file that shrank now ends: changed() then says so) and leaves the
  // position after them.  An error, naming the file, when the seek or a
  // read fails with nothing read; the position is then wherever that call
  // left it.
  Expected<std::vector<uint8_t>> readAt(uint32_t offset, uint32_t n);
  // The same into dst (room for n bytes): the bytes read.
  Expected<uint32_t> readAt(uint32_t offset, uint8_t *dst, uint32_t n);
  // The same bytes as readAt(offset, scratch, n), and the same position
  // after them, read where the file holds them in memory when one piece
  // holds them all (no copy), else into scratch (room for n bytes).  The
  // view is valid until the next read of this file.
  [[nodiscard]] virtual Expected<std::span<const uint8_t>> readView(uint32_t offset, uint32_t n, uint8_t *scratch);
  // A name for messages: the path, or the memory file's name.
  const std::string &name() const { return name_; }
  // Whether a read found the file shorter than it was when opened, where
  // reads end, and a message that says so ("" while it has not changed).
  // Files that cannot change say false.
  // Bytes the file already holds in memory, to be read in place rather
  // than copied: the piece that holds offset `at` (its file offset, size
  // and bytes), or none (bytes null).  The bytes stay as they are while
  // *generation keeps the value it had when asked: a later read() may fill
  // the piece with other bytes, and then changes it.
  struct Held {
    const uint8_t *bytes = nullptr;
    uint32_t start = 0, count = 0;
    const uint64_t *generation = nullptr;
  };
  virtual Held held(uint32_t at) const noexcept {
    (void)at;
    return {};
  }
  // For a stream: while `ms` is not 0, a read at the front waits at most
  // that long in all from now on, and places 0 bytes once the time is up
  // (the stream goes on: for a sample of what is at hand).  0 waits as
  // long as it takes again.  Nothing for files that seek.
  virtual void setPatience(unsigned ms) noexcept { (void)ms; }
  virtual bool changed() const noexcept { return false; }
  virtual uint32_t endFound() const noexcept { return UINT32_MAX; }
  virtual std::string changeMessage() const { return {}; }

 protected:
  BlockFile(const VwBlockOps &ops, std::string name);

 private:
  struct Handle {
    VwBlockOps ops;  // first: the handle points here
    BlockFile *self;
  };
  friend struct BlockOps;
  Handle handle_;
  bool ownedByCaller_ = false;  // opened through slot 6: its close frees it
  std::string name_;
};

struct Folder;

// A read-only regular file.  Positions are 32-bit, so files of 4 GiB and
// more are refused when opened.
//
// The size is fixed when the file is opened: a file that grows is read as
// it was.  A file that turns out to end before that size (it shrank while
// it was read) is an error: its bytes are served up to where it ends, and
// from there every read fails and changed() says why.
//
// The filter reads 2 KiB at a time; this file serves those reads from
// buffers of its own filled by reads of kBufferSize bytes, so that
// streaming a table costs one system call per kBufferSize bytes.  There are
// two, a read that neither holds refilling the one used less recently, so
// that two readers a little apart (the filter and a renderer reading ahead
// of it) do not take each other's bytes away.  Reads of at least
// kBufferSize bytes go to the file directly.
class FileBlock final : public BlockFile {
 public:
  static constexpr uint32_t kBufferSize = 256 * 1024;

  // The file at path, and its folder for the companions.  An error, naming
  // the path, when either cannot be opened, or the file is not a regular
  // file or is 4 GiB or more.
  static Expected<std::unique_ptr<FileBlock>> open(const std::string &path);
  // An already open descriptor, with no folder (standard input, a
  // temporary copy); kept open until destruction, then closed.  The
  // descriptor is the callee's even when an error comes back: it is then
  // closed.
  static Expected<std::unique_ptr<FileBlock>> adopt(int fd, std::string name);
  // A stream (a pipe, standard input) read forward as its bytes arrive,
  // never copied to disk.  `head`: the bytes already taken from it, kept
  // for good (a table's header: it is read again by position); `size`:
  // the size the header promises, which the stream may not reach.  Of what
  // follows, the last kStreamWindow bytes at most are held (in memory), and
  // at least half as many, so a read may go back kStreamWindow / 2 behind
  // the furthest byte taken; a read further back fails, as does a failed
  // read of the stream, and changed() then says so.  A read at the front
  // waits for the stream and places what is there (at least one byte, in
  // whole records once endAtWholeRecords() has given the layout), not all
  // it asked.  Where the stream ends before `size`, the file ends: endFound()
  // says where, and that is no change.  The descriptor is the
  // callee's, closed on destruction.  duplicate() refuses a stream.
  static constexpr uint32_t kStreamWindow = 2 * 1024 * 1024;  // room for the code-page sample (1 MiB) and more
  static std::unique_ptr<FileBlock> adoptStream(int fd, std::string name, std::vector<uint8_t> head, uint32_t size);
  // Whether this file is such a stream, and whether a read met its end.
  bool isStream() const noexcept { return stream_ != nullptr; }
  bool streamEnded() const noexcept;
  // The bytes of the record a stream ended inside (0 for none): while a
  // stream goes on, only whole records are served, and one it ends inside
  // is not served at all; endFound() is where the whole records end.
  uint32_t streamCut() const noexcept;
  void setPatience(unsigned ms) noexcept override;
  ~FileBlock() override;

  int32_t read(void *dst, uint32_t size, uint32_t *count) noexcept override;
  int32_t seek(int32_t origin, uint32_t offset) noexcept override;
  int32_t tell(uint32_t *position) noexcept override;
  Expected<std::unique_ptr<BlockFile>> openBeside(std::string_view baseName) override;
  // The same, and *missing says whether the error is that no entry has the
  // name (in any case it would be taken in); false when one is there but
  // is not used (a link, a FIFO, a folder, a device, 4 GiB or more,
  // several case matches, a namesake's), the error then saying which and why.
  Expected<std::unique_ptr<BlockFile>> openBeside(std::string_view baseName, bool *missing);
  // The file beside this one whose name is this file's own name with its
  // last extension replaced by `extension` (".dbt"): found by the POSIX
  // name, whatever bytes it holds (control characters too), as openBeside()
  // finds a base name; *missing (when given) as there.
  Expected<std::unique_ptr<BlockFile>> openCompanion(std::string_view extension, bool *missing = nullptr);

  // The same open file through a descriptor of its own (for another
  // thread: positions are per object, reads go by offset), with the same
  // size and record layout.  An error when the descriptor cannot be
  // duplicated.
  Expected<std::unique_ptr<FileBlock>> duplicate() const;
  // Whether the file was opened from a folder, so that companion files
  // can be looked up beside it (not so for standard input or a copy).
  bool hasFolder() const { return folder_ != nullptr; }

  // Records of `length` bytes from offset `first` (the table's layout):
  // when the file turns out to have shrunk, a record that it cuts short is
  // not served either, so a reader meets the end between two records.
  void endAtWholeRecords(uint32_t first, uint32_t length) noexcept;
  // A read met the end of the file before the size it had when opened.
  // The buffer that holds `at`, if one does.
  Held held(uint32_t at) const noexcept override;
  // A byte read first fills a buffer from offset, as readAt() would (or
  // finds the one that holds it); bytes that buffer holds are not copied.
  [[nodiscard]] Expected<std::span<const uint8_t>> readView(uint32_t offset, uint32_t n, uint8_t *scratch) override;
  bool changed() const noexcept override { return changed_; }
  // Where reads end: the size when opened, or the (record) end found when it shrank.
  uint32_t endFound() const noexcept override { return end_; }
  // "the file changed while it was read: ...", or "" while no read has
  // found it shorter (also when a read was served short of what it asked).
  std::string changeMessage() const override;

  // The system read the file goes through (pread), for tests that count
  // or fail its calls; and how many calls it has had.  A failure of the
  // system read other than EINTR fails the block read that made it; EINTR
  // is tried again.
  using SystemRead = ssize_t (*)(int fd, void *buf, size_t n, off_t offset);
  void setSystemRead(SystemRead read) noexcept {
    assert(read != nullptr);
    systemRead_ = read;
  }
  uint64_t systemReads() const { return systemReads_; }

  // Why a base name may not be opened beside a file; "" when it may.
  static std::string baseNameProblem(std::string_view baseName);

 private:
  friend struct BlockOps;
  FileBlock(int fd, uint32_t size, std::string name, std::shared_ptr<const Folder> folder, std::string entry);
  // Kind 1, for the file whose open entry was called.
  Expected<std::unique_ptr<BlockFile>> openByName(const char *name);
  // Up to n bytes at offset into dst, fewer only at the end; -1 on failure.
  int64_t readFile(uint8_t *dst, uint32_t n, uint32_t offset) noexcept;
  void noteEnd(uint32_t end) noexcept;

  struct Stream;
  int32_t streamRead(uint8_t *dst, uint32_t size, uint32_t *count) noexcept;

  std::unique_ptr<Stream> stream_;  // null for a file that seeks
  int fd_;
  uint32_t size_;
  uint32_t position_ = 0;
  uint32_t end_;                // reads end here; size_ until the file is found shorter
  uint32_t firstRecord_ = 0, recordLength_ = 0;  // 0: no record layout
  bool changed_ = false;
  int openEntry_ = -1;          // index of this file's own open entry, -1 for none
  std::shared_ptr<const Folder> folder_;  // null for none
  std::string entry_;           // the file's own name in its folder
  // Page-aligned: the kernel's copy into a buffer that is not runs at a
  // fraction of its speed on some processors (a third on the machine
  // measured), and it is most of what a read costs.
  struct PageFree {
    void operator()(uint8_t *p) const noexcept;
  };
  struct Buffer {
    std::unique_ptr<uint8_t[], PageFree> bytes;
    uint32_t start = 0, count = 0;  // the file's bytes [start, start + count)
    bool holds(uint32_t at) const { return at >= start && at - start < count; }
    uint64_t generation = 0;  // counts the fills: held() bytes are valid while it stands
  };
  Buffer buffers_[2];
  int recent_ = 0;  // the buffer used last
  SystemRead systemRead_;
  uint64_t systemReads_ = 0;
};

// Files held in memory, by name; MemoryBlocks opened from one folder find
// each other with kind 9.
class MemoryFolder : public std::enable_shared_from_this<MemoryFolder> {
 public:
  static std::shared_ptr<MemoryFolder> create() { return std::shared_ptr<MemoryFolder>(new MemoryFolder); }
  // Adds (or replaces) the file `name`.
  void add(const std::string &name, std::vector<uint8_t> bytes);
  // The file `name`, or the one file whose name matches it ignoring ASCII
  // case; an error when there is none or the name is not a base name.
  Expected<std::unique_ptr<BlockFile>> open(const std::string &name);

 private:
  MemoryFolder() = default;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;
};

// Bytes in memory, read as a file: reads never fail.
class MemoryBlock final : public BlockFile {
 public:
  // A lone file, with no folder.
  explicit MemoryBlock(std::vector<uint8_t> bytes, std::string name = "(memory)");
  MemoryBlock(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string name,
              std::shared_ptr<MemoryFolder> folder);

  int32_t read(void *dst, uint32_t size, uint32_t *count) noexcept override;
  int32_t seek(int32_t origin, uint32_t offset) noexcept override;
  int32_t tell(uint32_t *position) noexcept override;
  Expected<std::unique_ptr<BlockFile>> openBeside(std::string_view baseName) override;
  // All of it, for good.
  Held held(uint32_t at) const noexcept override;

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::shared_ptr<MemoryFolder> folder_;
  uint32_t position_ = 0;
};

}  // namespace vwhost

#endif  // VWHOST_BLOCK_FILE_H
