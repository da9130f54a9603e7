#include "block_file.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <utility>

namespace vwhost {

namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr size_t kPageAlign = 4096;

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

// Files are opened with O_NONBLOCK so that a FIFO cannot hang the open;
// reads then block as usual.  A descriptor that keeps the flag is no
// worse: a regular file's reads do not look at it, and anything else is
// refused before it is read.
void clearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}


// Opens `entry` of the folder `dir` for reading: a regular file of that
// folder, never through a symbolic link.  O_NONBLOCK: a FIFO placed there
// must not hang the open.
// *missing is set when there is no such entry.
Expected<int> openEntry(int dir, dev_t dev, const std::string &entry, const std::string &shown, bool *missing) {
  *missing = false;
  const int fd = openat(dir, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    *missing = e == ENOENT;
    if (e == ELOOP) return Error{shown + ": a symbolic link; only the folder's own files are opened"};
    return Error{shown + ": " + errnoText(e)};
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Error{shown + ": " + errnoText(e)};
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != dev) {
    ::close(fd);
    // Say what is there: a memo file that is not used must not look like none.
    const char *what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : !S_ISREG(st.st_mode) ? "not a regular file"
                                              : "on another file system (mounted there)";
    return Error{shown + ": " + what + "; only the folder's own regular files are opened"};
  }
  clearNonBlocking(fd);
  return fd;
}

// What one pass over the folder finds, ignoring ASCII case: how many
// entries match the name looked for (the last of them in `found`) and how
// many match the file's own entry.  Both questions take the one listing.
struct CaseMatches {
  int name = 0;
  int own = 0;
  std::string found;
};

// False with errno set when the folder cannot be read.  `own` empty: not
// counted.
bool scanIgnoringCase(int dir, const std::string &name, const std::string &own, CaseMatches *m) {
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    errno = e;
    return false;
  }
  while (const dirent *e = readdir(d)) {
    if (asciiEqualNoCase(e->d_name, name)) {
      m->found = e->d_name;
      ++m->name;
    }
    if (!own.empty() && asciiEqualNoCase(e->d_name, own)) ++m->own;
  }
  closedir(d);
  return true;
}

}  // namespace

// A folder held open: companions are opened relative to it.
struct Folder {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;  // resolved, for messages
  Folder() = default;
  // The path of one of its entries, for messages and for the file's name.
  std::string pathOf(const std::string &entry) const { return (path == "/" ? "" : path) + "/" + entry; }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
};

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
  // Slot 6 of a file's table.  `self` is the file whose table the call
  // came through, or null when its open entry could not tell (kind 1 is
  // then refused; kind 9 carries its file).
  static int32_t fileOpen(FileBlock *self, VwBlockFile *out, int32_t kind, const void *what) {
    if (out == nullptr || what == nullptr) return -1;
    if (kind == VW_OPEN_BY_SPEC) return openBeside(out, what);
    if (kind != VW_OPEN_BY_NAME || self == nullptr) return -1;
    return finish(self->openByName(static_cast<const char *>(what)), out);
  }
  static int32_t fileOpenUnknown(VwBlockFile *out, int32_t kind, const void *what, int32_t) {
    return fileOpen(nullptr, out, kind, what);
  }
  static void takeOpenEntry(FileBlock *f) noexcept;
  static void giveOpenEntry(FileBlock *f) noexcept;
  static int32_t memoryOpen(VwBlockFile *out, int32_t kind, const void *what, int32_t) {
    if (out == nullptr || kind != VW_OPEN_BY_SPEC) return -1;
    return openBeside(out, what);
  }

  static constexpr VwBlockOps kFile = {&close, &read, nullptr, &seek, &tell, nullptr, &fileOpenUnknown};
  static constexpr VwBlockOps kMemory = {&close, &read, nullptr, &seek, &tell, nullptr, &memoryOpen};
};

namespace {

// Slot 6 is called without a handle, so a kind 1 request cannot say which
// file it came from.  Each FileBlock therefore takes one of these entries
// for its own table while it lives: entry I finds its file in
// openOwners[I].  A file that finds none free keeps the entry that refuses
// kind 1.
using OpenFn = int32_t (*)(VwBlockFile *, int32_t, const void *, int32_t);
constexpr size_t kOpenEntries = 256;
std::atomic<FileBlock *> openOwners[kOpenEntries];

template <size_t I>
int32_t openEntryOf(VwBlockFile *out, int32_t kind, const void *what, int32_t) {
  return BlockOps::fileOpen(openOwners[I].load(std::memory_order_acquire), out, kind, what);
}
template <size_t... I>
constexpr std::array<OpenFn, sizeof...(I)> makeOpenEntries(std::index_sequence<I...>) {
  return {&openEntryOf<I>...};
}
constexpr std::array<OpenFn, kOpenEntries> kOpenEntryTable = makeOpenEntries(std::make_index_sequence<kOpenEntries>{});

}  // namespace

void BlockOps::takeOpenEntry(FileBlock *f) noexcept {
  for (size_t i = 0; i < kOpenEntries; ++i) {
    FileBlock *none = nullptr;
    if (openOwners[i].compare_exchange_strong(none, f, std::memory_order_acq_rel)) {
      f->openEntry_ = static_cast<int>(i);
      f->handle_.ops.open = kOpenEntryTable[i];
      return;
    }
  }
}

void BlockOps::giveOpenEntry(FileBlock *f) noexcept {
  if (f->openEntry_ < 0) return;
  f->handle_.ops.open = &fileOpenUnknown;
  openOwners[static_cast<size_t>(f->openEntry_)].store(nullptr, std::memory_order_release);
  f->openEntry_ = -1;
}

BlockFile::BlockFile(const VwBlockOps &ops, std::string name) : handle_{ops, this}, name_(std::move(name)) {
  static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, ops) == 0, "the handle is the table");
}

BlockFile *BlockFile::from(VwBlockFile bf) noexcept {
  assert(bf != nullptr);
  return reinterpret_cast<Handle *>(bf)->self;
}

Expected<uint32_t> BlockFile::size() {
  uint32_t here = 0, end = 0;
  if (tell(&here) != 0) return Error{name_ + ": cannot tell the position"};
  if (seek(VW_SEEK_END, 0) != 0 || tell(&end) != 0) return Error{name_ + ": cannot find the size"};
  if (seek(VW_SEEK_SET, here) != 0) return Error{name_ + ": cannot seek back"};
  return end;
}

Expected<std::vector<uint8_t>> BlockFile::readAt(uint32_t offset, uint32_t n) {
  std::vector<uint8_t> out(n);
  auto have = readAt(offset, out.data(), n);
  if (!have) return Error{have.error()};
  out.resize(*have);
  return out;
}

Expected<uint32_t> BlockFile::readAt(uint32_t offset, uint8_t *dst, uint32_t n) {
  if (seek(VW_SEEK_SET, offset) != 0) return Error{name_ + ": cannot seek to " + std::to_string(offset)};
  uint32_t have = 0;
  while (have < n) {
    uint32_t got = 0;
    if (read(dst + have, n - have, &got) != 0) {
      // A file that shrank ends where its bytes do: those before are kept,
      // and changed() tells the rest.
      if (have > 0 && changed()) break;
      return Error{name_ + ": read failed"};
    }
    if (got == 0) break;
    have += got;
  }
  return have;
}

Expected<std::span<const uint8_t>> BlockFile::readView(uint32_t offset, uint32_t n, uint8_t *scratch) {
  auto have = readAt(offset, scratch, n);
  if (!have) return Error{have.error()};
  return std::span<const uint8_t>(scratch, *have);
}

// ---- FileBlock --------------------------------------------------------------

FileBlock::FileBlock(int fd, uint32_t size, std::string name, std::shared_ptr<const Folder> folder,
                     std::string entry)
    : BlockFile(BlockOps::kFile, std::move(name)), fd_(fd), size_(size), end_(size), folder_(std::move(folder)),
      entry_(std::move(entry)), systemRead_(&::pread) {
  // Left uninitialised: a buffer that no read fills takes no memory.
  for (Buffer &b : buffers_) {
    b.bytes.reset(static_cast<uint8_t *>(::operator new[](kBufferSize, std::align_val_t{kPageAlign})));
  }
  if (folder_) BlockOps::takeOpenEntry(this);
}

void FileBlock::PageFree::operator()(uint8_t *p) const noexcept {
  ::operator delete[](p, std::align_val_t{kPageAlign});
}

FileBlock::~FileBlock() {
  BlockOps::giveOpenEntry(this);
  ::close(fd_);
}

namespace {

// A FileBlock over an open descriptor: a regular file below 4 GiB.
Expected<std::unique_ptr<FileBlock>> checkedFile(int fd, const std::string &name,
                                                 const std::function<FileBlock *(uint32_t)> &make) {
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
    return Error{name + ": 4 GiB or more; positions in a table or memo file have 32 bits"};
  }
  return std::unique_ptr<FileBlock>(make(static_cast<uint32_t>(st.st_size)));
}

}  // namespace

Expected<std::unique_ptr<FileBlock>> FileBlock::adopt(int fd, std::string name) {
  return checkedFile(fd, name, [&](uint32_t size) { return new FileBlock(fd, size, name, nullptr, {}); });
}

// What a stream holds: its first bytes for good, then a window that
// follows the front.  The window slides by half its size, so a read may
// always go back at least half a window behind the front.
struct FileBlock::Stream {
  std::vector<uint8_t> head;
  std::unique_ptr<uint8_t[]> window{new uint8_t[kStreamWindow]};
  uint32_t start = 0, count = 0;  // the window holds the bytes [start, start + count)
  uint64_t generation = 0;        // counts the slides: held() bytes are valid while it stands
  bool ended = false;             // the stream ended (at start + count)
  uint32_t cut = 0;               // bytes of a record it ended inside
  int error = 0;                  // errno of a failed read, or 0
  uint32_t passedAt = UINT32_MAX; // a byte asked for after the window had left it
  std::chrono::steady_clock::time_point deadline{};  // for setPatience(); none when zero
  bool patient = false;
};

std::unique_ptr<FileBlock> FileBlock::adoptStream(int fd, std::string name, std::vector<uint8_t> head, uint32_t size) {
  auto stream = std::make_unique<Stream>();
  if (head.size() > size) head.resize(size);
  stream->start = static_cast<uint32_t>(head.size());
  stream->head = std::move(head);
  std::unique_ptr<FileBlock> f(new FileBlock(fd, size, std::move(name), nullptr, {}));
  f->stream_ = std::move(stream);
  return f;
}

bool FileBlock::streamEnded() const noexcept { return stream_ && stream_->ended; }
uint32_t FileBlock::streamCut() const noexcept { return stream_ ? stream_->cut : 0; }

void FileBlock::setPatience(unsigned ms) noexcept {
  if (!stream_) return;
  stream_->patient = ms != 0;
  stream_->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int32_t FileBlock::streamRead(uint8_t *dst, uint32_t size, uint32_t *count) noexcept {
  Stream &s = *stream_;
  if (position_ >= end_ || size == 0) return 0;
  const uint32_t want = std::min(size, end_ - position_);
  if (position_ < s.head.size()) {
    const uint32_t n = std::min<uint32_t>(want, static_cast<uint32_t>(s.head.size()) - position_);
    std::memcpy(dst, s.head.data() + position_, n);
    position_ += n;
    *count = n;
    return 0;
  }
  if (position_ < s.start) {
    // Gone: the window has moved past it.
    if (s.passedAt == UINT32_MAX) s.passedAt = position_;
    changed_ = true;
    return -1;
  }
  // Only whole records are served while the stream goes on: where it ends
  // inside one, that record is not there at all (as a file that shrank).
  auto servable = [&]() -> uint32_t {
    const uint32_t front = s.start + s.count;
    if (recordLength_ == 0 || front == end_ || front <= firstRecord_) return front;
    return front - (front - firstRecord_) % recordLength_;
  };
  while (position_ >= servable()) {
    if (s.count == kStreamWindow) {
      // Full: keep the half nearer the front.
      constexpr uint32_t kKeep = kStreamWindow / 2;
      std::memmove(s.window.get(), s.window.get() + (s.count - kKeep), kKeep);
      s.start += s.count - kKeep;
      s.count = kKeep;
      ++s.generation;
      continue;
    }
    if (s.patient) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return 0;  // nothing more at hand for now
    }
    // Never past the size the header promises.
    const uint32_t room = std::min(kStreamWindow - s.count, end_ - (s.start + s.count));
    ++systemReads_;
    const ssize_t got = ::read(fd_, s.window.get() + s.count, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The run must say so: what came after cannot be had again.
      s.error = errno;
      changed_ = true;
      return -1;
    }
    if (got == 0) {
      // Where the stream ends, the file ends, after its last whole record.
      s.ended = true;
      const uint32_t front = s.start + s.count;
      s.cut = recordLength_ != 0 && front > firstRecord_ ? (front - firstRecord_) % recordLength_ : 0;
      end_ = front - s.cut;
      if (position_ >= end_) return 0;
      break;
    }
    s.count += static_cast<uint32_t>(got);
  }
  const uint32_t n = std::min(std::min(want, end_ - position_), servable() - position_);
  std::memcpy(dst, s.window.get() + (position_ - s.start), n);
  position_ += n;
  *count = n;
  return 0;
}

Expected<std::unique_ptr<FileBlock>> FileBlock::open(const std::string &path) {
  // The folder first, held open, and the file opened relative to it: the
  // file and the folder its companions come from are one folder.
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
  auto folder = std::make_shared<Folder>();
  folder->fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder->fd < 0 && errno == EACCES) folder->fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder->fd < 0) return Error{path + ": " + errnoText(errno)};
  struct stat st;
  if (fstat(folder->fd, &st) != 0) return Error{path + ": " + errnoText(errno)};
  folder->dev = st.st_dev;
  folder->ino = st.st_ino;
  char resolved[PATH_MAX];
  folder->path = realpath(dir.c_str(), resolved) != nullptr ? resolved : dir;

  // The table itself is the file the user named: through a link if it is one.
  // O_NONBLOCK: a FIFO given by mistake must not hang the open.
  const int fd = entry.empty() ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                               : openat(folder->fd, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error{path + ": " + errnoText(errno)};
  clearNonBlocking(fd);
  return checkedFile(fd, path, [&](uint32_t size) { return new FileBlock(fd, size, path, folder, entry); });
}

Expected<std::unique_ptr<FileBlock>> FileBlock::duplicate() const {
  if (stream_) return Error{name() + ": a stream is read once, forward: it cannot be read twice at once"};
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error{name() + ": " + errnoText(errno)};
  auto copy = checkedFile(fd, name(), [&](uint32_t) { return new FileBlock(fd, size_, name(), folder_, entry_); });
  if (copy) (*copy)->endAtWholeRecords(firstRecord_, recordLength_);
  return copy;
}

void FileBlock::endAtWholeRecords(uint32_t first, uint32_t length) noexcept {
  firstRecord_ = first;
  recordLength_ = length;
  if (end_ < size_ && !stream_) noteEnd(end_);  // a stream's end cuts no record away
}

void FileBlock::noteEnd(uint32_t end) noexcept {
  if (recordLength_ != 0 && end > firstRecord_)
    end = firstRecord_ + (end - firstRecord_) / recordLength_ * recordLength_;
  if (end < end_) end_ = end;
  // The buffers never serve a byte past the end.
  for (Buffer &b : buffers_) {
    if (b.start >= end_) b.count = 0;
    else if (b.count > end_ - b.start) b.count = end_ - b.start;
  }
}

std::string FileBlock::changeMessage() const {
  if (stream_) {
    if (stream_->passedAt != UINT32_MAX)
      return name() + ": byte " + std::to_string(stream_->passedAt) +
             " was asked for again after it had passed; a stream is read once, forward, and only its last " +
             std::to_string(kStreamWindow / 2 / 1024 / 1024) + " MiB are held";
    if (stream_->error != 0) return name() + ": " + errnoText(stream_->error);
    return {};
  }
  if (end_ == size_) return {};
  return name() + ": the file changed while it was read: it had " + std::to_string(size_) +
         " bytes when opened and ended at " + std::to_string(end_) + (recordLength_ != 0 ? " (the last whole record)" : "");
}

int64_t FileBlock::readFile(uint8_t *dst, uint32_t n, uint32_t offset) noexcept {
  uint32_t have = 0;
  while (have < n) {
    ++systemReads_;
    const ssize_t got = systemRead_(fd_, dst + have, n - have, static_cast<off_t>(offset) + have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    have += static_cast<uint32_t>(got);
  }
  if (have < n) noteEnd(offset + have);  // asked only for bytes below the size: the file shrank
  return have;
}

int32_t FileBlock::read(void *dst, uint32_t size, uint32_t *count) noexcept {
  assert(count != nullptr && (dst != nullptr || size == 0));
  *count = 0;
  if (stream_) return streamRead(static_cast<uint8_t *>(dst), size, count);
  if (position_ >= size_ || size == 0) return 0;
  const uint32_t want = size_ - position_ < size ? size_ - position_ : size;
  auto *p = static_cast<uint8_t *>(dst);
  uint32_t have = 0;
  while (have < want) {
    const uint32_t at = position_ + have;
    if (at >= end_) break;
    if (!buffers_[recent_].holds(at) && buffers_[1 - recent_].holds(at)) recent_ = 1 - recent_;
    if (const Buffer &b = buffers_[recent_]; b.holds(at)) {
      const uint32_t inBuffer = b.count - (at - b.start);
      const uint32_t n = want - have < inBuffer ? want - have : inBuffer;
      std::memcpy(p + have, b.bytes.get() + (at - b.start), n);
      have += n;
      continue;
    }
    const uint32_t rest = want - have;
    const uint32_t limit = end_ - at;
    if (rest >= kBufferSize) {
      // Large reads need no copy through the buffer.
      const int64_t got = readFile(p + have, rest < limit ? rest : limit, at);
      if (got < 0) return -1;
      have += static_cast<uint32_t>(got);
      if (got == 0) break;
      continue;
    }
    // Neither holds it: the other one, used less recently, is refilled.
    recent_ = 1 - recent_;
    Buffer &b = buffers_[recent_];
    b.start = at;
    b.count = 0;
    ++b.generation;
    const int64_t got = readFile(b.bytes.get(), kBufferSize < limit ? kBufferSize : limit, at);
    if (got < 0) return -1;
    b.count = static_cast<uint32_t>(got);
    if (end_ < b.start + b.count) b.count = end_ > b.start ? end_ - b.start : 0;
    if (b.count == 0) break;
  }
  if (have == 0 && position_ >= end_) {
    // A byte below the size the file had is not there any more.
    changed_ = true;
    return -1;
  }
  position_ += have;
  *count = have;
  return 0;
}

int32_t FileBlock::seek(int32_t origin, uint32_t offset) noexcept {
  return seekTarget(origin, offset, position_, size_, &position_) ? 0 : -1;
}

int32_t FileBlock::tell(uint32_t *position) noexcept {
  assert(position != nullptr);
  *position = position_;
  return 0;
}

std::string FileBlock::baseNameProblem(std::string_view base) {
  if (base.empty()) return "empty name";
  if (base == "." || base == "..") return "\"" + std::string(base) + "\" is not a file name";
  for (char c : base) {
    // Names are bytes: any but the separator (a control character is only
    // escaped where a name is shown).
    if (c == '/') return "a base name has no separators";
  }
  return {};
}

Expected<std::unique_ptr<BlockFile>> FileBlock::openBeside(std::string_view baseName) {
  bool missing = false;
  return openBeside(baseName, &missing);
}

Expected<std::unique_ptr<BlockFile>> FileBlock::openBeside(std::string_view baseName, bool *missingOut) {
  bool ignored = false;
  bool &missingResult = missingOut != nullptr ? *missingOut : ignored;
  missingResult = false;
  const std::string base(baseName);
  if (std::string problem = baseNameProblem(base); !problem.empty()) return Error{base + ": " + problem};
  if (!folder_) return Error{base + ": " + name() + " has no folder to look in"};
  const std::string shown = folder_->pathOf(base);
  std::string entry = base;
  bool missing = false;
  auto fd = openEntry(folder_->fd, folder_->dev, entry, shown, &missing);
  if (!fd && missing) {
    // No exact entry: take the one entry that matches ignoring case, but
    // not when this file has a twin there in another case (report.dbf
    // beside REPORT.DBF): REPORT.DBT is then the twin's, not ours.
    CaseMatches m;
    if (!scanIgnoringCase(folder_->fd, base, entry_, &m)) {
      const int e = errno;
      return Error{shown + ": " + errnoText(e)};
    }
    missingResult = m.name == 0;
    if (m.name == 0) return Error{shown + ": no such file"};
    if (m.own > 1)
      return Error{shown + ": no file of that exact name; one in another case is there, but " + name() +
                   " has a namesake in another case, whose it would be, so it is not used"};
    if (m.name > 1)
      return Error{shown + ": no file of that exact name, and " + std::to_string(m.name) +
                   " match it ignoring case; which one is meant is not clear, so none is used"};
    entry = m.found;
    fd = openEntry(folder_->fd, folder_->dev, entry, folder_->pathOf(entry), &missing);
  }
  if (!fd) return Error{fd.error()};
  const std::string path = folder_->pathOf(entry);
  auto opened = checkedFile(*fd, path, [&](uint32_t size) { return new FileBlock(*fd, size, path, folder_, entry); });
  if (!opened) return Error{opened.error()};
  return std::unique_ptr<BlockFile>(opened->release());
}

Expected<std::unique_ptr<BlockFile>> FileBlock::openCompanion(std::string_view extension, bool *missing) {
  if (missing != nullptr) *missing = true;
  if (!folder_ || entry_.empty()) return Error{name() + " has no folder to look in"};
  std::string base = entry_;
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot != 0) base.resize(dot);
  return openBeside(base + std::string(extension), missing);
}

Expected<std::unique_ptr<BlockFile>> FileBlock::openByName(const char *name) {
  if (!folder_) return Error{std::string(name) + ": " + this->name() + " has no folder to look in"};
  const std::string_view n(name);
  const size_t slash = n.find_last_of('/');
  if (slash == std::string_view::npos) return openBeside(n);
  if (n[0] != '/') return Error{std::string(n) + ": a relative name with a folder"};
  // An absolute name: its folder must be this file's folder, the same
  // directory (device and inode), not merely the same path.
  const std::string dir = slash == 0 ? "/" : std::string(n.substr(0, slash));
  const int d = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return Error{std::string(n) + ": " + errnoText(errno)};
  struct stat st;
  const bool same = fstat(d, &st) == 0 && st.st_dev == folder_->dev && st.st_ino == folder_->ino;
  ::close(d);
  if (!same) return Error{std::string(n) + ": not in the folder of " + this->name()};
  return openBeside(n.substr(slash + 1));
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

Expected<std::span<const uint8_t>> FileBlock::readView(uint32_t offset, uint32_t n, uint8_t *scratch) {
  if (!stream_ && n > 1 && n <= kBufferSize) {
    uint8_t first = 0;
    auto have = readAt(offset, &first, 1);
    if (!have) return Error{have.error()};
    // held() reaches no further than where reads end: bytes it gives are there.
    const Held h = held(offset);
    if (*have == 1 && h.bytes != nullptr && uint64_t{offset} - h.start + n <= h.count) {
      position_ = offset + n;
      return std::span<const uint8_t>(h.bytes + (offset - h.start), n);
    }
  }
  return BlockFile::readView(offset, n, scratch);
}

BlockFile::Held FileBlock::held(uint32_t at) const noexcept {
  if (stream_) {
    static constexpr uint64_t kNever = 0;
    const Stream &s = *stream_;
    if (at < s.head.size()) return {s.head.data(), 0, static_cast<uint32_t>(s.head.size()), &kNever};
    if (at >= s.start && at - s.start < s.count) return {s.window.get(), s.start, s.count, &s.generation};
    return {};
  }
  // Not past where reads end: bytes a shrunk file no longer has stay unread.
  for (const Buffer &b : buffers_)
    if (b.holds(at) && at < end_)
      return {b.bytes.get(), b.start, std::min(b.count, end_ - b.start), &b.generation};
  return {};
}

BlockFile::Held MemoryBlock::held(uint32_t at) const noexcept {
  static constexpr uint64_t kNever = 0;
  const auto size = static_cast<uint32_t>(bytes_->size() > kMaxFileSize ? kMaxFileSize : bytes_->size());
  if (at >= size) return {};
  return {bytes_->data(), 0, size, &kNever};
}

int32_t MemoryBlock::read(void *dst, uint32_t size, uint32_t *count) noexcept {
  assert(count != nullptr && (dst != nullptr || size == 0));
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
  assert(position != nullptr);
  *position = position_;
  return 0;
}

Expected<std::unique_ptr<BlockFile>> MemoryBlock::openBeside(std::string_view baseName) {
  if (!folder_) return Error{std::string(baseName) + ": " + name() + " has no folder to look in"};
  return folder_->open(std::string(baseName));
}

}  // namespace vwhost
