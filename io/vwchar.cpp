#include "vwchar.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "vwhostio.h"

namespace {
// Where a run of failed reads stops counting; far below any count a table
// can cause, far above the point where the decrement would overflow.
constexpr int32_t kUnreadFloor = INT32_MIN / 2;
}  // namespace

int vxfilbuf(VwCharFile *cf) noexcept {
  assert(cf->unreadCount < 0);  // VwCharGet has taken the byte it asks for
  cf->bufferPos += cf->validCount;
  if (cf->sizeKnown && cf->bufferPos >= cf->fileSize) {
    cf->validCount = 0;
    if (cf->unreadCount < kUnreadFloor) cf->unreadCount = kUnreadFloor;
    return -1;
  }
  uint32_t hostPos = 0;
  // A failed tell reports no position: seek to bufferPos as if the file had moved.
  if (vw::hostTell(cf->blockFile, &hostPos) != 0 || hostPos != cf->bufferPos)
    // A failed seek is not a failed refill: the read that follows decides.
    (void)vw::hostSeek(cf->blockFile, VW_SEEK_SET, cf->bufferPos);
  if (vw::hostRead(cf->blockFile, cf->buffer, kVwWindowSize, &cf->validCount) != 0) cf->validCount = 0;
  if (cf->validCount > kVwWindowSize) cf->validCount = 0;  // a host that overfills delivered nothing usable
  if (cf->validCount == 0) {
    if (cf->unreadCount < kUnreadFloor) cf->unreadCount = kUnreadFloor;
    return -1;
  }
  cf->unreadCount = static_cast<int32_t>(cf->validCount) - 1;
  cf->nextByte = cf->buffer + 1;
  return cf->buffer[0];
}

uint32_t VwCharTell(const VwCharFile *cf) noexcept {
  return cf->bufferPos + cf->validCount - static_cast<uint32_t>(cf->unreadCount);
}

int32_t VwCharSeek(VwCharFile *cf, uint32_t offset, int32_t origin) noexcept {
  uint32_t target = offset;
  if (origin == VW_SEEK_CUR) {
    target = offset + VwCharTell(cf);
  } else if (origin == VW_SEEK_END) {
    if (vw::hostSeek(cf->blockFile, VW_SEEK_END, offset) != 0) return -1;
    if (vw::hostTell(cf->blockFile, &target) != 0) return -1;
    // The host stands at size + offset, in 32-bit arithmetic.
    cf->fileSize = target - offset;
    cf->sizeKnown = true;
  }
  const uint32_t inWindow = target - cf->bufferPos;
  if (target >= cf->bufferPos && inWindow < cf->validCount) {
    cf->unreadCount = static_cast<int32_t>(cf->validCount - inWindow);
    cf->nextByte = cf->buffer + inWindow;
    return 0;
  }
  cf->validCount = 0;
  cf->unreadCount = 0;
  const int32_t rc = vw::hostSeek(cf->blockFile, VW_SEEK_SET, target);
  cf->bufferPos = target;
  return rc != 0 ? -1 : 0;
}

VwCharFile *VwBlockToChar(VwBlockFile bf) noexcept {
  // The C allocator and placement new, not operator new: the filter then
  // needs no C++ runtime, and a C host can load it without one.
  static_assert(alignof(VwCharFile) <= alignof(max_align_t));
  void *room = std::malloc(sizeof(VwCharFile));
  if (room == nullptr) return nullptr;
  auto *cf = new (room) VwCharFile;
  cf->bufferPos = 0;
  cf->validCount = 0;
  cf->unreadCount = 0;
  cf->nextByte = cf->buffer;
  cf->blockFile = bf;
  cf->fileSize = 0;
  cf->sizeKnown = false;
  cf->stepsOf = nullptr;
  cf->stepsKey = 0;
  cf->stepsSpan = 0;
  // Cells may be looked at in fixed-size blocks that run past the bytes a
  // refill delivered (never past the buffer): let those bytes be defined.
  std::memset(cf->buffer, 0, sizeof cf->buffer);
  return cf;
}

VwBlockFile VwCharToBlock(VwCharFile *cf) noexcept {
  assert(cf != nullptr);
  VwBlockFile bf = cf->blockFile;
  static_assert(std::is_trivially_destructible_v<VwCharFile>);
  std::free(cf);
  return bf;
}

namespace vw {

void takeMissing(VwCharFile *cf, uint32_t n) noexcept {
  if (n == 0) return;
  assert(atKnownEnd(cf));
  cf->bufferPos += cf->validCount;
  cf->validCount = 0;
  // As n refills in a row would leave it: lowered by n, held at the floor.
  const int64_t lowered = int64_t{cf->unreadCount} - n;
  cf->unreadCount = lowered < kUnreadFloor ? kUnreadFloor : static_cast<int32_t>(lowered);
}

}  // namespace vw
