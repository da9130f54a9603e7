#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dbfview {

namespace {

using vwhost::Error;
using vwhost::Expected;
using vwhost::FileBlock;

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

// Copies what `in` gives until its end into a temporary file, in blocks,
// so memory does not grow with the input.
Expected<std::unique_ptr<FileBlock>> copyToTemporary(int in, const std::string &name) {
  const int tmp = temporaryFile();
  if (tmp < 0) return Error{name + ": cannot make a temporary file to hold it: " + std::strerror(errno)};
  static char buf[64 * 1024];
  unsigned long long total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(tmp);
      return Error{name + ": " + std::strerror(e)};
    }
    total += static_cast<unsigned long long>(n);
    if (total > 0xFFFFFFFFull) {
      ::close(tmp);
      return Error{name + ": larger than 4 GiB; table positions have 32 bits"};
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(tmp, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        ::close(tmp);
        return Error{name + ": cannot hold it in a temporary file: " + std::strerror(e)};
      }
      done += w;
    }
  }
  return FileBlock::adopt(tmp, name, "");
}

}  // namespace

Expected<std::unique_ptr<FileBlock>> openInput(const std::string &file) {
  if (file == "-") {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return Error{std::string("standard input: ") + std::strerror(errno)};
      return FileBlock::adopt(fd, "standard input", "");
    }
    return copyToTemporary(STDIN_FILENO, "standard input");
  }
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return Error{file + ": " + std::strerror(errno)};
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{file + ": " + std::strerror(errno)};
    auto copied = copyToTemporary(fd, file);
    ::close(fd);
    return copied;
  }
  return FileBlock::open(file);
}

}  // namespace dbfview
