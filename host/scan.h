// Finding the bytes a writer cannot copy as they are, several bytes a
// step: sixteen with SSE2, eight in a machine word elsewhere.  Both ways
// are compiled everywhere (the word way is plain C++), so one test runs
// both on the same cases; the writers take the widest the machine has.
//
// The plain copy reads a NUL-terminated text without knowing its length,
// so it reads bytes past the NUL.  It never reads past the 4096-byte
// boundary after them (a page boundary on every machine this runs on):
// near one it takes the aligned block instead, which cannot cross it.
#ifndef VWHOST_SCAN_H
#define VWHOST_SCAN_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The sanitizer would report the bytes past a text's NUL that a wide load
// takes with it; they are read but never used.  Only the loads are exempt.
#if defined(__SANITIZE_ADDRESS__)
#define VWHOST_LOAD_PAST_END __attribute__((no_sanitize_address, noinline)) inline
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VWHOST_LOAD_PAST_END __attribute__((no_sanitize_address, noinline)) inline
#endif
#endif
#ifndef VWHOST_LOAD_PAST_END
#define VWHOST_LOAD_PAST_END inline
#endif

namespace vwhost::scan {

// The bytes that stop a copy: every byte below `below`, every byte from
// 0x80 up when `high`, and the first `count` bytes of `exact`.
struct StopSet {
  uint8_t below = 0;
  bool high = false;
  uint8_t count = 0;
  uint8_t exact[4] = {};

  constexpr bool has(uint8_t c) const {
    if (c < below || (high && c >= 0x80)) return true;
    for (uint8_t k = 0; k < count; ++k)
      if (c == exact[k]) return true;
    return false;
  }
};

// What each format writes differently from the bytes it is given.  The
// plain sets add every byte from 0x80 up: raw text in a code page is
// copied only while it is ASCII, anything else is decoded first.  They
// also take every control byte up to CR, which the fast path then leaves
// to the ordinary one: one signed comparison finds those and the high
// bytes together, where a comparison each for CR, LF and TAB cost more.
inline constexpr StopSet kCsvQuote{0, false, 4, {',', '"', '\r', '\n'}};
inline constexpr StopSet kCsvPlain{'\r' + 1, true, 2, {',', '"'}};
inline constexpr StopSet kQuoteMark{0, false, 1, {'"'}};
inline constexpr StopSet kTsvEscape{0, false, 4, {'\t', '\n', '\r', '\\'}};
inline constexpr StopSet kTsvPlain{'\r' + 1, true, 1, {'\\'}};
inline constexpr StopSet kJsonEscape{0x20, false, 3, {'"', '\\', 0x7F}};
inline constexpr StopSet kJsonPlain{0x20, true, 3, {'"', '\\', 0x7F}};
inline constexpr StopSet kControls{0x20, false, 1, {0x7F}};
inline constexpr StopSet kTablePlain{0x20, true, 1, {0x7F}};
inline constexpr StopSet kNulOnly{0, false, 0, {}};  // a copy of the text, whatever it holds
inline constexpr StopSet kHighBytes{0, true, 0, {}};  // bytes outside ASCII

// copyPlain's answer for a text that holds a stop byte or is too long.
inline constexpr size_t kNotPlain = static_cast<size_t>(-1);
// Bytes past the copied text that copyPlain may write (they mean nothing).
inline constexpr size_t kCopySlack = 32;

namespace detail {

constexpr size_t kPage = 4096;

inline size_t pageLeft(const char *p) { return kPage - (reinterpret_cast<uintptr_t>(p) & (kPage - 1)); }

// ---- Eight bytes in a word ----------------------------------------------------

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;

using UnalignedWord __attribute__((may_alias, aligned(1))) = uint64_t;

VWHOST_LOAD_PAST_END uint64_t loadRaw(const char *p) { return *reinterpret_cast<const UnalignedWord *>(p); }

// A word as loaded, with the byte that came first in its lowest byte
// whatever the machine's order.
constexpr uint64_t inOrder(uint64_t raw) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(raw);
  return raw;
}
inline uint64_t loadWord(const char *p) { return inOrder(loadRaw(p)); }

// 0x80 in each byte of w that is zero, exactly: no carry crosses a byte.
constexpr uint64_t zeroBytes(uint64_t w) { return ~(((w & kLows) + kLows) | w | kLows); }

// 0x80 in each byte of w that is in S.
template <StopSet S>
constexpr uint64_t stopBytes(uint64_t w) {
  uint64_t m = 0;
  if constexpr (S.below > 0) m |= ~((w & kLows) + (0x80 - S.below) * kOnes) & ~w & kHighs;  // below 0x80 and below `below`
  if constexpr (S.high) m |= w & kHighs;
  for (uint8_t k = 0; k < S.count; ++k) m |= zeroBytes(w ^ (S.exact[k] * kOnes));
  return m;
}
static_assert(zeroBytes(0x0100FF7F80000001ull) == 0x0080000000808000ull);
static_assert(stopBytes<kJsonPlain>(0x7F5C221F20FF4100ull) == 0x8080808000800080ull);

constexpr size_t firstByte(uint64_t m) { return static_cast<size_t>(std::countr_zero(m)) / 8; }
constexpr uint64_t bytesBelow(size_t n) { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

// ---- Sixteen bytes with SSE2 --------------------------------------------------

#if defined(__SSE2__)
VWHOST_LOAD_PAST_END __m128i loadBlock(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
VWHOST_LOAD_PAST_END __m128i loadAligned(const char *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }

[[gnu::always_inline]] inline uint32_t zeroMask(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// Bit i set where byte i of v is in S.
template <StopSet S>
[[gnu::always_inline]] inline uint32_t stopMask(__m128i v) {
  __m128i m = _mm_setzero_si128();
  if constexpr (S.below > 0 && S.high) {
    m = _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(S.below)));  // signed: bytes from 0x80 up are below too
  } else {
    if constexpr (S.below > 0) m = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(S.below - 1))), v);
    if constexpr (S.high) m = _mm_or_si128(m, v);  // the sign bit is what movemask takes
  }
  for (uint8_t k = 0; k < S.count; ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(S.exact[k]))));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}
#endif

}  // namespace detail

// ---- Copying a plain text -----------------------------------------------------
//
// copyPlain<S>(dst, text, max) copies the NUL-terminated text into dst in
// the pass that finds its length, and gives that length when it is at most
// max and no byte of the text is in S; otherwise kNotPlain, with dst
// holding bytes that mean nothing.  dst has room for max + kCopySlack
// bytes: whole blocks are stored, also past the NUL.

template <StopSet S>
size_t copyPlainWords(char *dst, const char *text, size_t max) {
  using namespace detail;
  for (size_t i = 0;;) {
    const char *p = text + i;
    if (pageLeft(p) < 8) {
      // The last bytes before a page boundary, one at a time.
      for (const char *end = p + pageLeft(p); p != end; ++p, ++i) {
        const auto c = static_cast<uint8_t>(*p);
        if (c == 0) return i;
        if (S.has(c) || i == max) return kNotPlain;
        dst[i] = static_cast<char>(c);
      }
      continue;
    }
    const uint64_t raw = loadRaw(p), w = inOrder(raw);
    std::memcpy(dst + i, &raw, 8);
    const uint64_t stops = stopBytes<S>(w);
    if (const uint64_t nul = zeroBytes(w); nul != 0) {
      const size_t n = firstByte(nul);
      return (stops & bytesBelow(n)) != 0 || i + n > max ? kNotPlain : i + n;
    }
    if (stops != 0 || i + 8 > max) return kNotPlain;
    i += 8;
  }
}

#if defined(__SSE2__)
namespace detail {

// Two blocks at p under one mask: the text's length from p when it ends
// in them, else kNotPlain with *stops telling whether a stop byte came first.
template <StopSet S>
[[gnu::always_inline]] inline size_t twoBlocks(char *dst, const char *p, bool *stopped) {
  const __m128i a = loadBlock(p), b = loadBlock(p + 16);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), a);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), b);
  const uint32_t nul = zeroMask(a) | zeroMask(b) << 16;
  const uint32_t stops = stopMask<S>(a) | stopMask<S>(b) << 16;
  if (nul == 0) {
    *stopped = stops != 0;
    return kNotPlain;
  }
  const auto n = static_cast<size_t>(std::countr_zero(nul));
  *stopped = (stops & ((1u << n) - 1)) != 0;
  return n;
}

// The text from text + i on, past the first 32 bytes or near a page boundary.
template <StopSet S>
__attribute__((noinline)) size_t copyPlainRest(char *dst, const char *text, size_t max, size_t i) {
  for (;;) {
    const char *p = text + i;
    if (pageLeft(p) < 32) {
      // The aligned block that holds p, whose bytes before p are shifted
      // out of the masks: it cannot cross the boundary.
      const char *block = p - (reinterpret_cast<uintptr_t>(p) & 15);
      const auto skip = static_cast<unsigned>(p - block);
      const __m128i v = loadAligned(block);
      const uint32_t nul = zeroMask(v) >> skip, stops = stopMask<S>(v) >> skip;
      const size_t n = nul != 0 ? static_cast<size_t>(std::countr_zero(nul)) : 16 - skip;
      if ((stops & ((1u << n) - 1)) != 0 || i + n > max) return kNotPlain;
      std::memcpy(dst + i, p, n);
      if (nul != 0) return i + n;
      i += n;
      continue;
    }
    bool stopped;
    const size_t n = twoBlocks<S>(dst + i, p, &stopped);
    if (stopped) return kNotPlain;
    if (n != kNotPlain) return i + n <= max ? i + n : kNotPlain;
    if (i + 32 > max) return kNotPlain;
    i += 32;
  }
}

}  // namespace detail

template <StopSet S>
[[gnu::always_inline]] inline size_t copyPlainSse2(char *dst, const char *text, size_t max) {
  using namespace detail;
  // Most cells end in their first 32 bytes, and one test then finds where,
  // whatever their length; the rest is out of line.
  if (pageLeft(text) >= 32) [[likely]] {
    bool stopped;
    const size_t n = twoBlocks<S>(dst, text, &stopped);
    if (n != kNotPlain && !stopped && n <= max) [[likely]]
      return n;
    if (stopped || n != kNotPlain || max < 32) return kNotPlain;
    return copyPlainRest<S>(dst, text, max, 32);
  }
  return copyPlainRest<S>(dst, text, max, 0);
}
#endif

template <StopSet S>
[[gnu::always_inline]] inline size_t copyPlain(char *dst, const char *text, size_t max) {
#if defined(__SSE2__)
  return copyPlainSse2<S>(dst, text, max);
#else
  return copyPlainWords<S>(dst, text, max);
#endif
}

// ---- Finding a stop byte in sized text -----------------------------------------
//
// findStop<S>(s) gives the index of the first byte of s that is in S, or
// s.size() when there is none.  It reads no byte outside s.

template <StopSet S>
size_t findStopWords(std::string_view s) {
  using namespace detail;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (const uint64_t m = stopBytes<S>(loadWord(s.data() + i)); m != 0) return i + firstByte(m);
  for (; i < s.size(); ++i)
    if (S.has(static_cast<uint8_t>(s[i]))) return i;
  return i;
}

#if defined(__SSE2__)
template <StopSet S>
size_t findStopSse2(std::string_view s) {
  using namespace detail;
  size_t i = 0;
  for (; i + 16 <= s.size(); i += 16)
    if (const uint32_t m = stopMask<S>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i))); m != 0)
      return i + static_cast<size_t>(std::countr_zero(m));
  // The tail: a word, then bytes.
  if (i + 8 <= s.size()) {
    if (const uint64_t m = stopBytes<S>(loadWord(s.data() + i)); m != 0) return i + firstByte(m);
    i += 8;
  }
  for (; i < s.size(); ++i)
    if (S.has(static_cast<uint8_t>(s[i]))) return i;
  return i;
}
#endif

template <StopSet S>
size_t findStop(std::string_view s) {
#if defined(__SSE2__)
  return findStopSse2<S>(s);
#else
  return findStopWords<S>(s);
#endif
}

}  // namespace vwhost::scan

#endif  // VWHOST_SCAN_H
