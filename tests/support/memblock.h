// A memory block file for tests: a host double that records every call,
// fails the Nth call of a slot (or of all slots) on request, reads short on
// request and poisons the unused tail of every read buffer, so that a
// reader that trusts bytes past the count is caught.
#ifndef VWTEST_MEMBLOCK_H
#define VWTEST_MEMBLOCK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vwblock.h"

namespace vwtest {

enum Slot { kClose = 0, kRead = 1, kSeek = 3, kTell = 4, kOpen = 6 };

struct HostCall {
  int slot;
  int32_t origin = 0;      // seek
  uint32_t offset = 0;     // seek: offset; read: position read from; tell: position told
  uint32_t size = 0;       // read: size asked
  uint32_t count = 0;      // read: bytes placed
  int32_t result = 0;
  bool operator==(const HostCall &) const = default;
};
std::string describe(const HostCall &c);

inline constexpr uint8_t kPoison = 0xA5;

class MemBlockFile {
 public:
  explicit MemBlockFile(std::vector<uint8_t> bytes = {});
  MemBlockFile(const MemBlockFile &) = delete;
  MemBlockFile &operator=(const MemBlockFile &) = delete;

  VwBlockFile handle() { return &head_.ops; }
  static MemBlockFile *from(VwBlockFile bf);

  std::vector<uint8_t> data;  // the file
  uint32_t position = 0;      // where the host's file stands
  uint32_t maxRead = 0;       // non-zero: a read places at most this many bytes
  // Asked at every read that succeeds, with the bytes it would place (0 at
  // the end): how many it places, at most those (a host that reads short by
  // its own rule).
  std::function<uint32_t(uint32_t)> readLimit;
  std::vector<HostCall> calls;
  // Off: calls are answered but not logged, for a caller that makes
  // millions of them (the fuzz target); callCount counts them all the same.
  bool logCalls = true;
  uint64_t callCount = 0;
  // Bytes poisoned by a read at or past the end of the file, where a reader
  // asks one byte at a time: a few are enough there.
  uint32_t poisonPastEnd = UINT32_MAX;

  // Fail the n-th (1-based) future call of `slot`; -1 as slot counts every slot.
  void failNth(int slot, int n);
  void failAll(int slot, bool on = true);  // every call of slot fails
  // A failing read still stores this count, to check that it is disregarded.
  uint32_t countOnFailedRead = 7;
  // Fails every call it answers true for; it sees the call as logged so far
  // (slot, and for a seek the origin and offset, for a read the position;
  // close and tell as their slot alone).
  std::function<bool(const HostCall &)> failIf;
  int faultsInjected = 0;

  size_t count(int slot) const;
  // The bytes the last successful read placed, [offset, offset + count):
  // what a reader that refills with one read holds as its window.  Empty
  // (count 0) before any.
  HostCall lastRead() const;
  void clearCalls() { calls.clear(); }

  // Answers open (slot 6).  Open gets no handle of its own (its first
  // argument is where the new handle goes), so the double that set a
  // handler last answers every open.
  using OpenHandler = std::function<int32_t(VwBlockFile *out, int32_t kind, const void *what, int32_t flags)>;
  void setOpenHandler(OpenHandler handler);
  ~MemBlockFile();

 private:
  struct Head {
    VwBlockOps ops;  // first: a VwBlockFile points here
    MemBlockFile *owner;
  };
  static_assert(offsetof(Head, ops) == 0, "base first");
  Head head_;
  int failSlot_ = -2, failCountdown_ = 0;
  bool failAll_[8] = {};

  bool shouldFail(int slot);
  bool shouldFail(const HostCall &c);
  void log(const HostCall &c);
  static int32_t closeOp(VwBlockFile bf);
  static int32_t readOp(VwBlockFile bf, void *dst, uint32_t size, uint32_t *count);
  static int32_t seekOp(VwBlockFile bf, int32_t origin, uint32_t offset);
  static int32_t tellOp(VwBlockFile bf, uint32_t *position);
  static int32_t openOp(VwBlockFile *out, int32_t kind, const void *what, int32_t flags);
  OpenHandler onOpen_;
  static MemBlockFile *lastOpener_;
};

}  // namespace vwtest

#endif  // VWTEST_MEMBLOCK_H
