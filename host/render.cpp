#include "render.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dbfformat.h"
#include "field_types.h"

namespace vwhost {

namespace {

constexpr uint32_t kNumberSlot = 40;       // the longest number or date text, with room
constexpr uint32_t kPlaceholderRoom = 48;  // "(OLE Field, 4294967295 bytes)"
constexpr int64_t kUnixEpochJulianDay = 2440588;  // 1970-01-01
constexpr int64_t kMsPerDay = 86400000;
constexpr std::string_view kBadMemo = "(bad memo)";

uint64_t be64(const uint8_t *b) { return uint64_t{dbf::be32(b)} << 32 | dbf::be32(b + 4); }

bool blankDate(const uint8_t *b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] != ' ' && b[i] != '0' && b[i] != 0) return false;
  return true;
}

// Eight digits YYYYMMDD as YYYY-MM-DD and its NUL in out, which has room
// for 16 bytes (the rest zero), and as *date unless null: 1; 0 for the blank date
// 00000000; -1 (out untouched) for anything else, a day the calendar lacks
// included.
int isoDate(const uint8_t *b, char *out, Date *date) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t w = dbf::le64(b);
  // Eight bytes from '0' to '9': none has its high bit set, none lies
  // below '0' (which borrows into the high bit), none above '9' (which
  // carries into it).
  if (((w | (w - '0' * kOnes) | (w + (0x7F - '9') * kOnes)) & kHigh) != 0) return -1;
  const uint64_t d = w - '0' * kOnes;  // digit values, first digit lowest
  if (d == 0) return 0;
  auto at = [d](int i) { return static_cast<unsigned>(d >> (8 * i) & 0xFF); };
  const unsigned month = at(4) * 10 + at(5), day = at(6) * 10 + at(7);
  static constexpr uint8_t kDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month]) return -1;
  auto year = [&] { return at(0) * 1000 + at(1) * 100 + at(2) * 10 + at(3); };
  if (month == 2 && day == 29) {
    const unsigned y = year();
    if (y % 4 != 0 || (y % 100 == 0 && y % 400 != 0)) return -1;
  }
  if (date != nullptr)
    *date = {static_cast<int32_t>(year()), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  // In one 16-byte store: a reader that loads the text in blocks then gets
  // it forwarded from that store, where from several it would wait.
  const uint64_t dash = '-';
  const uint64_t low = (w & 0xFFFFFFFF) | dash << 32 | (w >> 32 & 0xFFFF) << 40 | dash << 56;
  const uint64_t high = w >> 48;  // the day's digits, then zeros: the NUL among them
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                   _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
#else
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<char>(low >> 8 * i);
    out[8 + i] = static_cast<char>(high >> 8 * i);
  }
#endif
  return 1;
}

// Writes v (0 <= v < 10^width) as `width` digits.
char *digits(char *out, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
  return out + width;
}

// "YYYY-MM-DD" (and "THH:MM:SS" when withTime) for days since 1970-01-01,
// and the day as *date; by hand, since this runs for every cell of a date
// column.
size_t formatDay(char *out, int64_t days, int64_t secondOfDay, bool withTime, Date *date) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  *date = {static_cast<int>(ymd.year()), static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
           static_cast<uint8_t>(static_cast<unsigned>(ymd.day()))};
  char *p = out;
  int y = static_cast<int>(ymd.year());
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  p = y > 9999 ? std::to_chars(p, p + 8, y).ptr : digits(p, static_cast<unsigned>(y), 4);
  *p++ = '-';
  p = digits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = digits(p, static_cast<unsigned>(ymd.day()), 2);
  if (withTime) {
    *p++ = 'T';
    p = digits(p, static_cast<unsigned>(secondOfDay / 3600), 2);
    *p++ = ':';
    p = digits(p, static_cast<unsigned>(secondOfDay / 60 % 60), 2);
    *p++ = ':';
    p = digits(p, static_cast<unsigned>(secondOfDay % 60), 2);
  }
  return static_cast<size_t>(p - out);
}

// Days since 1970-01-01 that a calendar can show (years -32767..32767).
bool dayInRange(int64_t days) { return days > -12687428 && days < 11248737; }

bool isMemo(dbf::Render r) { return r == dbf::Render::kMemoText || r == dbf::Render::kMemoBinary; }

// A logical field's value by the first byte that is not a space: 1 true, 0
// false, -1 not set (?, blank, NUL), -2 no value.
int logicalValue(const uint8_t *b, uint32_t n) {
  uint32_t i = 0;
  while (i < n && b[i] == ' ') ++i;
  return i == n ? -1 : dbf::logicalByte(b[i]);
}

// The bytes of a field without the spaces and NULs around them.
std::string_view trimmed(const uint8_t *b, uint32_t n) {
  std::string_view v(reinterpret_cast<const char *>(b), n);
  const size_t first = v.find_first_not_of(std::string_view(" \0", 2));
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(std::string_view(" \0", 2)) - first + 1);
}

}  // namespace

std::unique_ptr<FieldRenderer> FieldRenderer::create(BlockFile &file, const Identification &id, Notes notes,
                                                     const Options &options) {
  std::unique_ptr<FieldRenderer> r(new FieldRenderer(file, id, std::move(notes)));
  uint32_t here = 0;
  const bool told = file.tell(&here) == 0;
  auto header = file.readAt(0, id.headerLength);
  // A seek back to a position just told does not fail on this library's
  // files; were it to, the filter's reader, which tells before it refills,
  // would seek to its own position itself.
  if (told) (void)file.seek(VW_SEEK_SET, here);
  if (!header || header->size() < id.headerLength) {
    r->noteOnce(r->saidMemoRead_, "cannot read the table's header again; fields are shown as the filter gives them");
    r->columns_.clear();
    r->anyRendered_ = false;
    return r;
  }
  r->setUp(*header, options);
  return r;
}

FieldRenderer::FieldRenderer(BlockFile &file, const Identification &id, Notes notes)
    : file_(file),
      notes_(std::move(notes)),
      version_(id.version),
      layout_(id.layout),
      fileSize_(id.fileSize),
      headerLength_(id.headerLength),
      recordLength_(id.recordLength) {
  const size_t n = std::min<size_t>(id.fields.size(), dbf::kFieldLimit);
  columns_.resize(n);
  const dbf::Descriptors layout = id.layout;
  for (size_t i = 0; i < n; ++i) {
    Column &c = columns_[i];
    c.letter = id.fields[i].type;
    c.length = id.fields[i].length;
    c.type = &dbf::fieldType(c.letter, c.length, layout);
    c.render = c.type->render;
  }
  names_.reserve(n);
  for (size_t i = 0; i < n; ++i) names_.push_back(id.fields[i].name);
}

FieldRenderer::~FieldRenderer() = default;

void FieldRenderer::setUp(const std::vector<uint8_t> &header, const Options &options) {
  uint32_t offset = 0;
  int memoColumns = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    Column &c = columns_[i];
    c.offset = offset;
    offset += c.length;
    const uint32_t d = dbf::descriptorAt(static_cast<uint32_t>(i));
    // Field flags are Visual FoxPro's; a level 7 descriptor has none there.
    c.flags = layout_ == dbf::Descriptors::kShort && d + dbf::kFlagsAt < header.size() ? header[d + dbf::kFlagsAt] : 0;
    if (c.render == dbf::Render::kHidden && nullFlags_ < 0) nullFlags_ = static_cast<int>(i);
    if (isMemo(c.render)) ++memoColumns;
  }
  span_ = offset;

  // Null and var-length bits exist only beside a _NullFlags column.
  if (nullFlags_ >= 0) {
    int next = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      Column &c = columns_[i];
      if (c.render == dbf::Render::kHidden) continue;
      if (c.render == dbf::Render::kVarchar || c.render == dbf::Render::kVarbinary) c.varBit = next++;
      if (c.flags & dbf::kFlagNullable) {
        c.nullable = true;
        c.nullBit = next++;
      }
    }
  }

  // A character field longer than 255 bytes (its length in two bytes) is
  // text from its bytes here: the filter's cell holds only the start of it.
  for (Column &c : columns_)
    if (c.letter == 'C' && c.length > 255 && c.render == dbf::Render::kFilter) {
      c.render = dbf::Render::kVarchar;
      c.wide = true;
    }
  memoLimit_ = options.memoLimit;
  uint32_t arena = 0;
  for (Column &c : columns_) {
    switch (c.render) {
      case dbf::Render::kFilter: case dbf::Render::kHidden: case dbf::Render::kVarchar: c.slotSize = 0; break;
      case dbf::Render::kMemoText: case dbf::Render::kMemoBinary: c.slotSize = kPlaceholderRoom; break;
      case dbf::Render::kVarbinary: c.slotSize = kPlaceholderRoom; break;
      default: c.slotSize = kNumberSlot; break;
    }
    c.slot = arena;
    arena += c.slotSize;
    if (c.render != dbf::Render::kFilter || c.nullable) anyRendered_ = true;
  }
  // A formatted text may be read in blocks past its NUL (kReadSlack).
  arena_.assign(arena + kReadSlack, 0);
  values_.assign(columns_.size(), Value{});
  // No read reaches past the size the table had when identified: a small
  // table's window is no larger than the table (one record at least).
  window_.assign(std::max(span_, std::min(kWindowSize, fileSize_)), 0);
  base_ = window_.data();

  if (memoColumns > 0 && (options.memo != nullptr || options.findMemo)) {
    auto memo = options.memo != nullptr ? options.memo->share() : MemoFile::openBeside(file_, version_);
    if (memo)
      memo_ = std::move(*memo);
    else
      noteOnce(saidMemoRead_, memo.error() + "; memo fields show their placeholders");
  }
}

bool FieldRenderer::hidden(size_t col) const {
  return col < columns_.size() && columns_[col].render == dbf::Render::kHidden;
}

bool FieldRenderer::renders(size_t col) const {
  return col < columns_.size() && (columns_[col].render != dbf::Render::kFilter || columns_[col].nullable);
}

void FieldRenderer::noteOnce(bool &said, const std::string &line) const {
  if (said) return;
  said = true;
  // Each flag is one topic.
  const NoteTopic topic = &said == &saidMemoRead_   ? NoteTopic::kMemoRead
                          : &said == &saidBadMemo_  ? NoteTopic::kBadMemo
                          : &said == &saidLongBinary_ ? NoteTopic::kLongBinary
                          : &said == &saidPast_     ? NoteTopic::kPastEnd
                                                    : NoteTopic::kEach;
  if (notes_) notes_(line, topic);
}

void FieldRenderer::sayNotesAgain() {
  saidBadMemo_ = saidLongBinary_ = saidMemoRead_ = saidPast_ = false;
  lastCutNoted_ = 0;
}

uint32_t FieldRenderer::recordNumber(uint32_t position) const {
  if (recordLength_ == 0 || position <= headerLength_) return 0;
  return (position - headerLength_ - 1) / recordLength_ + 1;
}

// Serves the record from the window, refilling it from `position` when the
// record's bytes are not all in it.  The table file's position is put back,
// since the filter's reader shares the file.
Status FieldRenderer::fill(uint32_t position) {
  const uint32_t wanted = position < fileSize_ ? std::min(span_, fileSize_ - position) : 0;
  // Bytes the file holds already are read in place.
  if (const BlockFile::Held h = file_.held(position); h.bytes != nullptr && wanted == span_ &&
                                                      uint64_t{position} - h.start + span_ <= h.count) {
    base_ = h.bytes;
    windowStart_ = h.start;
    windowCount_ = h.count;
    generation_ = h.generation;
    seen_ = *h.generation;
    record_ = base_ + (position - windowStart_);
    present_ = span_;
    return {};
  }
  if (generation_ != nullptr || position < windowStart_ ||
      uint64_t{position} + wanted > uint64_t{windowStart_} + windowCount_) {
    base_ = window_.data();
    generation_ = nullptr;
    windowStart_ = position;
    windowCount_ = 0;
    const uint32_t n = position < fileSize_ ? std::min<uint32_t>(static_cast<uint32_t>(window_.size()), fileSize_ - position) : 0;
    if (n > 0) {
      uint32_t here = 0;
      if (file_.tell(&here) != 0) return Error{file_.name() + ": cannot tell the position"};
      if (file_.seek(VW_SEEK_SET, position) != 0) return Error{file_.name() + ": cannot seek to " + std::to_string(position)};
      // Once the record is there: a stream places what has arrived, and
      // the bytes after the record may not have yet.
      while (windowCount_ < n && windowCount_ < wanted) {
        uint32_t got = 0;
        if (file_.read(window_.data() + windowCount_, n - windowCount_, &got) != 0) {
          windowCount_ = 0;
          (void)file_.seek(VW_SEEK_SET, here);  // the read's failure is the one to report
          return Error{file_.name() + ": read failed at " + std::to_string(position)};
        }
        if (got == 0 || got > n - windowCount_) break;
        windowCount_ += got;
      }
      if (file_.seek(VW_SEEK_SET, here) != 0) return Error{file_.name() + ": cannot seek back to " + std::to_string(here)};
    }
  }
  record_ = base_ + (position - windowStart_);
  present_ = std::min(wanted, windowStart_ + windowCount_ - position);
  return {};
}

Status FieldRenderer::load(uint32_t position) {
  if (take(position)) return {};
  loaded_ = false;
  record_ = nullptr;
  present_ = 0;
  cut_ = false;
  position_ = position;
  const bool whole = position <= fileSize_ && span_ <= fileSize_ - position;
  if (!anyRendered_ && !readAlways_ && whole) {
    loaded_ = true;
    return {};
  }
  Status s = fill(position);
  if (!s) {
    record_ = nullptr;
    return s;
  }
  loaded_ = true;
  cut_ = present_ < span_;
  if (cut_) {
    const std::string which = "record " + std::to_string(recordNumber(position)) + " (at byte " + std::to_string(position) + ")";
    if (present_ == 0) {
      noteOnce(saidPast_, which + " and any after it lie past the end of the file (" + std::to_string(fileSize_) +
                              " bytes): their cells are empty");
    } else if (position != lastCutNoted_) {
      lastCutNoted_ = position;
      if (notes_)
        notes_(which + " is cut short by the end of the file: " + std::to_string(present_) + " of its " +
               std::to_string(span_) + " bytes are there; cells past the end show only the bytes there are");
    }
  }
  return {};
}

bool FieldRenderer::nullFlagsBit(int index) const {
  if (index < 0 || nullFlags_ < 0) return false;
  const Column &f = columns_[static_cast<size_t>(nullFlags_)];
  const uint32_t byte = static_cast<uint32_t>(index) / 8;
  if (byte >= f.length || f.offset + byte >= present_) return false;
  return (record_[f.offset + byte] >> (index % 8) & 1) != 0;
}

FieldRenderer::Shown FieldRenderer::formattedText(const Column &c, CellKind kind, size_t n) const {
  arena_[c.slot + n] = '\0';
  Shown s;
  s.data = arena_.data() + c.slot;
  s.size = static_cast<uint32_t>(n);
  s.kind = kind;
  s.formatted = true;
  return s;
}

FieldRenderer::Shown FieldRenderer::arenaText(const Column &c, CellKind kind, size_t n) const {
  Shown s;
  s.data = arena_.data() + c.slot;
  s.size = static_cast<uint32_t>(n);
  s.kind = kind;
  return s;
}

Cell FieldRenderer::value(size_t col, const Shown &shown, std::string_view text) const {
  Cell c;
  c.kind = shown.kind;
  c.invalid = shown.invalid;
  c.text = text;
  if (col < values_.size() && shown.kind != CellKind::kNull) {
    const Value &v = values_[col];
    c.logical = v.logical;
    c.sizeKnown = v.sizeKnown;
    c.date = v.date;
    c.second = v.second;
    c.integer = v.integer;
    if (shown.kind == CellKind::kBinary) c.bytes = v.bytes;
  }
  return c;
}

namespace {
FieldRenderer::Shown nullCell() { return {}; }
FieldRenderer::Shown filterCell() {
  FieldRenderer::Shown s;
  s.filter = true;
  return s;
}
// The table's own bytes, for the caller to decode: as text, or as what a
// value of the field's type it is not.
FieldRenderer::Shown storedText(std::string_view bytes, bool asText) {
  FieldRenderer::Shown s;
  s.data = bytes.data();
  s.size = static_cast<uint32_t>(bytes.size());
  s.kind = asText ? CellKind::kText : CellKind::kNull;
  s.encoded = true;
  s.invalid = !asText;
  return s;
}
// Text for the eye where no value is: a mark of what went wrong.
FieldRenderer::Shown markText(std::string_view mark) {
  FieldRenderer::Shown s;
  s.data = mark.data();
  s.size = static_cast<uint32_t>(mark.size());
  return s;
}
}  // namespace

// The bytes of a field that the end of the file cuts: text types show the
// bytes there are, trimmed as the filter trims them; the others show them
// as what the field does not hold (part of a number is another number);
// binary ones show nothing.
FieldRenderer::Shown FieldRenderer::cutCell(const Column &c) const {
  const uint32_t avail = present_ > c.offset ? present_ - c.offset : 0;
  if (avail == 0) return nullCell();
  if (c.render != dbf::Render::kFilter && c.render != dbf::Render::kDate && c.render != dbf::Render::kVarchar)
    return nullCell();
  const char *b = reinterpret_cast<const char *>(record_ + c.offset);
  std::string_view v(b, avail);
  switch (c.type->filterCell) {
    case dbf::FilterCell::kTrimStart: {
      const size_t lead = v.find_first_not_of(' ');
      v = lead == std::string_view::npos ? std::string_view() : v.substr(lead);
      break;
    }
    case dbf::FilterCell::kDate:
      break;
    case dbf::FilterCell::kLogical: case dbf::FilterCell::kMemo: case dbf::FilterCell::kOle: case dbf::FilterCell::kBinary:
      return nullCell();
    case dbf::FilterCell::kTrimEnd: case dbf::FilterCell::kBytes: {
      const size_t end = v.find_last_not_of(' ');
      v = end == std::string_view::npos ? std::string_view() : v.substr(0, end + 1);
      break;
    }
  }
  if (v.empty()) return nullCell();
  Shown s = storedText(v, cellKindOf(c.type->kind) == CellKind::kText);
  s.invalid = false;  // the cut record has its own note
  return s;
}

int64_t FieldRenderer::memoBlock(const Column &c, const uint8_t *b) const {
  if (c.length == 4) return dbf::le32(b);
  uint64_t block = 0;
  uint32_t i = 0;
  while (i < c.length && (b[i] == ' ' || b[i] == 0)) ++i;
  while (i < c.length && b[i] >= '0' && b[i] <= '9' && block <= UINT32_MAX) block = block * 10 + (b[i++] - '0');
  while (i < c.length && (b[i] == ' ' || b[i] == 0)) ++i;
  if (i < c.length || block > UINT32_MAX) return -1;
  return static_cast<int64_t>(block);
}

bool FieldRenderer::memosPresent() const {
  if (!memo_) return true;
  if (memo_->changed()) return false;
  if (!loaded_ || record_ == nullptr) return true;
  for (const Column &c : columns_) {
    if (!isMemo(c.render) || c.offset + c.length > present_) continue;
    if (c.nullable && nullFlagsBit(c.nullBit)) continue;
    const int64_t block = memoBlock(c, record_ + c.offset);
    if (block > 0 && !memo_->present(static_cast<uint32_t>(block), memoLimit_)) return false;
  }
  return true;
}

// Where no memo can be read: the filter's placeholder, but for the types
// whose filter cell is the field's bytes (a picture's pointer): the
// pointer is no value to show, so their placeholder is made here.
namespace {
FieldRenderer::Shown noMemoCell(const dbf::FieldType &type) {
  static constexpr std::string_view kPicture = "(Picture)", kBinary = "(Binary Data)";
  if (type.filterCell != dbf::FilterCell::kBytes) return filterCell();
  return markText(type.binaryName != nullptr && std::string_view(type.binaryName) == "Picture" ? kPicture : kBinary);
}
}  // namespace

FieldRenderer::Shown FieldRenderer::memoCell(const Column &c, const uint8_t *b) const {
  if (!memo_) return noMemoCell(*c.type);
  auto where = [&] {
    return "record " + std::to_string(recordNumber(position_)) + ", field " + names_[&c - columns_.data()];
  };
  // What a pointer that leads nowhere shows: no value, and a mark for the eye.
  const Shown bad = markText(kBadMemo);
  const int64_t block = memoBlock(c, b);
  if (block < 0) {
    noteOnce(saidBadMemo_, where() + ": the memo pointer is not a block number; such cells show " + std::string(kBadMemo));
    return bad;
  }
  if (block == 0) return nullCell();

  const MemoRead r = memo_->read(static_cast<uint32_t>(block), memoText_, memoLimit_, keepBytes_);
  const char *text = memoText_.data();
  Value &v = valueOf(c);
  switch (r.result) {
    case MemoRead::Result::kFailed:
      noteOnce(saidMemoRead_, memo_->name() + ": " + r.why + "; memo fields show their placeholders");
      return noMemoCell(*c.type);
    case MemoRead::Result::kChanged:
      // The host stops at this record (memoChanged()); nothing made up.
      return nullCell();
    case MemoRead::Result::kBadPointer:
      noteOnce(saidBadMemo_, where() + ": bad memo pointer: " + r.why + "; such cells show " + std::string(kBadMemo));
      return bad;
    case MemoRead::Result::kText:
      if (c.render == dbf::Render::kMemoText) {
        if (r.placed == 0 && !r.cut) return nullCell();
        Shown s;
        s.data = text;
        s.size = r.placed;
        s.kind = CellKind::kText;
        s.encoded = true;
        s.cut = r.cut;
        if (r.cut) {
          v.cutShown = r.placed;
          v.cutLength = r.length;
          v.cutKnown = r.lengthKnown;
        }
        return s;
      }
      break;
    case MemoRead::Result::kBinary:
      break;
  }
  v.bytes = {};
  if (keepBytes_) {
    if (r.cut)
      noteOnce(saidLongBinary_, where() + ": binary data longer than " + std::to_string(memoLimit_) +
                                    " bytes (--memo-limit) is given up to there");
    v.bytes = std::string_view(text, r.placed);
  }
  char *placeholder = arena_.data() + c.slot;
  const char *name = c.type->binaryName != nullptr ? c.type->binaryName : "Binary Data";
  int n;
  if (r.lengthKnown)
    n = std::snprintf(placeholder, kPlaceholderRoom, "(%s, %llu bytes)", name, static_cast<unsigned long long>(r.length));
  else
    n = std::snprintf(placeholder, kPlaceholderRoom, "(%s)", name);
  v.sizeKnown = r.lengthKnown;
  v.integer = static_cast<int64_t>(r.length);
  return arenaText(c, CellKind::kBinary, n > 0 ? static_cast<size_t>(n) : 0);
}

int FieldRenderer::dateCell(size_t col, const char **text) const {
  const Column &c = columns_[col];
  char *out = arena_.data() + c.slot;
  const int ymd = isoDate(record_ + c.offset, out, nullptr);
  if (ymd > 0) *text = out;
  // Blanks are no digits: a date of spaces is cell()'s to tell.
  return ymd;
}

FieldRenderer::Shown FieldRenderer::cell(size_t col) const {
  if (col >= columns_.size() || !loaded_) return filterCell();
  const Column &c = columns_[col];
  if (c.render == dbf::Render::kHidden) return nullCell();
  if (record_ == nullptr) return filterCell();
  if (c.offset + c.length > present_) return cutCell(c);
  if (c.nullable && nullFlagsBit(c.nullBit)) return nullCell();

  const uint8_t *b = record_ + c.offset;
  char *out = arena_.data() + c.slot;
  switch (c.render) {
    case dbf::Render::kFilter:
    case dbf::Render::kHidden:
      return filterCell();
    case dbf::Render::kLogical: {
      const int value = logicalValue(b, c.length);
      if (value == -1) return nullCell();
      if (value == -2) return storedText(trimmed(b, c.length), false);
      valueOf(c).logical = value == 1;
      Shown s;
      s.data = kLogicalWords[value];
      s.size = value == 1 ? 4 : 5;
      s.kind = CellKind::kLogical;
      s.formatted = true;
      return s;
    }
    case dbf::Render::kDate: {
      const std::string_view stored(reinterpret_cast<const char *>(b), c.length);
      // Some writers give a date field more than 8 bytes and pad it.
      if (c.length == 8 || (c.length > 8 && blankDate(b + 8, c.length - 8) && stored.substr(8).find('0') == std::string_view::npos)) {
        if (const int ymd = isoDate(b, out, &valueOf(c).date); ymd > 0) {  // the NUL stored with it
          Shown s;
          s.data = out;
          s.size = 10;
          s.kind = CellKind::kDate;
          s.formatted = true;
          return s;
        } else if (ymd == 0) {
          return nullCell();
        }
      }
      if (blankDate(b, c.length)) return nullCell();
      return storedText(stored, false);
    }
    case dbf::Render::kInt32LE:
    case dbf::Render::kFlippedInt32BE: {
      const auto n = static_cast<int32_t>(c.render == dbf::Render::kInt32LE ? dbf::le32(b) : dbf::be32(b) ^ 0x80000000u);
      valueOf(c).integer = n;
      return formattedText(c, CellKind::kInteger, static_cast<size_t>(std::to_chars(out, out + kNumberSlot, n).ptr - out));
    }
    case dbf::Render::kCurrency: {
      const auto n = static_cast<int64_t>(dbf::le64(b));
      const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
      char *p = out;
      if (n < 0) *p++ = '-';
      p = std::to_chars(p, out + kNumberSlot, magnitude / 10000).ptr;
      *p++ = '.';
      p = digits(p, static_cast<unsigned>(magnitude % 10000), 4);
      return formattedText(c, CellKind::kDecimal, static_cast<size_t>(p - out));
    }
    case dbf::Render::kDoubleLE:
    case dbf::Render::kOrderedDoubleBE: {
      uint64_t bits = c.render == dbf::Render::kDoubleLE ? dbf::le64(b) : be64(b);
      if (c.render == dbf::Render::kOrderedDoubleBE && bits != 0) bits = (bits >> 63) != 0 ? bits & ~(uint64_t{1} << 63) : ~bits;
      const double d = std::bit_cast<double>(bits);
      const auto n = static_cast<size_t>(std::to_chars(out, out + kNumberSlot, d).ptr - out);
      if (!std::isfinite(d)) {
        // No number a typed output can hold: its text stands for the eye.
        Shown s = arenaText(c, CellKind::kNull, n);
        s.invalid = true;
        return s;
      }
      return formattedText(c, CellKind::kFloat, n);
    }
    case dbf::Render::kDateTime: {
      const uint32_t day = dbf::le32(b), ms = dbf::le32(b + 4);
      if (day == 0) return nullCell();
      if (ms >= kMsPerDay) {
        Shown s;
        s.invalid = true;  // a time no day holds: not rolled into the next days
        return s;
      }
      const int64_t seconds = ms / 1000;
      const int64_t days = int64_t{day} - kUnixEpochJulianDay + seconds / 86400;
      if (!dayInRange(days)) {
        Shown s;
        s.invalid = true;  // a day no calendar shows
        return s;
      }
      Value &v = valueOf(c);
      v.second = static_cast<uint32_t>(seconds % 86400);
      return formattedText(c, CellKind::kDateTime, formatDay(out, days, seconds % 86400, true, &v.date));
    }
    case dbf::Render::kTimestamp: {
      // The plain double, as the level 7 tables seen hold it; one whose sign
      // bit is set is taken in the ordered form of O (positive: sign bit
      // set), which no count of milliseconds from 0001 needs otherwise.
      uint64_t bits = be64(b);
      if ((bits >> 63) != 0) bits &= ~(uint64_t{1} << 63);
      const double ms = std::bit_cast<double>(bits);
      if (ms == 0) return nullCell();
      if (!std::isfinite(ms) || ms < 0 || ms > 1e15) {
        Shown s;
        s.invalid = true;
        return s;
      }
      const auto whole = static_cast<int64_t>(ms);
      // Day 1 is 0001-01-01, which lies 719162 days before 1970-01-01.
      const int64_t days = whole / kMsPerDay - 1 - 719162;
      Value &v = valueOf(c);
      v.second = static_cast<uint32_t>(whole % kMsPerDay / 1000);
      return formattedText(c, CellKind::kDateTime, formatDay(out, days, whole % kMsPerDay / 1000, true, &v.date));
    }
    case dbf::Render::kMemoText:
    case dbf::Render::kMemoBinary:
      return memoCell(c, b);
    case dbf::Render::kVarchar:
    case dbf::Render::kVarbinary: {
      uint32_t n = c.length;
      if (c.varBit >= 0 && nullFlagsBit(c.varBit) && n > 0) n = std::min<uint32_t>(b[n - 1], n - 1);
      // As the filter makes a character cell: the text ends at a NUL.
      if (c.wide)
        if (const void *nul = std::memchr(b, 0, n); nul != nullptr) n = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - b);
      if (c.render == dbf::Render::kVarbinary) {
        const int k = std::snprintf(out, kPlaceholderRoom, "(Binary Data, %u bytes)", n);
        Value &v = valueOf(c);
        v.sizeKnown = true;
        v.integer = n;
        v.bytes = keepBytes_ ? std::string_view(reinterpret_cast<const char *>(b), n) : std::string_view();
        return arenaText(c, CellKind::kBinary, k > 0 ? static_cast<size_t>(k) : 0);
      }
      while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == 0)) --n;
      if (n == 0) return nullCell();
      return storedText(std::string_view(reinterpret_cast<const char *>(b), n), true);
    }
  }
  return filterCell();
}

}  // namespace vwhost
