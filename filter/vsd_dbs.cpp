// The filter's exported, read-only data: file types and fixed texts.
#include "vsd_dbs.h"

#include <string_view>

#include "field_types.h"

extern "C" {

constinit const VwDbsIdEntry VwDbsId[VW_ID_ENTRIES] = {
    {VW_TYPE_DBASE3, vw::kTypeMark, "DBase III"},
    {VW_TYPE_DBASE4, vw::kTypeMark, "DBase IV/V"},
};

namespace {
constexpr VwDbsInitData kInit = {
    "(Memo File)", "(OLE Field)", "(Binary Data)", "TRUE", "FALSE", "YES", "NO", "UNKNOWN",
};
// The widths the field-type table gives the placeholders and the logical
// words are these texts' own.
static_assert(std::string_view(kInit.memo).size() == dbf::kFilterFacts['M'].width);
static_assert(std::string_view(kInit.ole).size() == dbf::kFilterFacts['G'].width);
static_assert(std::string_view(kInit.binary).size() == dbf::kFilterFacts['B'].width);
static_assert(std::string_view(kInit.unknown).size() == dbf::kFilterFacts['L'].width, "the longest word");
}  // namespace

constinit const VwDbsInitData VwDbsInit = kInit;

constinit const int32_t NTypesPerFilter = 2;
constinit const int32_t InitDataOffset = VW_INIT_DATA_OFFSET;

}  // extern "C"
