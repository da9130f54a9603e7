#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "text.h"

namespace dbfview {

// ---- OutBuffer --------------------------------------------------------------

OutBuffer::OutBuffer(int fd, size_t capacity) : fd_(fd), capacity_(capacity), buf_(new char[capacity]) {}

OutBuffer::~OutBuffer() { flush(); }

void OutBuffer::putSlow(std::string_view s) {
  while (!s.empty()) {
    if (used_ == capacity_) flush();
    if (closed_ || !error_.empty()) {
      used_ = 0;  // nobody reads it: drop, and let the caller notice closed()
      return;
    }
    const size_t n = std::min(s.size(), capacity_ - used_);
    s.copy(buf_.get() + used_, n);
    used_ += n;
    s.remove_prefix(n);
  }
}

void OutBuffer::spaces(size_t n) {
  static constexpr char kSpaces[] = "                                                                ";
  while (n > 0) {
    const size_t k = std::min(n, sizeof kSpaces - 1);
    put(std::string_view(kSpaces, k));
    n -= k;
  }
}

void OutBuffer::flush() {
  size_t done = 0;
  while (done < used_ && !closed_ && error_.empty()) {
    const ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) closed_ = true;
    else error_ = std::strerror(errno);
  }
  used_ = 0;
}

// ---- Formats ----------------------------------------------------------------

std::optional<std::string> jsonNumber(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  std::string out;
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
  if (intPart.empty() && fracPart.empty()) return std::nullopt;
  std::string exponent;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent += 'e';
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) exponent += t[i++];
    const size_t e = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') exponent += t[i++];
    if (i == e) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  while (intPart.size() > 1 && intPart.front() == '0') intPart.remove_prefix(1);
  out += intPart.empty() ? std::string_view("0") : intPart;
  if (point && !fracPart.empty()) {
    out += '.';
    out += fracPart;
  }
  out += exponent;
  return out;
}

namespace {

// Control characters in a table would move the cursor: show them as
// their Unicode pictures (U+2400 to U+241F, U+2421 for DEL).
void visibleControls(const std::string &in, std::string &out) {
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
    Cells names;
    for (const OutColumn &c : columns_) names.emplace_back(c.name);
    row(names);
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) out_.put("-+-");
      for (size_t k = 0; k < columns_[i].width; ++k) out_.put('-');
    }
    out_.put('\n');
  }

  void row(const Cells &cells) override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const OutColumn &c = columns_[i];
      const bool last = i + 1 == columns_.size();
      if (i > 0) out_.put(" | ");
      size_t w = 0;
      std::string_view text;
      if (i < cells.size() && cells[i]) {
        visibleControls(*cells[i], shown_);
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
    out_.put('\n');
  }

 private:
  OutBuffer &out_;
  std::vector<OutColumn> columns_;
  std::string shown_;
};

// Whether a CSV field must be quoted.  One pass with no early exit, which
// the compiler vectorises; find_first_of calls memchr once per byte.
bool needsQuotes(std::string_view t) {
  bool special = false;
  for (const char ch : t) special |= (ch == ',') | (ch == '"') | (ch == '\r') | (ch == '\n');
  return special;
}

class CsvWriter final : public RowWriter {
 public:
  explicit CsvWriter(OutBuffer &out) : out_(out) {}
  void header(const std::vector<OutColumn> &columns) override {
    Cells names;
    for (const OutColumn &c : columns) names.emplace_back(c.name);
    count_ = columns.size();
    row(names);
  }
  void row(const Cells &cells) override {
    for (size_t i = 0; i < count_; ++i) {
      if (i > 0) out_.put(',');
      if (i >= cells.size() || !cells[i]) continue;
      const std::string &t = *cells[i];
      if (!needsQuotes(t)) {
        out_.put(t);
        continue;
      }
      out_.put('"');
      for (char ch : t) {
        if (ch == '"') out_.put('"');
        out_.put(ch);
      }
      out_.put('"');
    }
    out_.put("\r\n");
  }

 private:
  OutBuffer &out_;
  size_t count_ = 0;
};

class TsvWriter final : public RowWriter {
 public:
  explicit TsvWriter(OutBuffer &out) : out_(out) {}
  void header(const std::vector<OutColumn> &columns) override {
    Cells names;
    for (const OutColumn &c : columns) names.emplace_back(c.name);
    count_ = columns.size();
    row(names);
  }
  void row(const Cells &cells) override {
    for (size_t i = 0; i < count_; ++i) {
      if (i > 0) out_.put('\t');
      if (i >= cells.size() || !cells[i]) continue;
      for (char ch : *cells[i]) {
        switch (ch) {
          case '\t': out_.put("\\t"); break;
          case '\n': out_.put("\\n"); break;
          case '\r': out_.put("\\r"); break;
          case '\\': out_.put("\\\\"); break;
          default: out_.put(ch);
        }
      }
    }
    out_.put('\n');
  }

 private:
  OutBuffer &out_;
  size_t count_ = 0;
};

void jsonString(OutBuffer &out, std::string_view s) {
  out.put('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out.put(esc);
        } else {
          out.put(ch);
        }
    }
  }
  out.put('"');
}

class JsonlWriter final : public RowWriter {
 public:
  explicit JsonlWriter(OutBuffer &out) : out_(out) {}
  void header(const std::vector<OutColumn> &columns) override {
    // Keys must be unique: a repeated name gets _2, _3, ...
    std::set<std::string> seen;
    for (const OutColumn &c : columns) {
      std::string key = c.name;
      for (int n = 2; !seen.insert(key).second; ++n) key = c.name + "_" + std::to_string(n);
      keys_.push_back(key);
      numeric_.push_back(c.numeric);
    }
  }
  void row(const Cells &cells) override {
    out_.put('{');
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i > 0) out_.put(',');
      jsonString(out_, keys_[i]);
      out_.put(':');
      if (i >= cells.size() || !cells[i]) {
        out_.put("null");
        continue;
      }
      if (numeric_[i])
        if (auto number = jsonNumber(*cells[i])) {
          out_.put(*number);
          continue;
        }
      jsonString(out_, *cells[i]);
    }
    out_.put("}\n");
  }

 private:
  OutBuffer &out_;
  std::vector<std::string> keys_;
  std::vector<bool> numeric_;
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
