#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbfformat.h"
#include "identify.h"

namespace dbfview {

namespace {

using vwhost::Error;
using vwhost::Expected;
using vwhost::FileBlock;

using dbf::kHeaderSize;
constexpr uint64_t kPositions = 0x100000000ull;  // a table has 32-bit positions

// An unnamed file in $TMPDIR (or /tmp), gone when closed.
int temporaryFile() {
  const char *env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/dbfview-XXXXXX";
  const int named = mkstemp(name.data());
  if (named >= 0) unlink(name.c_str());
  return named;
}

// Copies a stream into a temporary file, in blocks, never more than asked.
class StreamCopy {
 public:
  StreamCopy(int in, int out, std::string name) : in_(in), out_(out), name_(std::move(name)), buf_(64 * 1024) {}

  // Copies until `total` bytes are held or the stream ends.
  vwhost::Status upTo(uint64_t total) {
    while (!ended_ && copied_ < total) {
      const uint64_t want = std::min<uint64_t>(buf_.size(), total - copied_);
      const ssize_t n = ::read(in_, buf_.data(), static_cast<size_t>(want));
      if (n == 0) ended_ = true;
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error{name_ + ": " + std::strerror(errno)};
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out_, buf_.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Error{name_ + ": cannot hold it in a temporary file: " + std::strerror(errno)};
        done += w;
      }
      copied_ += static_cast<uint64_t>(n);
    }
    return {};
  }
  // Bytes taken from the stream already, its first ones.
  vwhost::Status put(const std::vector<uint8_t> &bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(out_, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error{name_ + ": cannot hold it in a temporary file: " + std::strerror(errno)};
      done += static_cast<size_t>(w);
    }
    copied_ += bytes.size();
    return {};
  }
  // The first n bytes copied (n no more than copied()).
  std::vector<uint8_t> head(uint32_t n) const {
    std::vector<uint8_t> b(n);
    const ssize_t got = pread(out_, b.data(), n, 0);
    b.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return b;
  }
  uint64_t copied() const { return copied_; }
  bool ended() const { return ended_; }

 private:
  int in_, out_;
  std::string name_;
  std::vector<uint8_t> buf_;
  uint64_t copied_ = 0;
  bool ended_ = false;
};

// The bytes a stream may bring: what its header promises, read step by
// step so that a stream that is not a table (/dev/zero, random bytes) is
// given up after its first bytes.  The identification that follows says
// what is wrong with it.
vwhost::Status copyTable(StreamCopy &copy, bool force) {
  if (vwhost::Status st = copy.upTo(kHeaderSize); !st) return st;
  if (copy.ended()) return {};
  const std::vector<uint8_t> h = copy.head(kHeaderSize);
  if (h.size() < kHeaderSize) return {};
  const uint32_t headerLength = dbf::le16(&h[dbf::kHeaderLengthAt]);
  const uint32_t recordLength = dbf::le16(&h[dbf::kRecordLengthAt]);
  const uint32_t count = dbf::le32(&h[dbf::kRecordCountAt]);
  if (!force && vwhost::typeIdForVersion(h[0]) == 0) return {};
  if (headerLength <= kHeaderSize) return {};
  if (vwhost::Status st = copy.upTo(headerLength); !st) return st;
  if (copy.ended()) return {};
  if (!force) {
    vwhost::MemoryBlock header(copy.head(headerLength));
    auto id = vwhost::identify(header);
    if (!id || !id->ok()) return {};
  }
  // The records the header counts, and the end-of-file byte after them.
  const uint64_t promised = uint64_t{headerLength} + uint64_t{count} * recordLength + 1;
  if (vwhost::Status st = copy.upTo(std::min(promised, kPositions)); !st) return st;
  return {};
}

// Reads exactly n bytes (fewer only where the stream ends) onto the end of `to`.
vwhost::Status readFully(int in, std::vector<uint8_t> &to, size_t n, const std::string &name) {
  const size_t goal = to.size() + n;
  while (to.size() < goal) {
    const size_t at = to.size();
    to.resize(goal);
    const ssize_t got = ::read(in, to.data() + at, goal - at);
    to.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got == 0) break;
    if (got < 0 && errno != EINTR) return Error{name + ": " + std::strerror(errno)};
  }
  return {};
}

// A stream whose header is a table's, read forward as it arrives: its
// header is kept, of its records only a window (FileBlock::adoptStream).
// Anything else is held in a temporary file as far as copyTable() takes
// it, and the identification that follows says what is wrong.
Expected<std::unique_ptr<FileBlock>> copyToTemporary(int in, const std::string &name, bool force,
                                                     const std::vector<uint8_t> &taken = {});

Expected<std::unique_ptr<FileBlock>> openStream(int in, const std::string &name, bool force) {
  std::vector<uint8_t> head;
  if (vwhost::Status st = readFully(in, head, kHeaderSize, name); !st) return Error{st.error()};
  bool table = head.size() == kHeaderSize && vwhost::typeIdForVersion(head[0]) != 0;
  const uint32_t headerLength = table ? dbf::le16(&head[dbf::kHeaderLengthAt]) : 0;
  if (headerLength <= kHeaderSize) table = false;
  if (table)
    if (vwhost::Status st = readFully(in, head, headerLength - kHeaderSize, name); !st) return Error{st.error()};
  if (table) {
    vwhost::MemoryBlock header(head);
    auto id = vwhost::identify(header);
    table = id && id->ok();
  }
  const int fd = fcntl(in, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error{name + ": " + std::strerror(errno)};
  if (table) {
    const uint32_t recordLength = dbf::le16(&head[dbf::kRecordLengthAt]);
    const uint32_t count = dbf::le32(&head[dbf::kRecordCountAt]);
    // The records the header counts and the end-of-file byte after them,
    // as far as 32-bit positions reach.
    const uint64_t promised = uint64_t{headerLength} + uint64_t{count} * recordLength + 1;
    return FileBlock::adoptStream(fd, name, std::move(head), static_cast<uint32_t>(std::min(promised, kPositions - 1)));
  }
  // Not a table: what was read so far goes first into the copy.
  ::close(fd);
  return copyToTemporary(in, name, force, head);
}

// `taken`: bytes already read from the stream, its first ones.
Expected<std::unique_ptr<FileBlock>> copyToTemporary(int in, const std::string &name, bool force,
                                                     const std::vector<uint8_t> &taken) {
  const int tmp = temporaryFile();
  if (tmp < 0) return Error{name + ": cannot make a temporary file to hold it: " + std::strerror(errno)};
  StreamCopy copy(in, tmp, name);
  vwhost::Status st = copy.put(taken);
  if (st) st = copyTable(copy, force);
  if (st && copy.copied() >= kPositions) st = Error{name + ": larger than 4 GiB; table positions have 32 bits"};
  if (!st) {
    ::close(tmp);
    return Error{st.error()};
  }
  return FileBlock::adopt(tmp, name);
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

bool standardInputClosed = false;  // found so by checkStandardDescriptors()

}  // namespace

vwhost::Status checkStandardDescriptors() {
  bool closed[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    if (isOpen(fd)) continue;
    closed[fd] = true;
    // Lower numbers are open by now: this one takes `fd`.
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd) {
      if (held >= 0) ::close(held);
      return Error{"descriptor " + std::to_string(fd) + " is closed and cannot be held"};
    }
  }
  standardInputClosed = closed[0];
  if (closed[1]) return Error{"standard output is closed: there is nowhere to write"};
  const int mode = fcntl(STDOUT_FILENO, F_GETFL);
  if (mode != -1 && (mode & O_ACCMODE) == O_RDONLY) return Error{"standard output is not open for writing"};
  return {};
}

Expected<std::unique_ptr<FileBlock>> openInput(const std::string &file, bool force, bool whole) {
  if (file == "-") {
    if (standardInputClosed) return Error{"standard input is closed"};
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return Error{std::string("standard input: ") + std::strerror(errno)};
      return FileBlock::adopt(fd, "standard input");
    }
    return whole ? copyToTemporary(STDIN_FILENO, "standard input", force) : openStream(STDIN_FILENO, "standard input", force);
  }
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Error{file + ": " + std::strerror(errno)};
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error{file + ": " + std::strerror(errno)};
    auto copied = whole ? copyToTemporary(fd, file, force) : openStream(fd, file, force);
    ::close(fd);
    return copied;
  }
  return FileBlock::open(file);
}

std::string streamNote(const FileBlock &file, const std::string &name, uint32_t recordCount, uint32_t headerLength,
                       uint32_t recordLength) {
  if (!file.streamEnded() || recordLength == 0) return {};
  const uint64_t promised = uint64_t{headerLength} + uint64_t{recordCount} * recordLength;
  const uint32_t end = file.endFound();
  if (uint64_t{end} >= promised || end < headerLength) return {};
  const uint64_t whole = (end - headerLength) / recordLength;
  std::string said = name + " ended after " + std::to_string(whole) + (whole == 1 ? " whole record" : " whole records") +
                     " of the " + std::to_string(recordCount) + " its header counts";
  if (const uint32_t cut = file.streamCut(); cut != 0)
    said += "; record " + std::to_string(whole + 1) + ", cut short (" + std::to_string(cut) + " of its " +
            std::to_string(recordLength) + " bytes came), is not shown";
  return said;
}

}  // namespace dbfview
