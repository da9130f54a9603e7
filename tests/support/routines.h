// The filter's routine table, as a host linked with the filter obtains it
// (once; the table never changes).
#ifndef VWTEST_ROUTINES_H
#define VWTEST_ROUTINES_H

#include "vsdbs.h"

namespace vwtest {

const VwRtns &routines();

}  // namespace vwtest

#endif  // VWTEST_ROUTINES_H
