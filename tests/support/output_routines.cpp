/*
 * Erases the type of each output callback and stores it on one instance.
 */
#include "output_routines.h"

namespace vwtest {

void registerOutputRoutines(const VwRtns &rtns, VwDbsProc *proc, const OutputRoutines &r) {
  // The cast hides the signature from the compiler, so a member paired with another's id would
  // still build and then be called with the wrong arguments.
  rtns.setSoRtn(VW_SO_EMIT_BREAK, reinterpret_cast<VwSoRoutine>(r.emitBreak), proc);
  rtns.setSoRtn(VW_SO_EMIT_CELL, reinterpret_cast<VwSoRoutine>(r.emitCell), proc);
  rtns.setSoRtn(VW_SO_EMIT_COLUMN, reinterpret_cast<VwSoRoutine>(r.emitColumn), proc);
  rtns.setSoRtn(VW_SO_BEGIN_COLUMNS, reinterpret_cast<VwSoRoutine>(r.beginColumns), proc);
  rtns.setSoRtn(VW_SO_END_COLUMNS, reinterpret_cast<VwSoRoutine>(r.endColumns), proc);
  rtns.setSoRtn(VW_SO_SET_SECTION_KIND, reinterpret_cast<VwSoRoutine>(r.setSectionKind), proc);
}

}  // namespace vwtest
