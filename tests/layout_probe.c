/* Built with 4-byte pointers: prints and checks the host-visible layout. */
#include <stdio.h>

#include "vsdbs.h"

int main(void) {
  VwDbsProc *p = VwAllocProc();
  /* Both start at zero because the check below compares all 32 bits, while the print shows just
     the low 16. */
  int32_t info2 = 0, info3 = 0;
  VwGetInfo(&info2, VW_INFO_PROC_SIZE, NULL);
  VwGetInfo(&info3, VW_INFO_INIT_SIZE, NULL);
  printf("pointer %u, record %u, initData %u, soRtns %u, InitDataOffset %d, item2 %d, item3 %d\n",
         (unsigned)sizeof(void *), (unsigned)sizeof(VwDbsProc), (unsigned)offsetof(VwDbsProc, initData),
         (unsigned)offsetof(VwDbsProc, soRtns), (int)InitDataOffset, (int)(int16_t)info2, (int)(int16_t)info3);
  VwFreeProc(p);
  /* The negation makes a full match exit status 0. The numbers interlock: 2618 + 78 = 2696, so
     soRtns begins item 3's size after initData. */
  return !(sizeof(void *) == 4 && sizeof(VwDbsProc) == 2968 && offsetof(VwDbsProc, initData) == 2618 &&
           offsetof(VwDbsProc, soRtns) == 2696 && InitDataOffset == 2618 && info2 == 2696 && info3 == 78);
}
