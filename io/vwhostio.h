// The one place that knows the slots of a host's block-file table: every
// host call of the filter goes through these funnels.
#ifndef VW_HOSTIO_H
#define VW_HOSTIO_H

#include "vwblock.h"

namespace vw {

inline int32_t hostClose(VwBlockFile bf) { return bf->close(bf); }
inline int32_t hostRead(VwBlockFile bf, void *dst, uint32_t size, uint32_t *count) {
  return bf->read(bf, dst, size, count);
}
inline int32_t hostSeek(VwBlockFile bf, int32_t origin, uint32_t offset) { return bf->seek(bf, origin, offset); }
inline int32_t hostTell(VwBlockFile bf, uint32_t *position) { return bf->tell(bf, position); }
// The open operation is taken from an open file's table; the new handle goes to *out.
inline int32_t hostOpen(VwBlockFile from, VwBlockFile *out, int32_t kind, const void *what) {
  return from->open(out, kind, what, 1);
}

}  // namespace vw

#endif  // VW_HOSTIO_H
