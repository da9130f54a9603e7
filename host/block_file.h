// Block files a host hands to the filter: over a real file (FileBlock) and
// over bytes in memory (MemoryBlock).
//
// Each object carries the operations table first and a pointer back to
// itself after it, so the VwBlockFile handle the filter receives leads
// straight to the object.  The operations follow the block-file rules of
// vwblock.h: 0 is success, positions are 32-bit, a read places at most the
// size asked and 0 bytes at the end of the file.
//
// Opening further files (slot 6), as this host does it:
//  - kind 9 (a VwBlockOpenSpec) opens the base name next to the request's open
//    file, and only there: a name with a separator, "." or "..", or one that
//    resolves (through links) outside that file's folder, is refused.  When
//    no entry has the exact name, a single entry that matches it ignoring
//    ASCII case is taken, since tables and their memo files travel between
//    systems that do not agree on case.
//  - kind 1 (a name) opens an absolute path to a regular file.  The call
//    carries no open file, so a relative name has nothing to be relative to
//    but the working directory, which this host never uses: relative names
//    are refused, and the filter's second request (kind 9) finds them.
//    Memory files refuse kind 1.
// A file opened through slot 6 belongs to whoever opened it and is freed by
// its close (slot 0); closing a file the host made itself does nothing.
#ifndef VWHOST_BLOCK_FILE_H
#define VWHOST_BLOCK_FILE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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
  // The object behind a handle made by this library.
  static BlockFile *from(VwBlockFile bf) noexcept;

  // The operations, host side; the same contracts as the slots.
  virtual int32_t read(void *dst, uint32_t size, uint32_t *count) noexcept = 0;
  virtual int32_t seek(int32_t origin, uint32_t offset) noexcept = 0;
  virtual int32_t tell(uint32_t *position) noexcept = 0;
  // Kind 9: the base name next to this file, or an error saying why not.
  virtual Expected<std::unique_ptr<BlockFile>> openBeside(std::string_view baseName) = 0;

  // The file's size in bytes; leaves the position as it was.
  Expected<uint32_t> size();
  // Reads up to n bytes at offset (fewer at the end of the file).
  Expected<std::vector<uint8_t>> readAt(uint32_t offset, uint32_t n);
  // A name for messages: the path, or the memory file's name.
  const std::string &name() const { return name_; }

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

// A read-only regular file.  Positions are 32-bit, so files of 4 GiB and
// more are refused when opened.
class FileBlock final : public BlockFile {
 public:
  static Expected<std::unique_ptr<FileBlock>> open(const std::string &path);
  // An already open descriptor (kept open until destruction, then closed).
  static Expected<std::unique_ptr<FileBlock>> adopt(int fd, std::string name, std::string folder);
  ~FileBlock() override;

  int32_t read(void *dst, uint32_t size, uint32_t *count) noexcept override;
  int32_t seek(int32_t origin, uint32_t offset) noexcept override;
  int32_t tell(uint32_t *position) noexcept override;
  Expected<std::unique_ptr<BlockFile>> openBeside(std::string_view baseName) override;

  // The same open file through a descriptor of its own (for another
  // thread: positions are per object, reads go by offset).
  Expected<std::unique_ptr<FileBlock>> duplicate() const;
  // The folder companion files are looked up in (resolved), "" for none.
  const std::string &folder() const { return folder_; }
  uint32_t fileSize() const { return size_; }

  // Why a base name may not be opened beside a file; "" when it may.
  static std::string baseNameProblem(std::string_view baseName);

 private:
  FileBlock(int fd, uint32_t size, std::string name, std::string folder);
  int fd_;
  uint32_t size_;
  uint32_t position_ = 0;
  std::string folder_;
};

// Files held in memory, by name; MemoryBlocks opened from one folder find
// each other with kind 9.
class MemoryFolder : public std::enable_shared_from_this<MemoryFolder> {
 public:
  static std::shared_ptr<MemoryFolder> create() { return std::shared_ptr<MemoryFolder>(new MemoryFolder); }
  void add(const std::string &name, std::vector<uint8_t> bytes);
  Expected<std::unique_ptr<BlockFile>> open(const std::string &name);

 private:
  MemoryFolder() = default;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;
};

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

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::shared_ptr<MemoryFolder> folder_;
  uint32_t position_ = 0;
};

}  // namespace vwhost

#endif  // VWHOST_BLOCK_FILE_H
