/* The smallest host: the routine table and the identification, from the installed tree. */
#include <stdio.h>
#include <vsdbs.h>
int main(void) {
  VwRtns r;
  uint32_t marker = 0;
  uint16_t ids[2] = {0, 0};
  VwGetRtns(&r, sizeof r / sizeof(void *));
  r.getInfo(&marker, VW_INFO_MARKER, NULL);
  r.getInfo(ids, VW_INFO_TYPE_IDS, NULL);
  printf("%08X %u %u %s\n", (unsigned)marker, ids[0], ids[1], VwDbsId[1].name);
  return marker == VW_INFO_MARKER_VALUE ? 0 : 1;
}
