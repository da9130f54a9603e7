/*
 * Finds, counts, searches and reads a table's records by their number. scan(), count() and
 * search() each work within a budget of records; long runs without a shown record met by the first
 * two become gaps that all three step over, and count() leaves marks from which ordinal() works
 * out a place. setSearch() must come before search(), which sifts records by their raw bytes and
 * lets the folded cells decide. filter() drops gaps, count and marks, since they hold for one
 * condition only.
 */
#include "record_source.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dbfview {

namespace {

constexpr size_t kNone = SIZE_MAX;

constexpr std::array<uint8_t, 256> kLower = [] {
  std::array<uint8_t, 256> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  return t;
}();

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Whether `needle` (folded, ASCII) stands in hay[0..len), ASCII case ignored.
bool asciiFind(const uint8_t *hay, size_t len, std::string_view needle) {
  const size_t m = needle.size();
  if (m == 0) return true;
  if (m > len) return false;
  const auto *n = reinterpret_cast<const uint8_t *>(needle.data());
  for (size_t i = 0; i + m <= len; ++i) {
    if (kLower[hay[i]] != n[0]) continue;
    size_t k = 1;
    while (k < m && kLower[hay[i + k]] == n[k]) ++k;
    if (k == m) return true;
  }
  return false;
}

bool anyHigh(const uint8_t *p, size_t len) {
#if defined(__SSE2__)
  if (len >= 16) {
    // The last load overlaps the one before: no byte is looked at alone.
    __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + len - 16));
    // With len 40 the load above takes bytes 24 to 39 and this loop those from 0 and from 16; with
    // len 16 the loop does not run at all.
    for (size_t i = 0; i + 16 < len; i += 16) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
    return _mm_movemask_epi8(acc) != 0;
  }
#endif
  for (size_t i = 0; i < len; ++i)
    if (p[i] >= 0x80) return true;
  return false;
}

// One pass over a record's bytes for an ASCII needle: whether it stands in
// them anywhere (ASCII case ignored, field ends not minded: the columns
// then tell), and, when it does not, whether any byte is not ASCII.
struct Quick {
  bool hit = false, high = false;
};

Quick quickScan(const uint8_t *p, size_t len, std::string_view needle) {
  Quick q;
  const size_t m = needle.size();
  const auto *n = reinterpret_cast<const uint8_t *>(needle.data());
#if defined(__SSE2__)
  // Where the needle's first and last bytes both match, sixteen places a
  // step; letters matched by setting their case bit, so that 'A' and 'a'
  // meet 'a' (and only they: the needle is folded).  The loads at the
  // first and the last byte cover the record, so they tell the bytes that
  // are not ASCII too.
  if (m > 0 && len >= m + 15) {
    // Only letters get the case bit. Set for every needle byte, it would let 0x0D pass for '-', as
    // 0x0D | 0x20 is 0x2D.
    const auto letter = [](uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0); };
    const __m128i first = _mm_set1_epi8(static_cast<char>(n[0])), last = _mm_set1_epi8(static_cast<char>(n[m - 1]));
    const __m128i firstCase = _mm_set1_epi8(letter(n[0])), lastCase = _mm_set1_epi8(letter(n[m - 1]));
    __m128i high = _mm_setzero_si128();
    // Each step also loads 16 bytes from i + m - 1, which must end within len. With len 40 and m
    // 3, end is 22: the steps start at 0, 16 and 22, and the last load takes bytes 24 to 39.
    const size_t end = len - m - 15;  // the last start of a full step
    for (size_t i = 0;; i += 16) {
      if (i > end) i = end;  // the last step overlaps the one before
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + m - 1));
      high = _mm_or_si128(high, _mm_or_si128(a, b));
      auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpeq_epi8(_mm_or_si128(a, firstCase), first), _mm_cmpeq_epi8(_mm_or_si128(b, lastCase), last))));
      while (bits != 0) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(bits));
        // The first and last bytes are known to match, so only those between are compared; a
        // needle of one or two bytes has none and is a hit at once.
        size_t k = 1;
        while (k + 1 < m && kLower[p[at + k]] == n[k]) ++k;
        if (k + 1 >= m) {
          q.hit = true;
          return q;
        }
        bits &= bits - 1;
      }
      if (i == end) break;
    }
    // The first bytes' loads end at end + 16, the last bytes' begin at
    // m - 1: a long needle leaves the bytes between to look at alone.
    q.high = _mm_movemask_epi8(high) != 0 || (m - 1 > end + 16 && anyHigh(p + end + 16, m - 1 - (end + 16)));
    return q;
  }
#endif
  q.hit = asciiFind(p, len, needle);
  q.high = anyHigh(p, len);
  return q;
}

}  // namespace

// The byte bound comes first, so a text of any length is measured over at most shownBytes(width)
// bytes, 108 for a width of 10. The bound is moved back off UTF-8 continuation bytes, then the
// text is cut to width + 1 columns. A result wider than width shows the cut by itself, so *more is
// set only when text is left over and the result still fits.
std::string_view shownPart(std::string_view text, size_t width, bool *more) {
  size_t bound = std::min(text.size(), shownBytes(width));
  while (bound > 0 && bound < text.size() && (static_cast<unsigned char>(text[bound]) & 0xC0) == 0x80) --bound;
  size_t w = 0;
  const size_t end = vwhost::prefixForWidth(text.substr(0, bound), width + 1, &w);
  *more = end < text.size() && w <= width;
  return text.substr(0, end);
}

// ---- Case folding -------------------------------------------------------------

CaseFolder::~CaseFolder() {
  if (map_ != nullptr) vwhost::icuCommon().caseMapClose(map_);
}

// `in` must not be a view of `out`, which is resized before `in` is read. When ICU gives no map,
// text that is not ASCII still has its A to Z lowered and its other bytes copied; opened_ keeps
// the failed opening from being tried again.
void CaseFolder::fold(std::string_view in, std::string &out) {
  if (!opened_ && !isAscii(in)) {
    opened_ = true;
    UErrorCode status = U_ZERO_ERROR;
    map_ = vwhost::icuCommon().caseMapOpen(nullptr, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) map_ = nullptr;
  }
  if (isAscii(in) || map_ == nullptr) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<char>(kLower[static_cast<unsigned char>(in[i])]);
    return;
  }
  out.resize(in.size() * 3 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = vwhost::icuCommon().utf8FoldCase(map_, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                                static_cast<int32_t>(in.size()), &status);
  // On overflow ICU returns the length it needs, so the second call has room. The status must be
  // cleared first, as ICU functions return at once when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    status = U_ZERO_ERROR;
    n = vwhost::icuCommon().utf8FoldCase(map_, out.data(), n, in.data(), static_cast<int32_t>(in.size()), &status);
  }
  if (U_FAILURE(status)) n = 0;
  out.resize(static_cast<size_t>(n));
}

// ---- Records ----------------------------------------------------------------

TableSource::TableSource(vwhost::RowReader &rows, std::vector<SourceColumn> columns)
    : rows_(rows), columns_(std::move(columns)), selected_(rows.selected()) {
  buildByteFolds();
}

void TableSource::filter(const vwhost::Condition &where) {
  rows_.filter(where);
  filtered_ = true;
  gaps_.clear();
  frontier_ = 1, counted_ = 0, countGap_ = 1, countDone_ = false, stride_ = 4096;
  marks_.clear();
  lastPlace_ = 0;
}

vwhost::Status TableSource::read(uint32_t n, std::vector<std::string> &cells) {
  if (n < 1 || n > rows_.recordCount()) return vwhost::Error{"no record " + std::to_string(n)};
  cells.assign(columns_.size(), std::string());
  collect_.cells = &cells;
  vwhost::Status st = rows_.readRange(n, n + 1, true, collect_);
  collect_.cells = nullptr;
  return st;
}

vwhost::Status TableSource::readShown(uint32_t n, size_t first, size_t count, const std::vector<size_t> &widths,
                                      std::vector<std::string> &cells) {
  first = std::min(first, selected_.size());
  count = std::min(count, selected_.size() - first);
  // The reader reads only these fields for this one read; every other
  // read has them all.
  part_.assign(selected_.begin() + static_cast<std::ptrdiff_t>(first),
               selected_.begin() + static_cast<std::ptrdiff_t>(first + count));
  rows_.select(part_);
  // The reader numbers the fields of part_ from 0, so Collect::cell() adds first back: with first
  // 5, its column 0 goes to cells[5].
  collect_.widths = &widths;
  collect_.first = first;
  vwhost::Status st = read(n, cells);
  // Done also when the read failed: st is returned only after the full selection is back, which
  // read() and search() rely on.
  collect_.widths = nullptr;
  collect_.first = 0;
  rows_.select(selected_);
  return st;
}

void TableSource::Collect::cell(size_t column, const vwhost::Cell &cell) {
  column += first;
  if (cells == nullptr || column >= cells->size()) return;
  std::string &out = (*cells)[column];
  if (widths == nullptr || column >= widths->size()) {
    out.assign(cell.text);
    return;
  }
  bool more = false;
  out.assign(shownPart(cell.text, (*widths)[column], &more));
  if (more) out += "\xE2\x80\xA6";  // an ellipsis: the width alone would not show the cut
}

// The deletion flag is asked first, so the condition is tested only on live records. Errors are
// passed up, not taken as "not shown", or a record that could not be read might end up inside a
// gap.
vwhost::Expected<bool> TableSource::shown(uint32_t n, bool backward) {
  auto deleted = rows_.flags().deleted(n, backward);
  if (!deleted) return vwhost::Error{deleted.error()};
  if (*deleted) return false;
  if (!filtered_) return true;
  return rows_.matchesRecord(n);
}

// ---- Gaps -------------------------------------------------------------------

size_t TableSource::gapAfter(uint64_t n) const {
  // The gaps are sorted and apart, so their ends ascend like their starts and a binary search on
  // hi works. With gaps 100..199 and 500..599, n 200 gives index 1 although 200 is not in that
  // gap: callers must still compare lo. When there is none, the result is gaps_.size().
  return static_cast<size_t>(
      std::lower_bound(gaps_.begin(), gaps_.end(), n, [](const Gap &g, uint64_t v) { return g.hi < v; }) -
      gaps_.begin());
}

size_t TableSource::gapBefore(uint64_t n) const {
  const auto it = std::upper_bound(gaps_.begin(), gaps_.end(), n, [](uint64_t v, const Gap &g) { return v < g.lo; });
  return it == gaps_.begin() ? kNone : static_cast<size_t>(it - gaps_.begin()) - 1;
}

// Every record of lo..hi must be known not to be shown, as later scans skip them unread. Callers
// may pass an empty run, with hi at lo - 1, when the first record they looked at is shown; it is
// dropped here together with the runs shorter than kMinGap.
void TableSource::noteGap(uint64_t lo, uint64_t hi) {
  if (lo < 1 || hi < lo || hi - lo + 1 < kMinGap) return;
  if (gaps_.size() >= kMaxGaps && hi - lo <= shortestGap_) return;  // it would go first
  // Joined with every gap it touches.
  size_t a = gapAfter(lo > 1 ? lo - 1 : 1);
  // Searching from lo - 1 and comparing with hi + 1 takes in gaps that merely touch: 100..199 and
  // a new 200..299 become 100..299. This keeps the gaps apart, as the binary searches need.
  size_t b = a;
  while (b < gaps_.size() && gaps_[b].lo <= hi + 1) {
    lo = std::min<uint64_t>(lo, gaps_[b].lo);
    hi = std::max<uint64_t>(hi, gaps_[b].hi);
    ++b;
  }
  gaps_.erase(gaps_.begin() + static_cast<std::ptrdiff_t>(a), gaps_.begin() + static_cast<std::ptrdiff_t>(b));
  gaps_.insert(gaps_.begin() + static_cast<std::ptrdiff_t>(a), Gap{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)});
  if (gaps_.size() > kMaxGaps) {
    // The shortest saves the least scanning.
    const auto shorter = [](const Gap &x, const Gap &y) { return x.hi - x.lo < y.hi - y.lo; };
    gaps_.erase(std::min_element(gaps_.begin(), gaps_.end(), shorter));
    const Gap &next = *std::min_element(gaps_.begin(), gaps_.end(), shorter);
    shortestGap_ = next.hi - next.lo;
  }
}

// ---- Scans ------------------------------------------------------------------

vwhost::Expected<TableSource::Scan> TableSource::scan(uint32_t n, bool forward, uint32_t budget) {
  const uint64_t last = recordCount();
  Scan out;
  if (n == 0 || n > last) return out;
  if (forward) {
    uint64_t m = n;
    size_t g = gapAfter(m);
    while (m <= last) {
      if (g < gaps_.size() && gaps_[g].lo <= m) {
        m = uint64_t{gaps_[g].hi} + 1;
        ++g;
        continue;
      }
      const uint64_t stop = g < gaps_.size() ? gaps_[g].lo : last + 1;
      // A shown record breaks out before budget is lowered. So with m < stop below, a budget above
      // 0 means that m was found, and 0 means that m has not been looked at and is where to go on.
      // Gaps stepped over cost no budget.
      for (; m < stop && budget > 0; ++m, --budget) {
        auto s = shown(static_cast<uint32_t>(m), false);
        if (!s) return vwhost::Error{s.error()};
        if (*s) break;
      }
      if (m < stop) {
        if (budget > 0) out.found = static_cast<uint32_t>(m);
        else out.next = static_cast<uint32_t>(m);
        break;
      }
    }
    // Each record from n to m - 1 was looked at or lay in a gap, also when the budget ran out, so
    // the run is kept either way.
    noteGap(n, m - 1);
    return out;
  }
  uint64_t m = n;
  size_t g = gapBefore(m);
  while (m >= 1) {
    if (g != kNone && gaps_[g].hi >= m) {
      m = uint64_t{gaps_[g].lo} - 1;
      g = g == 0 ? kNone : g - 1;
      continue;
    }
    // With no gap left, stop is 0 and the unsigned m cannot go below it. A gap that starts at
    // record 1 also leaves m at 0, which ends the outer loop.
    const uint64_t stop = g != kNone ? gaps_[g].hi : 0;  // below the records to look at
    for (; m > stop && budget > 0; --m, --budget) {
      auto s = shown(static_cast<uint32_t>(m), true);
      if (!s) return vwhost::Error{s.error()};
      if (*s) break;
    }
    if (m > stop) {
      if (budget > 0) out.found = static_cast<uint32_t>(m);
      else out.next = static_cast<uint32_t>(m);
      break;
    }
  }
  noteGap(m + 1, n);
  return out;
}

// ---- The count --------------------------------------------------------------

void TableSource::markUpTo(uint64_t n) {
  // Must run before record n is counted, while counted_ still stands for the records before it. At
  // a stride of 4096 the marks belong to records 1, 4097, 8193 and so on.
  while (marks_.size() * stride_ + 1 <= n) {
    if (marks_.size() == kMaxMarks) {
      // Every other mark, twice as far apart.
      for (size_t i = 0; i < kMaxMarks / 2; ++i) marks_[i] = marks_[2 * i];
      // From 1024 marks at stride 4096, 512 remain at stride 8192: the old mark 2, for record
      // 8193, is now mark 1. The loop then tests n again, as with the wider stride no mark may be
      // due yet.
      marks_.resize(kMaxMarks / 2);
      stride_ *= 2;
      continue;
    }
    marks_.push_back(counted_);
  }
}

vwhost::Expected<bool> TableSource::count(uint32_t budget) {
  const uint64_t last = recordCount();
  while (!countDone_ && budget > 0) {
    // A budget used up exactly at the last record leaves this step to the next call, so that call
    // is the first to return true.
    if (frontier_ > last) {
      noteGap(countGap_, last);
      countDone_ = true;
      break;
    }
    const size_t g = gapAfter(frontier_);
    if (g < gaps_.size() && gaps_[g].lo <= frontier_) {
      markUpTo(uint64_t{gaps_[g].hi} + 1);
      frontier_ = uint64_t{gaps_[g].hi} + 1;
      continue;
    }
    const uint64_t stop = std::min(g < gaps_.size() ? uint64_t{gaps_[g].lo} : last + 1, frontier_ + budget);
    // The whole stretch is charged beforehand; stop is at most frontier_ + budget, so this cannot
    // wrap. After an error frontier_ still names the record that failed, and the next call tries
    // it again.
    budget -= static_cast<uint32_t>(stop - frontier_);
    for (; frontier_ < stop; ++frontier_) {
      markUpTo(frontier_);
      auto s = shown(static_cast<uint32_t>(frontier_), false);
      if (!s) return vwhost::Error{s.error()};
      if (*s) {
        // The run before it holds none: kept for the scans to come.
        ++counted_;
        noteGap(countGap_, frontier_ - 1);
        countGap_ = frontier_ + 1;
      }
    }
  }
  return countDone_;
}

// Record a is included, b is not. Inside a gap m is set to the gap's end and the loop's ++m steps
// past it; a gap that reaches beyond b simply ends the loop.
vwhost::Expected<uint64_t> TableSource::countBetween(uint64_t a, uint64_t b) {
  uint64_t k = 0;
  size_t g = gapAfter(a);
  for (uint64_t m = a; m < b; ++m) {
    if (g < gaps_.size() && gaps_[g].lo <= m) {
      m = gaps_[g].hi;
      ++g;
      continue;
    }
    auto s = shown(static_cast<uint32_t>(m), false);
    if (!s) return vwhost::Error{s.error()};
    k += *s ? 1 : 0;
  }
  return k;
}

// n must be a shown record: it is not tested, only added as the final 1. A result of 0 means that
// the count has not passed n.
vwhost::Expected<uint64_t> TableSource::ordinal(uint32_t n) {
  if (n == 0 || marks_.empty() || (!countDone_ && n >= frontier_)) return uint64_t{0};
  if (n == lastPlace_) return lastOrdinal_;
  // At stride 4096, n 5000 gives mark 1 and from 4097. Its place is then marks_[1], plus the shown
  // records among 4097..4999, plus 1.
  const uint64_t i = std::min<uint64_t>((n - 1) / stride_, marks_.size() - 1);
  const uint64_t from = i * stride_ + 1;
  vwhost::Expected<uint64_t> place = uint64_t{0};
  // From the nearest known place: the mark below, or the place asked last.
  if (lastPlace_ != 0 && lastPlace_ < n && lastPlace_ >= from) {
    auto k = countBetween(uint64_t{lastPlace_} + 1, n);
    if (!k) return k;
    place = lastOrdinal_ + *k + 1;
  } else if (lastPlace_ > n && lastPlace_ - n < n - from) {
    // Going back, the range includes lastPlace_ itself. If that is record 5010 with place 300, and
    // 4 of the records 5001..5010 are shown, record 5000 has place 296.
    auto k = countBetween(uint64_t{n} + 1, uint64_t{lastPlace_} + 1);
    if (!k) return k;
    place = lastOrdinal_ - *k;
  } else {
    auto k = countBetween(from, n);
    if (!k) return k;
    place = marks_[i] + *k + 1;
  }
  lastPlace_ = n;
  lastOrdinal_ = *place;
  return place;
}

// ---- Search -----------------------------------------------------------------

void TableSource::buildByteFolds() {
  vwhost::Decoder &decoder = rows_.decoder();
  asciiCompatible_ = decoder.asciiCompatible();
  singleByte_ = asciiCompatible_ && decoder.singleByte();
  if (!singleByte_) return;
  byteFold_.assign(256, std::string());
  std::string utf8;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      byteFold_[b] = std::string(1, static_cast<char>(kLower[b]));
    } else {
      decoder.decode(std::string(1, static_cast<char>(b)), utf8);
      folder_.fold(utf8, byteFold_[b]);
    }
    // Besides ß, İ is such a character where the code page has it: it folds to an ASCII i and a
    // combining dot.
    foldsToAscii_[b] = b >= 0x80 && std::any_of(byteFold_[b].begin(), byteFold_[b].end(),
                                                [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
}

bool TableSource::setSearch(std::string_view text, std::optional<size_t> column) {
  folder_.fold(text, needle_);
  needleAscii_ = isAscii(needle_);
  searchColumn_ = column;
  searched_.clear();
  everyRecord_ = !asciiCompatible_;
  // Only a needle with a dash needs the date written out. Digits alone, such as 2024, stand within
  // one part of the date and are found in the stored 20240115 as it is.
  dates_ = needle_.find('-') != std::string::npos &&
           std::all_of(needle_.begin(), needle_.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  inTrue_ = !needle_.empty() && std::string_view("true").find(needle_) != std::string_view::npos;
  inFalse_ = !needle_.empty() && std::string_view("false").find(needle_) != std::string_view::npos;
  special_ = false;
  const auto &fields = rows_.fields();
  const auto &selected = rows_.selected();
  for (size_t c = 0; c < columns_.size() && c < selected.size(); ++c) {
    if (column && *column != c) continue;
    const vwhost::Field &f = fields[selected[c]];
    Searched s{c, selected[c], f.length, Bytes::kCells};
    if (!f.rendered) {
      const dbf::FilterCell fc = f.info->filterCell;
      if (fc == dbf::FilterCell::kTrimEnd || fc == dbf::FilterCell::kTrimStart || fc == dbf::FilterCell::kBytes)
        s.bytes = Bytes::kText;
    } else if (f.info->render == dbf::Render::kVarchar || f.type == 'C') {  // a wide C field is rendered from its bytes
      s.bytes = Bytes::kText;
    } else if (f.info->render == dbf::Render::kDate && f.length >= 8) {
      s.bytes = Bytes::kDate;
    } else if (f.info->render == dbf::Render::kLogical) {
      s.bytes = Bytes::kLogical;
    }
    // One searched column whose bytes cannot tell is enough to send every record to its cells. A
    // column number out of range instead leaves searched_ empty, and search() then finds nothing.
    everyRecord_ |= s.bytes == Bytes::kCells;
    special_ |= (s.bytes == Bytes::kDate && dates_) || (s.bytes == Bytes::kLogical && (inTrue_ || inFalse_));
    searched_.push_back(s);
  }
  span_ = 0;
  // Fields that are not selected count too, as mayHold() scans the record from its first field to
  // its last in one piece.
  for (const vwhost::Field &f : fields) span_ += f.length;
  lastField_ = fields.empty() ? 0 : fields.size() - 1;
  return !needle_.empty();
}

// A yes may be wrong, since a cell can show less than its stored bytes; search() then checks the
// cell itself.
bool TableSource::bytesMayHold(std::string_view bytes) {
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  if (!anyHigh(p, bytes.size())) return needleAscii_ && asciiFind(p, bytes.size(), needle_);
  if (singleByte_) {
    scratch_.clear();
    for (unsigned char c : bytes) scratch_ += byteFold_[c];
  } else {
    rows_.decoder().decode(bytes, scratch2_);
    folder_.fold(scratch2_, scratch_);
  }
  return scratch_.find(needle_) != std::string::npos;
}

// `special` is passed when mayHold() has already ruled the needle out of the stored bytes. What is
// left to test is text made from them: dates with dashes, and the words true and false.
bool TableSource::columnsMayHold(bool special) {
  for (const Searched &s : searched_) {
    const std::string_view b = rows_.fieldBytes(s.field);
    if (b.size() != s.length) return true;  // cut short: the cells tell
    switch (s.bytes) {
      case Bytes::kText:
        if (!special && bytesMayHold(b)) return true;
        break;
      case Bytes::kDate:
        if (!special && bytesMayHold(b)) return true;
        if (dates_) {
          // Stored 20240115 becomes 2024-01-15, so 24-01 is found although no dash is stored. b[7]
          // is in range because setSearch() gives kDate only to fields of at least 8 bytes, and a
          // shorter b has returned above.
          const char d[10] = {b[0], b[1], b[2], b[3], '-', b[4], b[5], '-', b[6], b[7]};
          if (asciiFind(reinterpret_cast<const uint8_t *>(d), sizeof d, needle_)) return true;
        }
        break;
      case Bytes::kLogical:
        if (!special && bytesMayHold(b)) return true;
        if (inTrue_ || inFalse_) {
          if (b.size() != 1) return true;
          const int v = dbf::logicalByte(static_cast<uint8_t>(b[0]));
          if ((v == 1 && inTrue_) || (v == 0 && inFalse_)) return true;
        }
        break;
      case Bytes::kCells: return true;
    }
  }
  return false;
}

bool TableSource::anyFoldsToAscii(const uint8_t *p) const {
  size_t i = 0;
#if defined(__SSE2__)
  // Only the bytes that are not ASCII are looked up.
  for (; i + 16 <= span_; i += 16) {
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i))));
    for (; bits != 0; bits &= bits - 1)
      if (foldsToAscii_[p[i + static_cast<size_t>(std::countr_zero(bits))]]) return true;
  }
#endif
  for (; i < span_; ++i)
    if (foldsToAscii_[p[i]]) return true;
  return false;
}

// The record must have been loaded with loadBytes(). A true merely costs the reading of its cells,
// while a false drops the record from the search, so doubtful cases answer true.
bool TableSource::mayHold() {
  if (everyRecord_) return true;
  const std::string_view first = rows_.fieldBytes(0), last = rows_.fieldBytes(lastField_);
  // A record cut short, or fields not laid out end to end: the cells tell.
  if (first.data() == nullptr || last.data() + last.size() != first.data() + span_) return true;
  const auto *p = reinterpret_cast<const uint8_t *>(first.data());
  if (needleAscii_) {
    // This pass ignores field ends and takes in fields that are not searched, so a hit may
    // straddle two fields; columnsMayHold() then looks at each searched field by itself.
    const Quick q = quickScan(p, span_, needle_);
    if (q.hit) return columnsMayHold(false);
    // Without an ASCII match, only text that folds to ASCII from other
    // bytes (ß to ss) can hold the needle.
    if (q.high && (!singleByte_ || anyFoldsToAscii(p))) return columnsMayHold(false);
    return special_ && columnsMayHold(true);
  }
  // Text of ASCII bytes folds to ASCII, which holds no other character.
  return anyHigh(p, span_) && columnsMayHold(false);
}

vwhost::Expected<TableSource::Scan> TableSource::search(uint32_t n, uint32_t budget) {
  const uint64_t last = recordCount();
  Scan out;
  if (n == 0 || n > last || searched_.empty() || needle_.empty()) return out;
  size_t g = gapAfter(n);
  for (uint64_t m = n; m <= last; ++m) {
    if (g < gaps_.size() && gaps_[g].lo <= m) {  // no record there is shown
      m = gaps_[g].hi;
      ++g;
      continue;
    }
    // Deleted records use up budget, gaps do not. Record m has not been looked at yet, so the next
    // call has to start with it.
    if (budget-- == 0) {
      out.next = static_cast<uint32_t>(m);
      return out;
    }
    const auto k = static_cast<uint32_t>(m);
    auto deleted = rows_.flags().deleted(k);
    if (!deleted) return vwhost::Error{deleted.error()};
    if (*deleted) continue;
    // mayHold() works on the bytes loaded here, so it must follow directly. The condition is
    // tested only on records the bytes let through, and cells are made only for those that pass
    // both.
    if (vwhost::Status st = rows_.loadBytes(k); !st) return vwhost::Error{st.error()};
    if (!mayHold()) continue;
    if (filtered_) {
      auto match = rows_.matchesRecord(k);
      if (!match) return vwhost::Error{match.error()};
      if (!*match) continue;
    }
    if (vwhost::Status st = read(k, cells_); !st) return vwhost::Error{st.error()};
    for (const Searched &s : searched_) {
      folder_.fold(cells_[s.column], scratch_);
      if (scratch_.find(needle_) != std::string::npos) {
        out.found = k;
        return out;
      }
    }
  }
  // Both numbers are 0 at the end of the table. Unlike scan(), the search notes no gap, because
  // the records it passed over may well be shown and only lack the text.
  return out;
}

}  // namespace dbfview
