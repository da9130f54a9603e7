// Constants behind the exported data tables.
#ifndef VSD_DBS_H
#define VSD_DBS_H

#include "vsdbs.h"

namespace vw {
inline constexpr uint8_t kTypeMark = 122;  // follows every type id, and heads VwOpenInfo
inline constexpr uint16_t kOpenInfoFlags = 1;
}  // namespace vw

static_assert(sizeof(VwDbsId) == 440, "type table is 440 bytes");
static_assert(sizeof(VwDbsInit) == VW_INIT_DATA_SIZE, "init data is 78 bytes");

#endif  // VSD_DBS_H
