#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "text.h"

namespace dbfview {

// ---- OutBuffer --------------------------------------------------------------

namespace {
constexpr size_t kNoMark = static_cast<size_t>(-1);
}

OutBuffer::OutBuffer(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity), mark_(kNoMark), buf_(new char[capacity]) {}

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
  std::unique_ptr<char[]> bigger(new char[capacity]);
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

bool jsonNumber(std::string_view t, std::string &out) {
  out.clear();
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    if (t[i] == '-') out += '-';
    ++i;
  }
  const size_t intStart = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  std::string_view intPart = t.substr(intStart, i - intStart);
  std::string_view fracPart;
  bool point = false;
  if (i < t.size() && t[i] == '.') {
    point = true;
    const size_t f = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    fracPart = t.substr(f, i - f);
  }
  if (intPart.empty() && fracPart.empty()) return false;
  bool exponent = false;
  std::string_view expSign, expDigits;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) expSign = t.substr(i++, 1);
    const size_t e = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == e) return false;
    expDigits = t.substr(e, i - e);
  }
  if (i != t.size()) return false;
  while (intPart.size() > 1 && intPart.front() == '0') intPart.remove_prefix(1);
  out += intPart.empty() ? std::string_view("0") : intPart;
  if (point && !fracPart.empty()) {
    out += '.';
    out += fracPart;
  }
  if (exponent) {
    out += 'e';
    out += expSign;
    out += expDigits;
  }
  return true;
}

std::optional<std::string> jsonNumber(std::string_view text) {
  std::string out;
  if (!jsonNumber(text, out)) return std::nullopt;
  return out;
}

void RowWriter::row(const Cells &cells) {
  for (size_t i = 0; i < cells.size(); ++i)
    cell(i, cells[i] ? std::optional<std::string_view>(*cells[i]) : std::nullopt);
  endRow();
}

void RowWriter::namesRow(const std::vector<OutColumn> &columns) {
  Cells names;
  for (const OutColumn &c : columns) names.emplace_back(c.name);
  row(names);
}

namespace {

// Cells longer than this go the general way (the filter's are shorter).
constexpr size_t kPlainRoom = 4096;
constexpr size_t kNotPlain = static_cast<size_t>(-1);

// The bytes a format cannot copy as they are.  Every byte from 0x80 up is
// one: it has to be decoded.
class StopBytes {
 public:
  template <class IsStop>
  constexpr explicit StopBytes(IsStop isStop) : stop_{} {
    for (int c = 0; c < 256; ++c) stop_[c] = c >= 0x80 || isStop(static_cast<unsigned char>(c));
  }
  // Copies text up to its NUL into dst, at most `room` bytes, in the one
  // pass that also finds its length: its length when it fits and holds no
  // stop byte, else kNotPlain.  Byte by byte on purpose: the filter has
  // just stored the text in pieces, and a wider load (strlen's) stalls
  // until those stores are done.
  size_t copy(char *__restrict dst, const char *__restrict text, size_t room) const {
    unsigned char stops = 0;
    for (size_t n = 0; n < room; ++n) {
      const auto c = static_cast<unsigned char>(text[n]);
      if (c == 0) return stops == 0 ? n : kNotPlain;
      dst[n] = static_cast<char>(c);
      stops |= stop_[c];
    }
    return text[room] == '\0' && stops == 0 ? room : kNotPlain;
  }

 private:
  unsigned char stop_[256];
};

constexpr StopBytes kCsvStops([](unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
constexpr StopBytes kTsvStops([](unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\\'; });
constexpr StopBytes kJsonStops([](unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; });
constexpr StopBytes kTableStops([](unsigned char c) { return c < 0x20 || c == 0x7F; });

// Control characters in a table would move the cursor: show them as
// their Unicode pictures (U+2400 to U+241F, U+2421 for DEL).
void visibleControls(std::string_view in, std::string &out) {
  out.clear();
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    const unsigned cp = c == 0x7F ? 0x2421 : 0x2400 + c;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class TableWriter final : public RowWriter {
 public:
  explicit TableWriter(OutBuffer &out) : out_(out) {}

  void header(const std::vector<OutColumn> &columns) override {
    columns_ = columns;
    for (OutColumn &c : columns_) c.width = std::max(c.width, displayWidth(c.name));
    namesRow(columns_);
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) out_.put("-+-");
      for (size_t k = 0; k < columns_[i].width; ++k) out_.put('-');
    }
    out_.put('\n');
  }

  // Printable ASCII takes one terminal column a byte.
  bool plainCell(size_t i, const char *text) override {
    const OutColumn &c = columns_[i];
    char *dst = out_.reserve(3 + c.width);
    if (dst == nullptr) return false;
    size_t n = 0;
    if (i > 0) {
      std::memcpy(dst, " | ", 3);
      n = 3;
    }
    // Text wider than its column is cut with an ellipsis, the general way.
    const size_t length = kTableStops.copy(dst + n, text, c.width);
    if (length == kNotPlain) return false;
    const size_t pad = c.width - length;
    if (c.numeric) {
      std::memmove(dst + n + pad, dst + n, length);
      std::memset(dst + n, ' ', pad);
      n += c.width;
    } else {
      n += length;
      if (i + 1 < columns_.size()) {
        std::memset(dst + n, ' ', pad);
        n += pad;
      }
    }
    out_.commit(n);
    return true;
  }

  void cell(size_t i, std::optional<std::string_view> utf8) override {
    const OutColumn &c = columns_[i];
    const bool last = i + 1 == columns_.size();
    if (i > 0) out_.put(" | ");
    size_t w = 0;
    std::string_view text;
    if (utf8) {
      visibleControls(*utf8, shown_);
      text = shown_;
      w = displayWidth(text);
      if (w > c.width) {
        // Wider than its column (a code page with multi-byte characters
        // can do that): cut, and say so with an ellipsis.
        const size_t cut = prefixForWidth(text, c.width > 0 ? c.width - 1 : 0, &w);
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

// A cell of column i that needs no escaping, after its separator, copied
// straight into the buffer; false (nothing written) when it needs escaping.
bool plainDelimited(OutBuffer &out, char separator, const StopBytes &stops, size_t i, const char *text) {
  char *dst = out.reserve(1 + kPlainRoom);
  if (dst == nullptr) return false;
  size_t n = 0;
  if (i > 0) dst[n++] = separator;
  const size_t length = stops.copy(dst + n, text, out.room() - n);
  if (length == kNotPlain) return false;
  out.commit(n + length);
  return true;
}

// Whether a CSV field must be quoted.  One pass with no early exit.
bool needsQuotes(std::string_view t) {
  bool special = false;
  for (const char ch : t) special |= (ch == ',') | (ch == '"') | (ch == '\r') | (ch == '\n');
  return special;
}

class CsvWriter final : public RowWriter {
 public:
  explicit CsvWriter(OutBuffer &out) : out_(out) {}
  void header(const std::vector<OutColumn> &columns) override { namesRow(columns); }

  bool plainCell(size_t i, const char *text) override { return plainDelimited(out_, ',', kCsvStops, i, text); }

  void cell(size_t i, std::optional<std::string_view> t) override {
    if (i > 0) out_.put(',');
    if (!t) return;
    if (!needsQuotes(*t)) {
      out_.put(*t);
      return;
    }
    out_.put('"');
    for (char ch : *t) {
      if (ch == '"') out_.put('"');
      out_.put(ch);
    }
    out_.put('"');
  }

  void endRow() override { out_.put("\r\n"); }

 private:
  OutBuffer &out_;
};

class TsvWriter final : public RowWriter {
 public:
  explicit TsvWriter(OutBuffer &out) : out_(out) {}
  void header(const std::vector<OutColumn> &columns) override { namesRow(columns); }

  bool plainCell(size_t i, const char *text) override { return plainDelimited(out_, '\t', kTsvStops, i, text); }

  void cell(size_t i, std::optional<std::string_view> t) override {
    if (i > 0) out_.put('\t');
    if (!t) return;
    for (char ch : *t) {
      switch (ch) {
        case '\t': out_.put("\\t"); break;
        case '\n': out_.put("\\n"); break;
        case '\r': out_.put("\\r"); break;
        case '\\': out_.put("\\\\"); break;
        default: out_.put(ch);
      }
    }
  }

  void endRow() override { out_.put('\n'); }

 private:
  OutBuffer &out_;
};

void jsonString(std::string &out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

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
      keys_.push_back(std::move(lead));
      numeric_.push_back(c.numeric);
    }
  }

  bool plainCell(size_t i, const char *text) override {
    const std::string &key = keys_[i];
    char *dst = out_.reserve(key.size() + 2 + kPlainRoom);
    if (dst == nullptr) return false;
    std::memcpy(dst, key.data(), key.size());
    size_t n = key.size();
    dst[n++] = '"';
    const size_t length = kJsonStops.copy(dst + n, text, out_.room() - n - 1);
    if (length == kNotPlain) return false;
    // A number's text is ASCII, so the bytes are the text.
    if (numeric_[i] && jsonNumber(std::string_view(dst + n, length), number_)) {
      std::memcpy(dst + key.size(), number_.data(), number_.size());  // at most one byte longer (".5" gives "0.5"): the quote's room
      out_.commit(key.size() + number_.size());
      return true;
    }
    n += length;
    dst[n++] = '"';
    out_.commit(n);
    return true;
  }

  void cell(size_t i, std::optional<std::string_view> t) override {
    out_.put(keys_[i]);
    if (!t) {
      out_.put("null");
      return;
    }
    if (numeric_[i] && jsonNumber(*t, number_)) {
      out_.put(number_);
      return;
    }
    text_.clear();
    jsonString(text_, *t);
    out_.put(text_);
  }

  void endRow() override { out_.put(keys_.empty() ? "{}\n" : "}\n"); }

 private:
  OutBuffer &out_;
  std::vector<std::string> keys_;
  std::vector<bool> numeric_;
  std::string number_, text_;
};

}  // namespace

std::unique_ptr<RowWriter> makeWriter(Format format, OutBuffer &out) {
  switch (format) {
    case Format::kTable: return std::make_unique<TableWriter>(out);
    case Format::kCsv: return std::make_unique<CsvWriter>(out);
    case Format::kTsv: return std::make_unique<TsvWriter>(out);
    case Format::kJsonl: return std::make_unique<JsonlWriter>(out);
  }
  return nullptr;
}

}  // namespace dbfview
