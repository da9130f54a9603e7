// The instance's callback slots: where each id lives, its typed default,
// and the one place where a stored routine is converted back to its type.
#ifndef VS_DBS_CALLBACKS_H
#define VS_DBS_CALLBACKS_H

#include "vsdbs.h"

namespace vw {

// Ids 1..13, then 15, 16, 14, then 17..65.
constexpr int slotOf(int id) {
  if (id == 14) return 15;
  if (id == 15) return 13;
  if (id == 16) return 14;
  return id - 1;
}
static_assert(slotOf(13) == 12 && slotOf(14) == 15 && slotOf(15) == 13 && slotOf(16) == 14 && slotOf(17) == 16);

VwSoRoutine defaultCallback(int id) noexcept;

// Converting a routine pointer to another type and back is defined; calling
// through the wrong type is not, so every call goes through its own type.
template <class Fn>
inline Fn callbackAt(const VwDbsProc *p, int id) noexcept {
  return reinterpret_cast<Fn>(p->soRtns[slotOf(id)]);
}

// The break's answer is the one result of a callback that means something
// (vwhost.h); the other callbacks' results are dropped.
inline int32_t emitBreak(const VwDbsProc *p, int32_t kind, uint32_t position) noexcept {
  return callbackAt<SOEmitBreakFn>(p, VW_SO_EMIT_BREAK)(kind, position, p->user1, p->user2);
}
inline void emitCell(const VwDbsProc *p, const char *text) noexcept {
  (void)callbackAt<SOEmitCellFn>(p, VW_SO_EMIT_CELL)(text, p->user1, p->user2);
}
inline void emitColumn(const VwDbsProc *p, const VwColumnInfo *column) noexcept {
  (void)callbackAt<SOEmitColumnFn>(p, VW_SO_EMIT_COLUMN)(column, p->user1, p->user2);
}
inline void emitPlain(const VwDbsProc *p, int id) noexcept {
  (void)callbackAt<SOPlainFn>(p, id)(p->user1, p->user2);
}
inline void emitSectionKind(const VwDbsProc *p, int32_t kind) noexcept {
  (void)callbackAt<SOSetSectionKindFn>(p, VW_SO_SET_SECTION_KIND)(kind, p->user1, p->user2);
}

}  // namespace vw

#endif  // VS_DBS_CALLBACKS_H
