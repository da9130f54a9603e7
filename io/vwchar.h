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
#ifndef VW_CHAR_H
#define VW_CHAR_H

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
};

// Refill: moves the window on, asks the host, and yields the first new byte,
// or -1 when the host delivered nothing.
int vxfilbuf(VwCharFile *cf) noexcept;

// The next byte as 0..255, or -1 when no byte could be had.
inline int VwCharGet(VwCharFile *cf) noexcept {
  if (--cf->unreadCount >= 0) return *cf->nextByte++;
  return vxfilbuf(cf);
}

// Bulk form of VwCharGet for a stretch that lies wholly in the window: the
// bytes, the fields and the host calls are exactly those of n VwCharGet.
inline uint32_t VwCharWindowLeft(const VwCharFile *cf) noexcept {
  return cf->unreadCount > 0 ? static_cast<uint32_t>(cf->unreadCount) : 0;
}
inline const uint8_t *VwCharTake(VwCharFile *cf, uint32_t n) noexcept {  // n <= VwCharWindowLeft
  const uint8_t *p = cf->nextByte;
  cf->nextByte += n;
  cf->unreadCount -= static_cast<int32_t>(n);
  return p;
}

// Whether the next VwCharGet stands at or past the file's known size, where
// it yields -1 without a host call.
inline bool VwCharPastEnd(const VwCharFile *cf) noexcept {
  return cf->unreadCount <= 0 && cf->sizeKnown && uint64_t{cf->bufferPos} + cf->validCount >= cf->fileSize;
}
// n VwCharGet at once where VwCharPastEnd holds: each would yield -1 and
// count one byte, and none would call the host.
void VwCharTakeMissing(VwCharFile *cf, uint32_t n) noexcept;

VwCharFile *VwBlockToChar(VwBlockFile bf) noexcept;  // NULL when memory runs out
VwBlockFile VwCharToBlock(VwCharFile *cf) noexcept;  // frees the reader; the file stays where it is
uint32_t VwCharTell(const VwCharFile *cf) noexcept;  // no host call
// origin 1: from the current position; 2: from the end (which also tells the
// reader the file's size); anything else: from the start.  0, or -1 when a
// host seek (or the tell after an end seek) failed.
int32_t VwCharSeek(VwCharFile *cf, uint32_t offset, int32_t origin) noexcept;

#endif  // VW_CHAR_H
