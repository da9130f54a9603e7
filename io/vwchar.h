// Buffered character reader over one host block file.
//
// The reader holds a window of up to 2048 bytes of the file and hands out
// bytes one at a time with VwCharGet, a rule applied in place: one
// decrement, one comparison, one load.  Only when the window is used up does
// it call the refill vxfilbuf, which asks the host for the next 2048 bytes
// (one tell and one read in sequential reading).  A seek inside the window
// costs no host call.
//
// Invariants:
//  - the next byte's position is bufferPos + validCount - unreadCount;
//  - unreadCount >= 0: unreadCount <= validCount <= 2048, and when > 0,
//    nextByte = buffer + validCount - unreadCount;
//  - unreadCount < 0 only while validCount is 0: minus the reads in a row
//    that yielded -1 (each counts as one byte consumed).
//
// Once a seek from the end has told the reader the file's size, a refill at
// or past that size yields -1 without asking the host: what a table's
// header claims beyond its file then costs no host call, however much it
// claims.
//
// What a failed host call leaves behind.  The reader never gives up on its
// file: every failure is absorbed where it happens, and reading goes on.
//  - A failed tell in a refill: nothing visible; the refill seeks anyway.
//  - A failed seek of a repositioning (VwCharSeek, origin 0 or 1, outside
//    the window): VwCharSeek returns -1, but the target counts as the
//    position all the same and the next refill seeks there again, so a
//    caller may ignore the result.
//  - A failed read, a read of 0 bytes (the end of the file) and a read that
//    reports more bytes than asked for: that byte is -1 (each such byte
//    counts as one consumed), and the next refill reads again from where
//    the failed one began.  In sequential reading every later byte
//    therefore comes one place late per failure, until the next seek.
//  - A failed seek or tell while learning the file's size (VwCharSeek,
//    origin 2): VwCharSeek returns -1 and the reader is as it was; the size
//    stays unknown.
//  - A failed seek in a refill: the read that follows decides; it reads
//    wherever the file stands, and those bytes are the window until the
//    reader leaves it.
//
// Names: the routines the product defines keep its names (VwChar...,
// vxfilbuf); helpers of our own are lower camel case in namespace vw, as
// everywhere in io/ and filter/.  Every host call goes through the funnels
// of vwhostio.h.  Preconditions are asserted in debug builds.
#ifndef VW_CHAR_H
#define VW_CHAR_H

#include <cassert>
#include <cstdint>

#include "vsdbs.h"

inline constexpr uint32_t kVwWindowSize = 2048;
// Bytes of the buffer past the window: a cell may be looked at in fixed
// blocks of up to 128 bytes from anywhere in the window, never outside the
// buffer.  The refill never fills them.
inline constexpr uint32_t kVwBufferSlack = 128;

struct VwCharFile {
  // Wider than the 16 bits a failed-read count needs, and held at a floor by
  // the refill, so that no number of reads past the end can wrap it.
  int32_t unreadCount;
  uint32_t validCount;  // bytes the last refill placed in buffer; 0: empty window
  uint32_t bufferPos;   // file position of buffer[0]
  uint8_t buffer[kVwWindowSize + kVwBufferSlack];
  const uint8_t *nextByte;  // the next byte to take, while unreadCount > 0
  VwBlockFile blockFile;    // not owned: the reader never closes it
  uint32_t fileSize;        // the file's size, as the last seek from the end found it
  bool sizeKnown;           // false until such a seek succeeds
  // The table reader's own (filter/table.cpp gives them their meaning):
  // how each shown field of the instance named here is converted, worked
  // out when that instance's section was read through this reader, so
  // that a record read by position need not work it out again.
  const VwDbsProc *stepsOf;  // that instance, or null for none
  uint64_t stepsKey;         // its field count and record layout then
  uint32_t stepsSpan;        // the record bytes those fields and the skipped ones take
  uint32_t steps[VW_FIELD_LIMIT];
};

// Refill: moves the window on, asks the host for the next 2048 bytes, and
// yields the first new byte, or -1 when the host delivered nothing (see the
// failures above) or the window stands at or past the known size.  Called
// only by VwCharGet, when the window is used up.
int vxfilbuf(VwCharFile *cf) noexcept;

// The next byte as 0..255, or -1 when no byte could be had; the position
// moves on by one either way.
inline int VwCharGet(VwCharFile *cf) noexcept {
  if (--cf->unreadCount >= 0) return *cf->nextByte++;
  return vxfilbuf(cf);
}

// A new reader over bf at position 0, with an empty window; no host call.
// NULL when memory runs out.  The reader does not own bf.
VwCharFile *VwBlockToChar(VwBlockFile bf) noexcept;
// Frees the reader (not NULL) and hands back its block file, which stays
// open wherever the host left it.  No host call.
VwBlockFile VwCharToBlock(VwCharFile *cf) noexcept;
// The position of the next byte VwCharGet gives.  No host call.
uint32_t VwCharTell(const VwCharFile *cf) noexcept;
// Moves the position: origin 1 (VW_SEEK_CUR) adds offset to it, origin 2
// (VW_SEEK_END) puts it offset bytes past the end (which also tells the
// reader the file's size), anything else sets it to offset.  A target in
// the window costs no host call (origin 2 always seeks and tells).  0, or
// -1 when a host seek (or the tell after an end seek) failed; what each
// failure leaves behind is said above.
int32_t VwCharSeek(VwCharFile *cf, uint32_t offset, int32_t origin) noexcept;

// ---- The reader's bulk forms, for the table reader's hot paths ----------
namespace vw {

// Bytes of the window not yet taken; 0 when it is used up.  No host call.
inline uint32_t windowLeft(const VwCharFile *cf) noexcept {
  return cf->unreadCount > 0 ? static_cast<uint32_t>(cf->unreadCount) : 0;
}
// Bulk form of VwCharGet for a stretch that lies wholly in the window
// (n <= windowLeft): the bytes, the fields and the host calls (none)
// are exactly those of n VwCharGet.  The n bytes, valid until the next
// refill or seek; behind them the buffer has kVwBufferSlack bytes more.
inline const uint8_t *takeInWindow(VwCharFile *cf, uint32_t n) noexcept {
  assert(n <= windowLeft(cf));
  const uint8_t *p = cf->nextByte;
  cf->nextByte += n;
  cf->unreadCount -= static_cast<int32_t>(n);
  return p;
}

// Whether the next VwCharGet stands at or past the file's known size, where
// it yields -1 without a host call.
inline bool atKnownEnd(const VwCharFile *cf) noexcept {
  return cf->unreadCount <= 0 && cf->sizeKnown && uint64_t{cf->bufferPos} + cf->validCount >= cf->fileSize;
}
// n VwCharGet at once where atKnownEnd holds: each would yield -1 and
// count one byte, and none would call the host.
void takeMissing(VwCharFile *cf, uint32_t n) noexcept;

}  // namespace vw

#endif  // VW_CHAR_H
