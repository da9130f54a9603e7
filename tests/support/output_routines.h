// The six output routines a host registers on an instance, each with its
// own type, given to the filter in one call instead of six casts.
//   registerOutputRoutines(rtns, proc, {&onBreak, &onCell, &onColumn});
// A routine left null sets its slot back to the filter's default.
#ifndef VWTEST_OUTPUT_ROUTINES_H
#define VWTEST_OUTPUT_ROUTINES_H

#include "vsdbs.h"

namespace vwtest {

struct OutputRoutines {
  SOEmitBreakFn emitBreak = nullptr;
  SOEmitCellFn emitCell = nullptr;
  SOEmitColumnFn emitColumn = nullptr;
  SOPlainFn beginColumns = nullptr;
  SOPlainFn endColumns = nullptr;
  SOSetSectionKindFn setSectionKind = nullptr;
};

// Registers all six through the routine table (a library loaded with dlopen
// has no other); the results are the slot ids, which only a test of
// VwSetSoRtn itself looks at.
void registerOutputRoutines(const VwRtns &rtns, VwDbsProc *proc, const OutputRoutines &routines);

}  // namespace vwtest

#endif  // VWTEST_OUTPUT_ROUTINES_H
