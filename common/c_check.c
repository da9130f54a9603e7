/* Compiled as C11 to keep the shared headers plain C. */
#include "vwblock.h"
#include "vwhost.h"
#include "vsdbs.h"

int vs_dbs_c_check(void) { return (int)sizeof(VwDbsProc) + (int)offsetof(VwDbsProc, soRtns); }
