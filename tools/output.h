// What dbfview writes: one large output buffer, and the four formats that
// fill it row by row.  Nothing holds more than the current row, so memory
// does not grow with the table.
#ifndef DBFVIEW_OUTPUT_H
#define DBFVIEW_OUTPUT_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbfview {

// Output to a file descriptor through one buffer: a write(2) only when it
// is full.  A reader that went away (EPIPE) closes it quietly; any other
// failure is kept as an error message.
class OutBuffer {
 public:
  explicit OutBuffer(int fd, size_t capacity = 256 * 1024);
  ~OutBuffer();
  OutBuffer(const OutBuffer &) = delete;
  OutBuffer &operator=(const OutBuffer &) = delete;

  void put(std::string_view s) {
    if (s.size() <= capacity_ - used_) {
      s.copy(buf_.get() + used_, s.size());
      used_ += s.size();
      return;
    }
    putSlow(s);
  }
  void put(char c) {
    if (used_ == capacity_) flush();
    buf_[used_++] = c;
  }
  void spaces(size_t n);
  void flush();
  // The reader closed the pipe: nothing more will be read.
  bool closed() const { return closed_; }
  const std::string &error() const { return error_; }

 private:
  void putSlow(std::string_view s);
  int fd_;
  size_t capacity_;
  size_t used_ = 0;
  std::unique_ptr<char[]> buf_;
  bool closed_ = false;
  std::string error_;
};

enum class Format { kTable, kCsv, kTsv, kJsonl };

struct OutColumn {
  std::string name;  // UTF-8
  size_t width = 0;  // table: terminal columns
  bool numeric = false;
};

using Cells = std::vector<std::optional<std::string>>;  // UTF-8; nullopt for an empty cell

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void header(const std::vector<OutColumn> &columns) = 0;
  // `cells` has one entry per column; an entry may be reused afterwards.
  virtual void row(const Cells &cells) = 0;
};

std::unique_ptr<RowWriter> makeWriter(Format format, OutBuffer &out);

// JSON number text for a numeric cell ("012.50" gives "12.50", "-.5"
// gives "-0.5"), or nothing when the text is not a number.
std::optional<std::string> jsonNumber(std::string_view text);

}  // namespace dbfview

#endif  // DBFVIEW_OUTPUT_H
