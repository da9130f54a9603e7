/*
 * Fills one routine table on first use and shares it.
 */
#include "routines.h"

namespace vwtest {

const VwRtns &routines() {
  static const VwRtns table = [] {
    VwRtns t{};
    VwGetRtns(&t, 19);
    return t;
  }();
  return table;
}

}  // namespace vwtest
