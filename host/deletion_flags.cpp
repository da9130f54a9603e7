/*
 * Answers which records are live or deleted from one held block of flag bytes, replaced when a
 * record outside it is asked for. nextLive and previousLive step record by record through
 * deleted(), which calls load() on a miss and passes on the direction of travel, so that the new
 * block covers the records coming next.
 */
#include "deletion_flags.h"

#include <algorithm>
#include <cassert>

#include "dbfformat.h"

namespace vwhost {

uint32_t DeletionFlags::flagAt(uint32_t n) const {
  assert(n >= 1);
  return static_cast<uint32_t>(dbf::recordPosition(headerLength_, recordLength_, n - 1) - 1);
}

Expected<bool> DeletionFlags::load(uint32_t n, bool backward) {
  if (n < 1 || n > count_ || recordLength_ == 0) return false;
  const uint32_t k = std::min(kRecords, kSpan / recordLength_ + 1);
  uint32_t a = n, b = n;
  if (backward) a = n > k ? n - k + 1 : 1;
  else b = std::min(count_, n + (k - 1));
  // Zeros stand for flags the file does not deliver, and so read as live.
  flags_.assign(b - a + 1, 0);
  first_ = a;
  // The last record adds only its flag: with 100-byte records k is 2622 and a full block spans
  // 2621 * 100 + 1 = 262101 bytes.
  const uint64_t span = uint64_t{b - a} * recordLength_ + 1;
  if (span <= kSpan) {
    // Read in place where the file holds the block, else into bytes_.
    if (bytes_ == nullptr) bytes_.reset(new uint8_t[kSpan]);
    auto got = file_.readView(flagAt(a), static_cast<uint32_t>(span), bytes_.get());
    if (!got) {
      flags_.clear();
      return Error{got.error()};
    }
    const std::span<const uint8_t> bytes = *got;
    for (uint32_t i = 0; i < flags_.size(); ++i) {
      const uint64_t at = uint64_t{i} * recordLength_;
      if (at < bytes.size()) flags_[i] = bytes[at];
    }
  } else {
    // Records longer than a block: one flag a read.
    for (uint32_t i = 0; i < flags_.size(); ++i) {
      auto byte = file_.readAt(flagAt(a + i), 1);
      if (!byte) {
        flags_.clear();
        return Error{byte.error()};
      }
      if (!byte->empty()) flags_[i] = (*byte)[0];
    }
  }
  return flags_[n - first_] == dbf::kDeleted;
}

Expected<uint32_t> DeletionFlags::nextLive(uint32_t n) {
  // The m != 0 test ends the loop if m wraps, which it would with a count_ of 4294967295.
  for (uint32_t m = std::max<uint32_t>(n, 1); m <= count_ && m != 0; ++m) {
    auto d = deleted(m, false);
    if (!d) return Error{d.error()};
    if (!*d) return m;
  }
  return 0u;
}

Expected<uint32_t> DeletionFlags::previousLive(uint32_t n) {
  for (uint32_t m = std::min(n, count_); m >= 1; --m) {
    auto d = deleted(m, true);
    if (!d) return Error{d.error()};
    if (!*d) return m;
  }
  return 0u;
}

}  // namespace vwhost
