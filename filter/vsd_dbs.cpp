// The filter's exported, read-only data: file types and fixed texts.
#include "vsd_dbs.h"

extern "C" {

constinit const VwDbsIdEntry VwDbsId[VW_ID_ENTRIES] = {
    {VW_TYPE_DBASE3, vw::kTypeMark, "DBase III"},
    {VW_TYPE_DBASE4, vw::kTypeMark, "DBase IV/V"},
};

constinit const VwDbsInitData VwDbsInit = {
    "(Memo File)", "(OLE Field)", "(Binary Data)", "TRUE", "FALSE", "YES", "NO", "UNKNOWN",
};

constinit const int32_t NTypesPerFilter = 2;
constinit const int32_t InitDataOffset = VW_INIT_DATA_OFFSET;

}  // extern "C"
