#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "scan.h"
#include "targets.h"
#include "text.h"
#include "writers.h"

namespace dbfview {

// ---- OutBuffer --------------------------------------------------------------

namespace {
constexpr size_t kNoMark = static_cast<size_t>(-1);
}

OutBuffer::OutBuffer(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity), mark_(kNoMark), buf_(pageBuffer(capacity)) {}

namespace {
constexpr std::align_val_t kPage{4096};
}

void OutBuffer::PageFree::operator()(char *p) const noexcept { ::operator delete[](p, kPage); }

std::unique_ptr<char[], OutBuffer::PageFree> OutBuffer::pageBuffer(size_t n) {
  return std::unique_ptr<char[], PageFree>(static_cast<char *>(::operator new[](n, kPage)));
}

OutBuffer::~OutBuffer() { flush(); }

// Writes out the first n bytes and moves the rest to the front.  Bytes
// nobody can take (the reader went away, a write failed) are dropped.
void OutBuffer::write(size_t n) {
  if (fd_ == kHold) return;
  size_t done = 0;
  while (done < n && !closed_ && error_.empty()) {
    const ssize_t w = ::write(fd_, buf_.get() + done, n - done);
    if (w >= 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) closed_ = true;
    else error_ = std::strerror(errno);
  }
  std::memmove(buf_.get(), buf_.get() + n, used_ - n);
  used_ -= n;
  if (mark_ != kNoMark) mark_ = mark_ > n ? mark_ - n : 0;  // a flush() may write a row out whole
}

void OutBuffer::flush() { write(used_); }

void OutBuffer::clear() {
  used_ = 0;
  mark_ = kNoMark;
}

OutBuffer::Bytes OutBuffer::takeHeld(Bytes next) {
  assert(fd_ == kHold);
  if (next.data == nullptr || next.capacity < capacity_) next = {pageBuffer(capacity_), 0, capacity_};
  Bytes held{std::move(buf_), used_, capacity_};
  buf_ = std::move(next.data);
  capacity_ = next.capacity;
  clear();
  return held;
}

void OutBuffer::writeThrough(std::string_view s) {
  flush();
  while (!s.empty() && !closed_ && error_.empty()) {
    const ssize_t w = ::write(fd_, s.data(), s.size());
    if (w >= 0) {
      s.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) closed_ = true;
    else error_ = std::strerror(errno);
  }
}

// Room for n more bytes: writes out what is done (all but a marked row) and
// grows the buffer only for a marked row that does not leave room.
bool OutBuffer::makeRoom(size_t n) {
  write(mark_ != kNoMark ? mark_ : used_);
  if (n <= capacity_ - used_) return true;
  if (mark_ == kNoMark && fd_ != kHold) return false;
  const size_t capacity = std::max(2 * capacity_, used_ + n);
  std::unique_ptr<char[], PageFree> bigger = pageBuffer(capacity);
  std::memcpy(bigger.get(), buf_.get(), used_);
  buf_ = std::move(bigger);
  capacity_ = capacity;
  return true;
}

void OutBuffer::putSlow(std::string_view s) {
  if (makeRoom(s.size())) {
    s.copy(buf_.get() + used_, s.size());
    used_ += s.size();
    return;
  }
  // Larger than the whole buffer: in pieces.
  while (!s.empty()) {
    if (used_ == capacity_) write(used_);
    if (closed_ || !error_.empty()) return;  // nobody reads it; the caller notices closed()
    const size_t n = std::min(s.size(), capacity_ - used_);
    s.copy(buf_.get() + used_, n);
    used_ += n;
    s.remove_prefix(n);
  }
}

void OutBuffer::moveToRowStart(size_t k) {
  assert(mark_ != kNoMark && k <= used_ - mark_);
  char *row = buf_.get() + mark_;
  const size_t moved = used_ - mark_ - k;
  char lead[32];
  if (moved > sizeof lead) {
    std::rotate(row, row + k, buf_.get() + used_);
    return;
  }
  // What moves is a cell or so: through a small buffer, faster than rotate's swaps.
  std::memcpy(lead, row + k, moved);
  std::memmove(row + moved, row, k);
  std::memcpy(row, lead, moved);
}

void OutBuffer::spaces(size_t n) {
  static constexpr char kSpaces[] = "                                                                ";
  while (n > 0) {
    const size_t k = std::min(n, sizeof kSpaces - 1);
    put(std::string_view(kSpaces, k));
    n -= k;
  }
}

// ---- Formats ----------------------------------------------------------------

void RowWriter::row(const Cells &cells) {
  for (size_t i = 0; i < cells.size(); ++i)
    cell(i, cells[i] ? std::optional<std::string_view>(*cells[i]) : std::nullopt);
  endRow();
}

void RowWriter::namesRow(const std::vector<OutColumn> &columns) {
  Cells names;
  for (const OutColumn &c : columns) names.emplace_back(c.name);
  writingNames_ = true;
  row(names);
  writingNames_ = false;
}

namespace {

// Numeric columns wider than this go the general way in a table.
constexpr size_t kNumberRoom = 256;
using vwhost::scan::kNotPlain;

std::string_view trimSpaces(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  return t;
}

// Cells are short and of every length, and a library call for each few
// bytes costs more than the bytes: these write whole 16-byte blocks, up to
// 15 bytes past n, into room the caller has reserved (kBlockSlack).
constexpr size_t kBlockSlack = 16;
static_assert(kBlockSlack <= vwhost::scan::kCopySlack);

void spacesInBlocks(char *dst, size_t n) {
  static constexpr char kSpaces16[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (size_t k = 0; k < n; k += 16) std::memcpy(dst + k, kSpaces16, 16);
}
// src too is read in whole blocks: it has 15 readable bytes past n.
void copyInBlocks(char *dst, const char *src, size_t n) {
  for (size_t k = 0; k < n; k += 16) std::memcpy(dst + k, src + k, 16);
}

class TableWriter final : public RowWriter {
 public:
  explicit TableWriter(OutBuffer &out) : out_(out) {}

  void header(const std::vector<OutColumn> &columns) override {
    columns_ = columns;
    for (OutColumn &c : columns_) c.width = std::max(c.width, vwhost::displayWidth(vwhost::terminalSafe(c.name)));
    namesRow(columns_);
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) out_.put("-+-");
      for (size_t k = 0; k < columns_[i].width; ++k) out_.put('-');
    }
    out_.put('\n');
  }

  // Printable ASCII takes one terminal column a byte, and is all this
  // copies: any other byte (a control, or a byte from 0x80 up) goes to
  // cell(), through the terminal-safe text.
  bool plainCell(size_t i, const char *text) override {
    const OutColumn &c = columns_[i];
    char *dst = out_.reserve(3 + c.width + vwhost::scan::kCopySlack);
    if (dst == nullptr) return false;
    size_t n = 0;
    if (i > 0) {
      std::memcpy(dst, " | ", 3);
      n = 3;
    }
    // Text wider than its column is cut with an ellipsis, the general way.
    if (c.numeric) {
      // Right-aligned, so spaces behind a number would push it off the
      // edge: copied aside, trimmed, and put behind the padding.
      char number[kNumberRoom + vwhost::scan::kCopySlack];
      if (c.width > kNumberRoom) return false;
      size_t length = vwhost::scan::copyPlain<vwhost::scan::kTablePlain>(number, text, c.width);
      if (length == kNotPlain) return false;
      while (length > 0 && number[length - 1] == ' ') --length;
      size_t lead = 0;
      while (lead < length && number[lead] == ' ') ++lead;
      length -= lead;
      spacesInBlocks(dst + n, c.width);
      copyInBlocks(dst + n + c.width - length, number + lead, length);
      out_.commit(n + c.width);
      return true;
    }
    const size_t length = vwhost::scan::copyPlain<vwhost::scan::kTablePlain>(dst + n, text, c.width);
    if (length == kNotPlain) return false;
    n += length;
    if (i + 1 < columns_.size()) {
      spacesInBlocks(dst + n, c.width - length);
      n += c.width - length;
    }
    out_.commit(n);
    return true;
  }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &value) override {
    const OutColumn &c = columns_[i];
    const bool last = i + 1 == columns_.size();
    if (i > 0) out_.put(" | ");
    size_t w = 0;
    std::string_view text;
    if (!value.text.empty()) {
      // Controls would move the cursor, C1 ones start terminal commands and
      // bidirectional ones reorder the cells after them: shown the way all
      // terminal text is (pictures and escapes, one column a character).
      shown_.clear();
      vwhost::appendTerminalSafe(c.numeric && !writingNames_ ? trimSpaces(value.text) : value.text, shown_);
      text = shown_;
      w = vwhost::displayWidth(text);
      if (w > c.width) {
        // Wider than its column (a code page with multi-byte characters
        // can do that): cut, and say so with an ellipsis.
        const size_t cut = vwhost::prefixForWidth(text, c.width > 0 ? c.width - 1 : 0, &w);
        shown_.resize(cut);
        shown_ += c.width > 0 ? "\xE2\x80\xA6" : "";
        text = shown_;
        w += c.width > 0 ? 1 : 0;
      }
    }
    const size_t pad = c.width - w;
    if (c.numeric) {
      out_.spaces(pad);
      out_.put(text);
    } else {
      out_.put(text);
      if (!last) out_.spaces(pad);
    }
  }

  void endRow() override { out_.put('\n'); }

 private:
  OutBuffer &out_;
  std::vector<OutColumn> columns_;
  std::string shown_;
};

}  // namespace

void CsvWriter::cell(size_t i, const vwhost::Cell &cell) {
  if (i > 0) out_.put(',');
  std::string_view t = cell.text;
  if (numeric(i)) t = trimSpaces(t);
  if (t.empty()) {
    if (loneColumn()) out_.put("\"\"");
    return;
  }
  if (vwhost::scan::findStop<vwhost::scan::kCsvQuote>(t) == t.size()) {
    out_.put(t);
    return;
  }
  out_.put('"');
  for (;;) {
    const size_t k = vwhost::scan::findStop<vwhost::scan::kQuoteMark>(t);
    out_.put(t.substr(0, k));
    if (k == t.size()) break;
    out_.put("\"\"");
    t.remove_prefix(k + 1);
  }
  out_.put('"');
}

void TsvWriter::cell(size_t i, const vwhost::Cell &cell) {
  if (i > 0) out_.put('\t');
  std::string_view t = numeric(i) ? trimSpaces(cell.text) : cell.text;
  for (;;) {
    const size_t k = vwhost::scan::findStop<vwhost::scan::kTsvEscape>(t);
    out_.put(t.substr(0, k));
    if (k == t.size()) return;
    switch (t[k]) {
      case '\t': out_.put("\\t"); break;
      case '\n': out_.put("\\n"); break;
      case '\r': out_.put("\\r"); break;
      default: out_.put("\\\\"); break;
    }
    t.remove_prefix(k + 1);
  }
}

namespace {

void jsonString(std::string &out, std::string_view s) {
  out += '"';
  for (;;) {
    const size_t k = vwhost::scan::findStop<vwhost::scan::kJsonEscape>(s);
    out.append(s.substr(0, k));
    if (k == s.size()) break;
    const auto c = static_cast<unsigned char>(s[k]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      }
    }
    s.remove_prefix(k + 1);
  }
  out += '"';
}

using vwhost::isNumberKind;

class JsonlWriter final : public RowWriter {
 public:
  explicit JsonlWriter(OutBuffer &out) : out_(out) {}
  void header(const std::vector<OutColumn> &columns) override {
    // Keys must be unique: a repeated name gets _2, _3, ...  Each is kept
    // as written before its value: {"KEY": or ,"KEY":
    std::set<std::string> seen;
    for (const OutColumn &c : columns) {
      std::string key = c.name;
      for (int n = 2; !seen.insert(key).second; ++n) key = c.name + "_" + std::to_string(n);
      std::string lead(keys_.empty() ? "{" : ",");
      jsonString(lead, key);
      lead += ':';
      keyLengths_.push_back(lead.size());
      lead.append(kBlockSlack, '\0');  // copied in whole blocks
      keys_.push_back(std::move(lead));
      kinds_.push_back(isNumberKind(c.kind) ? kNumber : c.kind == vwhost::CellKind::kLogical ? kLogical : kString);
    }
  }

  bool plainCell(size_t i, const char *text) override {
    const size_t keyLength = keyLengths_[i];
    char *dst = out_.reserve(keyLength + 2 + kPlainRoom + vwhost::scan::kCopySlack);
    if (dst == nullptr) return false;
    copyInBlocks(dst, keys_[i].data(), keyLength);
    if (kinds_[i] != kString) {
      // A number's or a logical value's text is ASCII, so the bytes are
      // the text: written bare when they are a number in normal form, or
      // true or false; anything else goes to cell(), checked.
      char *value = dst + keyLength;
      const size_t length = vwhost::scan::copyPlain<vwhost::scan::kJsonPlain>(value, text, kPlainRoom);
      if (length == kNotPlain || length == 0) return false;
      const std::string_view v(value, length);
      if (kinds_[i] == kNumber ? !vwhost::isCanonicalNumber(value, length) : v != "true" && v != "false") return false;
      out_.commit(keyLength + length);
      return true;
    }
    size_t n = keyLength;
    dst[n++] = '"';
    const size_t length = vwhost::scan::copyPlain<vwhost::scan::kJsonPlain>(dst + n, text, kPlainRoom);
    if (length == kNotPlain) return false;
    n += length;
    dst[n++] = '"';
    out_.commit(n);
    return true;
  }

  bool byteTableCell(size_t i, const char *text, const vwhost::ByteTable &table) override {
    if (kinds_[i] != kString) return false;
    const size_t keyLength = keyLengths_[i];
    char *dst = out_.reserve(keyLength + 2 + kPlainRoom * table.longest + vwhost::scan::kCopySlack);
    if (dst == nullptr) return false;
    copyInBlocks(dst, keys_[i].data(), keyLength);
    size_t n = keyLength;
    dst[n++] = '"';
    const size_t length = decodeChecked<vwhost::scan::kJsonEscape>(dst + n, text, kPlainRoom, table);
    if (length == kNotPlain) return false;
    n += length;
    dst[n++] = '"';
    out_.commit(n);
    return true;
  }

  bool byteTableText(size_t i, std::string_view stored, const vwhost::ByteTable &table) override {
    if (kinds_[i] != kString || stored.size() > kPlainRoom) return false;
    const size_t keyLength = keyLengths_[i];
    char *dst = out_.reserve(keyLength + kBlockSlack + 2 + stored.size() * table.longest + 8);
    if (dst == nullptr) return false;
    copyInBlocks(dst, keys_[i].data(), keyLength);
    size_t n = keyLength;
    dst[n++] = '"';
    bool stopped = false;
    const size_t length = vwhost::decodeInto<vwhost::scan::kJsonEscape>(dst + n, stored, table, &stopped);
    if (length == kNotPlain) return false;
    n += length;
    dst[n++] = '"';
    out_.commit(n);
    return true;
  }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &c) override {
    out_.put(std::string_view(keys_[i].data(), keyLengths_[i]));
    switch (c.kind) {
      case vwhost::CellKind::kNull: out_.put("null"); return;
      case vwhost::CellKind::kLogical: out_.put(c.logical ? "true" : "false"); return;
      case vwhost::CellKind::kInteger:
      case vwhost::CellKind::kDecimal:
      case vwhost::CellKind::kFloat: out_.put(c.text); return;  // normal form: JSON's
      case vwhost::CellKind::kText:
      case vwhost::CellKind::kDate:
      case vwhost::CellKind::kDateTime:
      case vwhost::CellKind::kBinary: break;
    }
    text_.clear();
    jsonString(text_, c.text);
    out_.put(text_);
  }

  void endRow() override { out_.put(keys_.empty() ? "{}\n" : "}\n"); }

 private:
  enum Kind : uint8_t { kString, kNumber, kLogical };
  OutBuffer &out_;
  std::vector<std::string> keys_;  // each followed by kBlockSlack NULs
  std::vector<size_t> keyLengths_;
  std::vector<uint8_t> kinds_;
  std::string text_;
};

}  // namespace

std::unique_ptr<RowWriter> makeWriter(Format format, OutBuffer &out, bool lf) {
  switch (format) {
    case Format::kTable: return std::make_unique<TableWriter>(out);
    case Format::kCsv: return std::make_unique<CsvWriter>(out, lf);
    case Format::kTsv: return std::make_unique<TsvWriter>(out);
    case Format::kJsonl: return std::make_unique<JsonlWriter>(out);
    case Format::kSql: return makeSqlWriter(out, Target{});  // a --jobs worker's: the rows alone count
    default: break;
  }
  return nullptr;
}

vwhost::Expected<std::unique_ptr<RowWriter>> makeWriter(Format format, OutBuffer &out, const Target &target) {
  switch (format) {
    case Format::kCsv:
      if (target.bom) out.put("\xEF\xBB\xBF");
      return makeWriter(format, out, target.lf);
    case Format::kSql:
    case Format::kSqlite:
    case Format::kXlsx:
      return makeTargetWriter(format, out, target);
    default: return makeWriter(format, out);
  }
}

}  // namespace dbfview
