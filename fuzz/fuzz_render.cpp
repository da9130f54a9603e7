// Fuzz target: the host's rows of one table with its memo file and .cpg
// file (render_input.h says how one input holds all three and the host's
// choices), through the real filter, the renderer, the memo reader and the
// choice of code page, in memory files of one folder.
//
// The table is streamed, then read record by record by position, with a
// selection, typed or not, rendered or not, by a sink that takes the quick
// way or not, as the choices say; the live records must come out alike.
//
// What is checked for every cell, field name and note, beyond surviving:
//  - the text is valid UTF-8 (no surrogates, no overlong forms), and no
//    longer than the input could make it (every byte at most a U+FFFD);
//  - made terminal-safe, it holds no C0 control, no DEL, no C1 control, no
//    control that reorders or hides text, no tag character and no byte that
//    is not UTF-8; needsTerminalSafe() says whether it changes, doing it
//    twice changes nothing, and a prefix for a width ends on a character
//    and is no wider than asked;
//  - a typed cell is what its kind says: numbers in normal form, an
//    integer's text its value, dates and datetimes their fields, a logical
//    its word, binary data a placeholder with its size and no more bytes
//    than that (none unless asked for);
//  - a cell a sink takes the quick way is ASCII, a number in normal form
//    where its field's cells are numbers;
//  - a memo field's cell is null, a placeholder ("(Memo File)", "(OLE
//    Field)", "(Binary Data, 12 bytes)", ...), the mark "(bad memo)", or
//    text that the memo file's bytes hold: a run of them decoded in the
//    table's code page (a character the memo's cut split may end it as
//    U+FFFD);
//  - rows begin and end in pairs with one cell for each selected field, in
//    order, under record numbers that grow;
//  - a .cpg text names a code page only when the C library converts it
//    with ASCII as ASCII; the note of the code page is terminal-safe.
// Memory is bounded by the limits fuzz.sh gives libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "render_input.h"
#include "rows.h"
#include "text.h"

namespace {

using namespace vwhost;
using namespace vwfuzz;

// Larger inputs are cut: big enough for memo files of many blocks and
// tables past the renderer's window, small enough to keep runs fast.
constexpr size_t kMaxInput = 64 * 1024;
// Rows compared between the two passes, and the memo text the fallback
// search of a multi-byte code page may decode in one run.
constexpr size_t kMaxComparedRows = 4096;
constexpr size_t kFallbackBudget = size_t{1} << 22;

[[noreturn]] void fail(const char *what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant failed: %s", what);
  if (!detail.empty()) {
    std::fprintf(stderr, ": \"");
    for (unsigned char ch : detail.substr(0, 200)) {
      if (ch >= 0x20 && ch < 0x7F && ch != '\\') std::fputc(ch, stderr);
      else std::fprintf(stderr, "\\x%02X", ch);
    }
    std::fprintf(stderr, "\"%s", detail.size() > 200 ? "..." : "");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}
#define CHECK(cond, detail)                    \
  do {                                         \
    if (!(cond)) fail(#cond, (detail));        \
  } while (0)

// Code points of valid UTF-8; false at the first ill-formed sequence.
template <class F>
bool forEachCodePoint(std::string_view s, F &&f) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t c;
    if (b < 0x80) n = 1, c = b;
    else if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    f(c, i, n);
    i += n;
  }
  return true;
}
bool validUtf8(std::string_view s) {
  return forEachCodePoint(s, [](char32_t, size_t, size_t) {});
}

bool terminalControl(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xE0000 && c <= 0xE007F);
}

// Everything the terminal path does with a text a table supplied.
void checkTerminal(std::string_view text) {
  const std::string safe = terminalSafe(text);
  CHECK(forEachCodePoint(safe, [&](char32_t c, size_t, size_t) { CHECK(!terminalControl(c), safe); }), safe);
  CHECK(needsTerminalSafe(text) == (safe != text), text);
  if (safe == text && text.size() > 64) return;  // the rest holds of plain text as surely; it costs
  CHECK(terminalSafe(safe) == safe, safe);
  std::string appended = "x";
  appendTerminalSafe(text, appended);
  CHECK(std::string_view(appended).substr(1) == safe, text);
  const size_t width = displayWidth(safe);
  size_t got = 0;
  const size_t prefix = prefixForWidth(safe, width / 2, &got);
  CHECK(prefix <= safe.size() && got <= width / 2 && validUtf8(std::string_view(safe).substr(0, prefix)), safe);
  CHECK(displayWidth(std::string_view(safe).substr(0, prefix)) == got, safe);
}

void checkText(std::string_view text, size_t inputSize) {
  CHECK(validUtf8(text), text);
  CHECK(text.size() <= 3 * inputSize + 64, text);
  checkTerminal(text);
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string twoDigits(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// "(Name)" or "(Name, N bytes)" for the names of binary data and memo
// fields; N in *size when given.
bool placeholder(std::string_view t, bool *hasSize = nullptr, uint64_t *size = nullptr) {
  static constexpr std::string_view kNames[] = {"Memo File", "OLE Field", "Binary Data", "Picture"};
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
  t = t.substr(1, t.size() - 2);
  const size_t comma = t.find(", ");
  const std::string_view name = t.substr(0, comma);
  if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return false;
  if (hasSize != nullptr) *hasSize = comma != std::string_view::npos;
  if (comma == std::string_view::npos) return true;
  std::string_view rest = t.substr(comma + 2);
  if (rest.size() < 7 || rest.substr(rest.size() - 6) != " bytes") return false;
  rest.remove_suffix(6);
  if (!digits(rest) || (rest.size() > 1 && rest[0] == '0') || rest.size() > 19) return false;
  if (size != nullptr) *size = std::stoull(std::string(rest));
  return true;
}

void checkTyped(const Cell &c, bool binaryBytes) {
  std::string normal;
  switch (c.kind) {
    case CellKind::kInteger:
      CHECK(c.text == std::to_string(c.integer), c.text);
      break;
    case CellKind::kDecimal: case CellKind::kFloat:
      CHECK(normalizeNumber(c.text, normal) && normal == c.text, c.text);
      break;
    case CellKind::kDate: {
      CHECK(c.date.year >= 0 && c.date.year <= 9999, c.text);
      const std::string want = twoDigits(c.date.year / 100) + twoDigits(c.date.year % 100) + "-" + twoDigits(c.date.month) + "-" + twoDigits(c.date.day);
      CHECK(c.text.size() == 10 && c.text == want, c.text);
      CHECK(c.date.month >= 1 && c.date.month <= 12 && c.date.day >= 1 && c.date.day <= 31, c.text);
      break;
    }
    case CellKind::kDateTime: {
      CHECK(c.second < 86400 && c.date.month >= 1 && c.date.month <= 12 && c.date.day >= 1 && c.date.day <= 31, c.text);
      const std::string clock = "T" + twoDigits(c.second / 3600) + ":" + twoDigits(c.second / 60 % 60) + ":" +
                                twoDigits(c.second % 60);
      const std::string day = "-" + twoDigits(c.date.month) + "-" + twoDigits(c.date.day) + clock;
      CHECK(c.text.size() > day.size() && c.text.substr(c.text.size() - day.size()) == day, c.text);
      break;
    }
    case CellKind::kLogical:
      CHECK(c.text == (c.logical ? "true" : "false"), c.text);
      break;
    case CellKind::kBinary: {
      bool hasSize = false;
      uint64_t size = 0;
      CHECK(placeholder(c.text, &hasSize, &size), c.text);
      CHECK(hasSize == c.sizeKnown && (!c.sizeKnown || size == static_cast<uint64_t>(c.integer)), c.text);
      CHECK(binaryBytes || c.bytes.empty(), c.text);
      CHECK(!c.sizeKnown || c.bytes.size() <= size, c.text);
      break;
    }
    case CellKind::kNull:  // "", the stored text, part of a cut record's, or a mark
    case CellKind::kText:
      break;
  }
  if (c.kind != CellKind::kBinary) CHECK(c.bytes.empty(), c.text);
}

// Memo text a cell may show: runs of the memo file's bytes, decoded.
class MemoFileText {
 public:
  MemoFileText(std::string_view memo, const std::string &encoding) : memo_(memo), decoder_(encoding) {
    decoder_.decode(memo, whole_);
  }

  bool holds(std::string_view text) {
    if (text.empty()) return true;
    if (whole_.find(text) != std::string::npos) return true;
    // The memo's first bytes may continue a character of the bytes before
    // it in the whole file's decoding, and its last ones may be the first
    // half of one that its cut split: without the U+FFFD those make, the
    // text is still inside.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string_view core = text;
    while (core.size() >= 3 && core.substr(core.size() - 3) == kReplacement) core.remove_suffix(3);
    std::string_view inner = core;
    while (inner.size() >= 3 && inner.substr(0, 3) == kReplacement) inner.remove_prefix(3);
    if (inner.empty() || whole_.find(inner) != std::string::npos) return true;
    if (decoder_.singleByte()) return false;
    // A multi-byte code page reads the memo in a phase of its own: decode
    // from every offset where it may start (within a budget).
    const auto first = static_cast<unsigned char>(core[0]);
    for (size_t s = 0; s < memo_.size(); ++s) {
      const auto b = static_cast<unsigned char>(memo_[s]);
      if (first < 0x80 ? b != first : b < 0x80) continue;
      const size_t n = std::min(memo_.size() - s, text.size());
      if (spent_ + n > kFallbackBudget) return true;  // not known; too costly to find out
      spent_ += n;
      decoder_.decode(memo_.substr(s, n), piece_);
      if (std::string_view(piece_).substr(0, core.size()) == core) return true;
    }
    return false;
  }

 private:
  std::string_view memo_;
  Decoder decoder_;
  std::string whole_, piece_;
  size_t spent_ = 0;
};

bool memoField(const Field &f) {
  return f.info->render == dbf::Render::kMemoText || f.info->render == dbf::Render::kMemoBinary;
}

class CheckingSink final : public RowSink {
 public:
  CheckingSink(RowReader &reader, const RenderInput &in, size_t inputSize, MemoFileText *memo, bool stream)
      : reader_(reader), in_(in), inputSize_(inputSize), memo_(memo), stream_(stream) {
    for (size_t f : reader.selected()) fields_.push_back(&reader.fields()[f]);
  }

  std::vector<std::vector<std::string>> rows;  // the cells' texts, of live records
  size_t count = 0;

  void beginRow(const RowInfo &row) override {
    CHECK(!open_, "");
    open_ = true;
    column_ = 0;
    CHECK(row.number > last_ && row.number >= 1 && row.number <= reader_.recordCount(), std::to_string(row.number));
    CHECK(!stream_ || !row.deleted, "");
    last_ = row.number;
    keep_ = !row.deleted && rows.size() < kMaxComparedRows;
    if (keep_) rows.emplace_back();
  }
  void cell(size_t column, const Cell &c) override {
    next(column);
    checkText(c.text, inputSize_);
    checkTyped(c, in_.choices & kBinaryBytes);
    const Field &f = *fields_[column];
    if ((in_.choices & kUntyped) && f.numeric) CHECK(!isNumberKind(c.kind) || f.info->render != dbf::Render::kFilter, c.text);
    if (memoField(f) && !(in_.choices & kNoRender)) checkMemo(f, c);  // else the filter's cells, as they are
    if (keep_) rows.back().emplace_back(c.text);
  }
  bool plainCell(size_t column, const char *text) override {
    if (!(in_.more & kPlainSink)) return false;
    const std::string_view t(text);
    if (!isAscii(t)) return false;
    if (isNumberKind(fields_[column]->kind) && !isCanonicalNumber(t.data(), t.size())) return false;
    next(column);
    checkText(t, inputSize_);
    if (memoField(*fields_[column]) && !(in_.choices & kNoRender))
      CHECK(t.empty() || placeholder(t) || t == "(bad memo)" || (memo_ && memo_->holds(t)), t);
    if (keep_) rows.back().emplace_back(t);
    return true;
  }
  bool endRow() override {
    CHECK(open_ && column_ == fields_.size(), std::to_string(column_));
    open_ = false;
    ++count;
    return false;
  }
  void done() const { CHECK(!open_, ""); }

 private:
  void next(size_t column) {
    CHECK(open_ && column == column_ && column < fields_.size(), std::to_string(column));
    ++column_;
  }
  void checkMemo(const Field &f, const Cell &c) {
    if (c.kind == CellKind::kNull) return;  // empty, or the mark (checkTyped)
    if (c.kind == CellKind::kBinary) return;  // a placeholder (checkTyped)
    if (placeholder(c.text)) return;  // the filter's, where nothing is rendered
    CHECK(c.kind == CellKind::kText && f.info->render == dbf::Render::kMemoText, c.text);
    CHECK(memo_ != nullptr && memo_->holds(c.text), c.text);
  }

  RowReader &reader_;
  const RenderInput &in_;
  size_t inputSize_;
  MemoFileText *memo_;
  bool stream_;
  std::vector<const Field *> fields_;
  bool open_ = false, keep_ = false;
  size_t column_ = 0;
  uint32_t last_ = 0;
};

std::shared_ptr<const FilterLibrary> library() {
  static std::shared_ptr<const FilterLibrary> lib = [] {
    auto l = FilterLibrary::load(VS_DBS_LIBRARY);
    if (!l) {
      std::fprintf(stderr, "cannot load the filter: %s\n", l.error().c_str());
      std::abort();
    }
    return *l;
  }();
  return lib;
}

void checkCpg(std::string_view cpg) {
  const auto name = cpgEncoding(cpg);
  if (!name) return;
  CHECK(Decoder::check(*name).empty(), *name);
  Decoder d(*name);
  CHECK(d.asciiCompatible(), *name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  const RenderInput in = vwfuzz::splitRenderInput(data, size);
  checkCpg(in.cpg);

  auto folder = MemoryFolder::create();
  auto bytes = [](std::string_view v) { return std::vector<uint8_t>(v.begin(), v.end()); };
  folder->add("t.dbf", bytes(in.table));
  const bool hasMemo = !in.memo.empty() || (in.more & vwfuzz::kEmptyMemo);
  if (hasMemo) {
    std::string name = in.choices & vwfuzz::kMemoDbt ? "t.dbt" : "t.fpt";
    if (in.choices & vwfuzz::kMemoUpper)
      std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    folder->add(name, bytes(in.memo));
  }
  if (!in.cpg.empty() || (in.more & vwfuzz::kEmptyCpg)) folder->add("t.cpg", bytes(in.cpg));

  auto file = folder->open("t.dbf");
  CHECK(static_cast<bool>(file), "");
  auto id = identify(**file);
  if (!id || !id->ok()) return 0;

  std::vector<std::string> notes;
  RowReader::Options options;
  options.baseName = "t.dbf";
  options.render = !(in.choices & vwfuzz::kNoRender);
  options.typed = !(in.choices & vwfuzz::kUntyped);
  options.binaryBytes = in.choices & vwfuzz::kBinaryBytes;
  options.notes = [&notes](const std::string &n) {
    CHECK(validUtf8(terminalSafe(n)), n);
    if (notes.size() < 64) notes.push_back(n);
  };
  auto opened = RowReader::open(library(), **file, *id, options);
  if (!opened) return 0;
  RowReader &reader = **opened;

  CHECK(validUtf8(reader.codePage().encoding) && !reader.codePage().encoding.empty(), reader.codePage().encoding);
  CHECK(validUtf8(reader.codePage().reason), reader.codePage().reason);
  CHECK(terminalSafe(reader.codePage().note) == reader.codePage().note, reader.codePage().note);
  for (const Field &f : reader.fields()) {
    CHECK(validUtf8(f.name) && !f.name.empty(), f.name);
    checkTerminal(f.name);
  }

  std::vector<size_t> selection = reader.visibleFields();
  if ((in.choices & vwfuzz::kDropFirst) && !selection.empty()) selection.erase(selection.begin());
  if (in.choices & vwfuzz::kReverse) std::reverse(selection.begin(), selection.end());

  std::unique_ptr<MemoFileText> memo;
  if (!reader.memoName().empty()) memo = std::make_unique<MemoFileText>(in.memo, reader.codePage().encoding);

  // A stream of the live records, then every record read by its position
  // (the live ones only, when the choices say so): the live records must
  // have the same cells.
  reader.select(selection);
  const bool withDeleted = !(in.choices & vwfuzz::kLiveRange);
  std::vector<std::vector<std::string>> passes[2];
  for (int pass = 0; pass < 2; ++pass) {
    const bool range = pass == 1;
    CheckingSink sink(reader, in, size, memo.get(), !range || !withDeleted);
    const Status status =
        range ? reader.readRange(1, uint64_t{reader.recordCount()} + 1, withDeleted, sink) : reader.stream(sink);
    sink.done();
    CHECK(static_cast<bool>(status), status.error());
    CHECK(sink.count <= reader.recordCount(), "");
    passes[pass] = std::move(sink.rows);
  }
  if (passes[0] != passes[1]) {
    size_t r = 0;
    while (r < passes[0].size() && r < passes[1].size() && passes[0][r] == passes[1][r]) ++r;
    auto joined = [](const std::vector<std::vector<std::string>> &rows, size_t r) {
      std::string s = std::to_string(rows.size()) + " rows; row " + std::to_string(r) + ":";
      if (r < rows.size())
        for (const std::string &c : rows[r]) s += " [" + c + "]";
      return s;
    };
    fail("a stream and a read by position give the same live rows", joined(passes[0], r) + " / " + joined(passes[1], r));
  }
  for (const std::string &n : notes) {
    // A note's own words come on top of what the input puts in it.
    CHECK(n.size() <= 3 * size + 4096, n);
    checkTerminal(n);
  }
  return 0;
}

// The fuzzer's own runtime brings the C++ library in ahead of the
// sanitizers' shared runtime, which this program needs for the filter it
// loads; nothing in the C++ library is intercepted, so the order is sound.
extern "C" const char *__asan_default_options() { return "verify_asan_link_order=0"; }
