/* Libraries that look like the filter from outside but identify themselves
 * wrongly, so the loader's refusals can be seen: FAKE_WRONG_MARKER answers
 * another marker, FAKE_WRONG_TYPES other type ids, FAKE_NO_ROUTINES has no
 * VwGetRtns at all. */
#include <string.h>

#include "vsdbs.h"

#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_NO_ROUTINES
EXPORT int NotAFilter = 1;
#else

static int32_t getInfo(void *answer, uint32_t item, VwDbsProc *proc) {
  (void)proc;
  uint16_t v16 = 0;
  switch (item & 0xFFFF) {
    case VW_INFO_MARKER: {
#ifdef FAKE_WRONG_MARKER
      uint32_t marker = 0x12345678u;
#else
      uint32_t marker = VW_INFO_MARKER_VALUE;
#endif
      memcpy(answer, &marker, sizeof marker);
      return 1;
    }
    case VW_INFO_TYPE_COUNT: v16 = 2; break;
    case VW_INFO_TYPE_IDS: {
      uint16_t ids[2] = {VW_TYPE_DBASE3, 1300};
      memcpy(answer, ids, sizeof ids);
      return 1;
    }
    case VW_INFO_SAVE_SIZE: v16 = 12; break;
    default: return 0;
  }
  memcpy(answer, &v16, sizeof v16);
  return 1;
}

/* Never called: the loader stops at the identification. */
static int32_t streamOpen(VwCharFile *r, int32_t t, uint32_t u, VwOpenInfo *i, VwDbsProc *p) {
  (void)r; (void)t; (void)u; (void)i; (void)p;
  return -2;
}

EXPORT VwRtns *VwGetRtns(VwRtns *table, uint32_t slots) {
  (void)slots;
  memset(table, 0, sizeof *table);
  table->streamOpen = streamOpen;
  table->getInfo = getInfo;
  return table;
}
#endif
