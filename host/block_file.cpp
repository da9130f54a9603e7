#include "block_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vwhost {

namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

std::string errnoText(int e) { return std::strerror(e); }

// The position a seek asks for, or false when it does not fit 32 bits.
bool seekTarget(int32_t origin, uint32_t offset, uint32_t current, uint32_t size, uint32_t *target) {
  uint64_t base = 0;
  switch (origin) {
    case VW_SEEK_SET: base = 0; break;
    case VW_SEEK_CUR: base = current; break;
    case VW_SEEK_END: base = size; break;
    default: return false;
  }
  const uint64_t t = base + offset;
  if (t > kMaxFileSize) return false;
  *target = static_cast<uint32_t>(t);
  return true;
}

std::string realFolder(const std::string &path) {
  std::string dir = path;
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) dir = ".";
  else if (slash == 0) dir = "/";
  else dir.resize(slash);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return {};
  return resolved;
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The slot functions, shared by every block file of this library.  Each
// finds its object from the handle and calls the host-side operation.
struct BlockOps {
  static int32_t close(VwBlockFile bf) {
    BlockFile *f = BlockFile::from(bf);
    if (f->ownedByCaller_) delete f;
    return 0;
  }
  static int32_t read(VwBlockFile bf, void *dst, uint32_t size, uint32_t *count) {
    return BlockFile::from(bf)->read(dst, size, count);
  }
  static int32_t seek(VwBlockFile bf, int32_t origin, uint32_t offset) {
    return BlockFile::from(bf)->seek(origin, offset);
  }
  static int32_t tell(VwBlockFile bf, uint32_t *position) { return BlockFile::from(bf)->tell(position); }

  static int32_t finish(Expected<std::unique_ptr<BlockFile>> opened, VwBlockFile *out) {
    if (!opened) return -1;
    BlockFile *f = opened->release();
    f->ownedByCaller_ = true;
    *out = f->handle();
    return 0;
  }
  static int32_t openBeside(VwBlockFile *out, const void *what) {
    const auto *request = static_cast<const VwBlockOpenSpec *>(what);
    if (request == nullptr || request->fileHandle == nullptr) return -1;
    const size_t n = strnlen(request->baseName, sizeof request->baseName);
    if (n == sizeof request->baseName) return -1;  // not terminated
    return finish(BlockFile::from(request->fileHandle)->openBeside({request->baseName, n}), out);
  }
  static int32_t fileOpen(VwBlockFile *out, int32_t kind, const void *what, int32_t) {
    if (out == nullptr || what == nullptr) return -1;
    if (kind == VW_OPEN_BY_SPEC) return openBeside(out, what);
    if (kind != VW_OPEN_BY_NAME) return -1;
    const char *name = static_cast<const char *>(what);
    if (name[0] != '/') return -1;  // relative to nothing this host knows
    auto opened = FileBlock::open(name);
    if (!opened) return -1;
    return finish(std::unique_ptr<BlockFile>(opened->release()), out);
  }
  static int32_t memoryOpen(VwBlockFile *out, int32_t kind, const void *what, int32_t) {
    if (out == nullptr || kind != VW_OPEN_BY_SPEC) return -1;
    return openBeside(out, what);
  }

  static constexpr VwBlockOps kFile = {&close, &read, nullptr, &seek, &tell, nullptr, &fileOpen};
  static constexpr VwBlockOps kMemory = {&close, &read, nullptr, &seek, &tell, nullptr, &memoryOpen};
};

BlockFile::BlockFile(const VwBlockOps &ops, std::string name) : handle_{ops, this}, name_(std::move(name)) {
  static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, ops) == 0, "the handle is the table");
}

BlockFile *BlockFile::from(VwBlockFile bf) noexcept { return reinterpret_cast<Handle *>(bf)->self; }

Expected<uint32_t> BlockFile::size() {
  uint32_t here = 0, end = 0;
  if (tell(&here) != 0) return Error{name_ + ": cannot tell the position"};
  if (seek(VW_SEEK_END, 0) != 0 || tell(&end) != 0) return Error{name_ + ": cannot find the size"};
  if (seek(VW_SEEK_SET, here) != 0) return Error{name_ + ": cannot seek back"};
  return end;
}

Expected<std::vector<uint8_t>> BlockFile::readAt(uint32_t offset, uint32_t n) {
  if (seek(VW_SEEK_SET, offset) != 0) return Error{name_ + ": cannot seek to " + std::to_string(offset)};
  std::vector<uint8_t> out(n);
  uint32_t have = 0;
  while (have < n) {
    uint32_t got = 0;
    if (read(out.data() + have, n - have, &got) != 0) return Error{name_ + ": read failed"};
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return out;
}

// ---- FileBlock --------------------------------------------------------------

FileBlock::FileBlock(int fd, uint32_t size, std::string name, std::string folder)
    : BlockFile(BlockOps::kFile, std::move(name)), fd_(fd), size_(size), folder_(std::move(folder)) {}

FileBlock::~FileBlock() { ::close(fd_); }

Expected<std::unique_ptr<FileBlock>> FileBlock::adopt(int fd, std::string name, std::string folder) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Error{name + ": " + errnoText(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{name + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file")};
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    return Error{name + ": larger than 4 GiB; table positions have 32 bits"};
  }
  return std::unique_ptr<FileBlock>(
      new FileBlock(fd, static_cast<uint32_t>(st.st_size), std::move(name), std::move(folder)));
}

Expected<std::unique_ptr<FileBlock>> FileBlock::open(const std::string &path) {
  // O_NONBLOCK: a FIFO given by mistake must not hang the open; adopt()
  // refuses anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error{path + ": " + errnoText(errno)};
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return adopt(fd, path, realFolder(path));
}

Expected<std::unique_ptr<FileBlock>> FileBlock::duplicate() const {
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error{name() + ": " + errnoText(errno)};
  return adopt(fd, name(), folder_);
}

int32_t FileBlock::read(void *dst, uint32_t size, uint32_t *count) noexcept {
  *count = 0;
  if (position_ >= size_ || size == 0) return 0;
  uint32_t want = size_ - position_ < size ? size_ - position_ : size;
  auto *p = static_cast<uint8_t *>(dst);
  uint32_t have = 0;
  while (have < want) {
    const ssize_t n = pread(fd_, p + have, want - have, static_cast<off_t>(position_) + have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // the file shrank under us
    have += static_cast<uint32_t>(n);
  }
  position_ += have;
  *count = have;
  return 0;
}

int32_t FileBlock::seek(int32_t origin, uint32_t offset) noexcept {
  return seekTarget(origin, offset, position_, size_, &position_) ? 0 : -1;
}

int32_t FileBlock::tell(uint32_t *position) noexcept {
  *position = position_;
  return 0;
}

std::string FileBlock::baseNameProblem(std::string_view base) {
  if (base.empty()) return "empty name";
  if (base == "." || base == "..") return "\"" + std::string(base) + "\" is not a file name";
  for (char c : base) {
    if (c == '/' || c == '\\') return "a base name has no separators";
    if (static_cast<unsigned char>(c) < 0x20) return "control character in the name";
  }
  return {};
}

Expected<std::unique_ptr<BlockFile>> FileBlock::openBeside(std::string_view baseName) {
  const std::string base(baseName);
  if (std::string problem = baseNameProblem(base); !problem.empty()) return Error{base + ": " + problem};
  if (folder_.empty()) return Error{base + ": " + name() + " has no folder to look in"};

  std::string candidate = folder_ + "/" + base;
  struct stat st;
  if (lstat(candidate.c_str(), &st) != 0) {
    // No exact entry: take the one entry that matches ignoring case.
    DIR *dir = opendir(folder_.c_str());
    if (dir == nullptr) return Error{folder_ + ": " + errnoText(errno)};
    std::string found;
    int matches = 0;
    while (const dirent *e = readdir(dir))
      if (asciiEqualNoCase(e->d_name, base)) {
        found = e->d_name;
        ++matches;
      }
    closedir(dir);
    if (matches == 0) return Error{candidate + ": no such file"};
    if (matches > 1) return Error{candidate + ": several files match ignoring case"};
    candidate = folder_ + "/" + found;
  }
  char resolved[PATH_MAX];
  if (realpath(candidate.c_str(), resolved) == nullptr) return Error{candidate + ": " + errnoText(errno)};
  const std::string inside = folder_ == "/" ? "/" : folder_ + "/";
  const std::string_view r(resolved);
  if (r.substr(0, inside.size()) != inside || r.find('/', inside.size()) != std::string_view::npos)
    return Error{candidate + ": leads outside " + folder_};
  auto opened = FileBlock::open(resolved);
  if (!opened) return Error{opened.error()};
  return std::unique_ptr<BlockFile>(opened->release());
}

// ---- Memory -----------------------------------------------------------------

void MemoryFolder::add(const std::string &name, std::vector<uint8_t> bytes) {
  files_[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

Expected<std::unique_ptr<BlockFile>> MemoryFolder::open(const std::string &name) {
  if (std::string problem = FileBlock::baseNameProblem(name); !problem.empty()) return Error{name + ": " + problem};
  auto it = files_.find(name);
  if (it == files_.end())
    for (auto i = files_.begin(); i != files_.end(); ++i)
      if (asciiEqualNoCase(i->first, name)) it = i;
  if (it == files_.end()) return Error{name + ": no such file"};
  return std::unique_ptr<BlockFile>(new MemoryBlock(it->second, it->first, shared_from_this()));
}

MemoryBlock::MemoryBlock(std::vector<uint8_t> bytes, std::string name)
    : MemoryBlock(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), std::move(name), nullptr) {}

MemoryBlock::MemoryBlock(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string name,
                         std::shared_ptr<MemoryFolder> folder)
    : BlockFile(BlockOps::kMemory, std::move(name)), bytes_(std::move(bytes)), folder_(std::move(folder)) {}

int32_t MemoryBlock::read(void *dst, uint32_t size, uint32_t *count) noexcept {
  const size_t total = bytes_->size();
  const size_t left = position_ < total ? total - position_ : 0;
  const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  if (n != 0) std::memcpy(dst, bytes_->data() + position_, n);
  position_ += n;
  *count = n;
  return 0;
}

int32_t MemoryBlock::seek(int32_t origin, uint32_t offset) noexcept {
  const auto size = static_cast<uint32_t>(bytes_->size() > kMaxFileSize ? kMaxFileSize : bytes_->size());
  return seekTarget(origin, offset, position_, size, &position_) ? 0 : -1;
}

int32_t MemoryBlock::tell(uint32_t *position) noexcept {
  *position = position_;
  return 0;
}

Expected<std::unique_ptr<BlockFile>> MemoryBlock::openBeside(std::string_view baseName) {
  if (!folder_) return Error{std::string(baseName) + ": " + name() + " has no folder to look in"};
  return folder_->open(std::string(baseName));
}

}  // namespace vwhost
