/*
 * Acts as a host's block file over a byte vector, with faults on request. The static operations
 * find their object through the handle, ask the fault rules, act on the one shared position and
 * log the call, so a test can check both the outcome and the exact calls made. Opening differs: it
 * receives no handle of an open file and goes to the object that last set an open handler.
 */
#include "memblock.h"

#include <algorithm>
#include <cstring>

namespace vwtest {

MemBlockFile *MemBlockFile::lastOpener_ = nullptr;

std::string describe(const HostCall &c) {
  switch (c.slot) {
    case kRead: return "read(" + std::to_string(c.size) + ")@" + std::to_string(c.offset) + "=" + std::to_string(c.count) + (c.result ? " fail" : "");
    case kSeek: return "seek(" + std::to_string(c.origin) + "," + std::to_string(c.offset) + ")" + (c.result ? " fail" : "");
    case kTell: return "tell=" + std::to_string(c.offset) + (c.result ? " fail" : "");
    case kClose: return "close";
    case kOpen: return "open";
    default: return "slot" + std::to_string(c.slot);
  }
}

MemBlockFile::MemBlockFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
  head_.ops = VwBlockOps{closeOp, readOp, nullptr, seekOp, tellOp, nullptr, openOp};
  // The operations get back to the object through this pointer, so the object must stay at its
  // address while a handle is in use.
  head_.owner = this;
}

MemBlockFile::~MemBlockFile() {
  // Cleared only if still this object; a later opener keeps its place.
  if (lastOpener_ == this) lastOpener_ = nullptr;
}

void MemBlockFile::setOpenHandler(OpenHandler handler) {
  onOpen_ = std::move(handler);
  lastOpener_ = this;
}

MemBlockFile *MemBlockFile::from(VwBlockFile bf) { return reinterpret_cast<Head *>(bf)->owner; }

// n counts matching calls from now: 1 fails the next one, 0 none. Slot -1 matches every slot that
// asks the rules.
void MemBlockFile::failNth(int slot, int n) {
  failSlot_ = slot;
  failCountdown_ = n;
}

void MemBlockFile::failAll(int slot, bool on) { failAll_[slot] = on; }

bool MemBlockFile::shouldFail(int slot) {
  bool fail = failAll_[slot];
  // Only matching calls count down. After failNth(kRead, 2) the first read takes 2 to 1, the
  // second reaches 0 and fails, and later reads pass again.
  if (failCountdown_ > 0 && (failSlot_ == slot || failSlot_ == -1) && --failCountdown_ == 0) fail = true;
  if (fail) ++faultsInjected;
  return fail;
}

bool MemBlockFile::shouldFail(const HostCall &c) {
  const bool byRule = failIf && failIf(c);
  // Asked even when failIf has already decided, so the countdown keeps moving. That call counts
  // its own faults, hence the check below against counting one twice.
  const bool fail = shouldFail(c.slot);
  if (byRule && !fail) ++faultsInjected;
  return byRule || fail;
}

size_t MemBlockFile::count(int slot) const {
  size_t n = 0;
  for (const auto &c : calls) n += c.slot == slot;
  return n;
}

// Searches the log backwards, so it needs logCalls on; without a successful read it returns a
// blank read record.
HostCall MemBlockFile::lastRead() const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->slot == kRead && it->result == 0) return *it;
  return HostCall{kRead};
}

void MemBlockFile::log(const HostCall &c) {
  ++callCount;
  if (logCalls) calls.push_back(c);
}

int32_t MemBlockFile::closeOp(VwBlockFile bf) {
  auto *f = from(bf);
  HostCall c{kClose};
  c.result = f->shouldFail(c) ? 1 : 0;
  f->log(c);
  return c.result;
}

int32_t MemBlockFile::readOp(VwBlockFile bf, void *dst, uint32_t size, uint32_t *count) {
  auto *f = from(bf);
  HostCall c{kRead};
  c.size = size;
  c.offset = f->position;
  const bool pastEnd = f->position >= f->data.size();
  // Overwrites the buffer first, so that a caller using bytes beyond the returned count meets the
  // poison instead of old data. At or past the end, poisonPastEnd can shorten the stretch.
  std::memset(dst, kPoison, pastEnd && f->poisonPastEnd < size ? f->poisonPastEnd : size);
  // A failed read leaves the position alone and reports whatever count the test has chosen.
  if (f->shouldFail(c)) {
    *count = f->countOnFailedRead;
    c.count = *count;
    c.result = 1;
    f->log(c);
    return 1;
  }
  uint32_t n = 0;
  if (!pastEnd) {
    n = static_cast<uint32_t>(f->data.size() - f->position);
    if (n > size) n = size;
    // With 10 bytes left, a size of 50 and maxRead 4, n goes from 10 to 4; a maxRead of 0 sets no
    // cap.
    if (f->maxRead != 0 && n > f->maxRead) n = f->maxRead;
  }
  if (f->readLimit) n = std::min(n, f->readLimit(n));  // asked at the end too, where it has nothing to cut
  // The position may lie beyond the data, so no pointer is formed from it when there is nothing to
  // copy.
  if (n != 0) std::memcpy(dst, f->data.data() + f->position, n);
  f->position += n;
  *count = n;
  c.count = n;
  f->log(c);
  return 0;
}

int32_t MemBlockFile::seekOp(VwBlockFile bf, int32_t origin, uint32_t offset) {
  auto *f = from(bf);
  HostCall c{kSeek};
  c.origin = origin;
  c.offset = offset;
  if (f->shouldFail(c)) {
    c.result = 1;
  } else if (origin == VW_SEEK_SET) {
    f->position = offset;
  } else if (origin == VW_SEEK_END) {
    // Unsigned wrap-around makes backward seeks work: on 100 bytes, offset 0xFFFFFFFC (-4) lands
    // at 96. Positions past the end are accepted, and reads there return 0 bytes.
    f->position = static_cast<uint32_t>(f->data.size()) + offset;
  } else if (origin == VW_SEEK_CUR) {
    f->position += offset;
  } else {
    c.result = 1;
  }
  f->log(c);
  return c.result;
}

int32_t MemBlockFile::tellOp(VwBlockFile bf, uint32_t *position) {
  auto *f = from(bf);
  HostCall c{kTell};
  // On failure the caller's variable is not touched.
  if (f->shouldFail(c)) {
    c.result = 1;
  } else {
    *position = f->position;
    c.offset = f->position;
  }
  f->log(c);
  return c.result;
}

int32_t MemBlockFile::openOp(VwBlockFile *out, int32_t kind, const void *what, int32_t flags) {
  MemBlockFile *f = lastOpener_;
  // With no opener there is no log to write to, so the call fails unrecorded.
  if (f == nullptr) return 1;
  HostCall c{kOpen};
  c.origin = kind;
  c.offset = static_cast<uint32_t>(flags);
  // The handler alone decides the result; failNth, failAll and failIf are not consulted for opens.
  c.result = f->onOpen_ ? f->onOpen_(out, kind, what, flags) : 1;
  f->log(c);
  return c.result;
}

}  // namespace vwtest
