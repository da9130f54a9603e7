// The one place that knows the slots of a host's block-file table: every
// host call of the filter goes through these funnels.  Each passes the
// host's result on unchanged (0 is success); none calls through a NULL
// handle (asserted in debug builds).
#ifndef VW_HOSTIO_H
#define VW_HOSTIO_H

#include <cassert>

#include "vwblock.h"

namespace vw {

inline int32_t hostClose(VwBlockFile bf) {
  assert(bf != nullptr);
  return bf->close(bf);
}
inline int32_t hostRead(VwBlockFile bf, void *dst, uint32_t size, uint32_t *count) {
  assert(bf != nullptr);
  return bf->read(bf, dst, size, count);
}
inline int32_t hostSeek(VwBlockFile bf, int32_t origin, uint32_t offset) {
  assert(bf != nullptr);
  return bf->seek(bf, origin, offset);
}
inline int32_t hostTell(VwBlockFile bf, uint32_t *position) {
  assert(bf != nullptr);
  return bf->tell(bf, position);
}
// The open operation is taken from an open file's table; the new handle goes to *out.
inline int32_t hostOpen(VwBlockFile from, VwBlockFile *out, int32_t kind, const void *what) {
  assert(from != nullptr);
  return from->open(out, kind, what, 1);
}

}  // namespace vw

#endif  // VW_HOSTIO_H
