/* The instance's layout as a C compiler sees it; the header's static
   assertions are checked here from C. */
#include "vsdbs.h"

int vs_dbs_c_check(void) { return (int)sizeof(VwDbsProc) + (int)offsetof(VwDbsProc, soRtns); }
