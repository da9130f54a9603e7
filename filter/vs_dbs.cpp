// Entry routines of the filter instance: the routine table, the instance's
// lifecycle, its callback table and the identification.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "callbacks.h"
#include "vsd_dbs.h"
#include "vwchar.h"

#ifndef VS_DBS_BUILD_DATE
#define VS_DBS_BUILD_DATE __DATE__
#endif
#ifndef VS_DBS_BUILD_TIME
#define VS_DBS_BUILD_TIME __TIME__
#endif

namespace vw {
namespace {

// The default callback, once per callback signature, each answering its
// first argument in the slot's result type: the break default answers with
// the break kind, so a host that registers nothing gets one record per
// VwStreamRead.
int32_t SODummy(int32_t kind, uint32_t, uint32_t, uint32_t) { return kind; }  // SOEmitBreakFn
int32_t SODummy(const char *text, uint32_t, uint32_t) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(text)); }
int32_t SODummy(const VwColumnInfo *c, uint32_t, uint32_t) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(c)); }
int32_t SODummy(uint32_t user1, uint32_t) { return static_cast<int32_t>(user1); }  // SOPlainFn
int32_t SODummy(int32_t kind, uint32_t, uint32_t) { return kind; }                 // SOSetSectionKindFn

// The default of signature Fn, as the slots hold it.
template <class Fn>
VwSoRoutine dummyAs() {
  return reinterpret_cast<VwSoRoutine>(static_cast<Fn>(&SODummy));
}

constexpr char kBuildDate[] = VS_DBS_BUILD_DATE;
constexpr char kBuildTime[] = VS_DBS_BUILD_TIME;
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9, "build stamps are 11 and 8 characters");

void put16(void *dst, uint16_t v) { std::memcpy(dst, &v, sizeof v); }

}  // namespace

// Ids the filter never calls get the plain default; nobody calls it through them.
VwSoRoutine defaultCallback(int id) noexcept {
  switch (id) {
    case VW_SO_EMIT_BREAK: return dummyAs<SOEmitBreakFn>();
    case VW_SO_EMIT_CELL: return dummyAs<SOEmitCellFn>();
    case VW_SO_EMIT_COLUMN: return dummyAs<SOEmitColumnFn>();
    case VW_SO_SET_SECTION_KIND: return dummyAs<SOSetSectionKindFn>();
    default: return dummyAs<SOPlainFn>();
  }
}

}  // namespace vw

extern "C" {

VW_API VwRtns *VwGetRtns(VwRtns *table, uint32_t slotCount) noexcept {
  assert(table != nullptr);
  table->streamOpen = VwStreamOpen;
  table->streamSection = VwStreamSection;
  table->streamRead = VwStreamRead;
  table->streamTell = VwStreamTell;
  table->streamSeek = VwStreamSeek;
  table->getInfo = VwGetInfo;
  table->getData = VwGetData;
  table->setData = VwSetData;
  table->localUp = VwLocalUp;
  table->localDown = VwLocalDown;
  table->allocProc = VwAllocProc;
  table->freeProc = VwFreeProc;
  table->setUser = VwSetUser;
  table->setSoRtn = VwSetSoRtn;
  table->streamClose = VwStreamClose;
  table->reserved15 = nullptr;
  table->reserved16 = nullptr;
  table->streamReadRecord = VwStreamReadRecord;
  if (static_cast<uint16_t>(slotCount) >= 19) table->doSpecial = VwDoSpecial;
  return table;
}

// Not cleared: nothing may depend on the content before VwLocalUp and VwStreamOpen.
VW_API VwDbsProc *VwAllocProc(void) noexcept { return static_cast<VwDbsProc *>(std::malloc(sizeof(VwDbsProc))); }

// Hands back the argument's value, which the caller must not use; the
// pointer is only copied, never followed, after the free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
VW_API VwDbsProc *VwFreeProc(VwDbsProc *proc) noexcept {
  std::free(proc);
  return proc;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

VW_API VwCharFile *VwStreamClose(VwCharFile *reader, VwDbsProc *) noexcept { return reader; }
VW_API uint32_t VwDoSpecial(uint32_t a, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) noexcept { return a; }
VW_API uint32_t VwGetSectionData(uint32_t a, uint32_t) noexcept { return a; }
VW_API uint32_t VwSetSectionData(uint32_t a, uint32_t) noexcept { return a; }

VW_API VwBlockFile VwLocalUp(VwBlockFile file, VwCharFile **readerOut, VwDbsProc *proc) noexcept {
  assert(readerOut != nullptr && proc != nullptr);
  *readerOut = VwBlockToChar(file);
  for (int id = VW_SO_FIRST; id <= VW_SO_LAST; ++id) proc->soRtns[vw::slotOf(id)] = vw::defaultCallback(id);
  return file;
}

VW_API VwCharFile *VwLocalDown(VwCharFile *reader, VwBlockFile *fileOut, VwDbsProc *) noexcept {
  assert(reader != nullptr && fileOut != nullptr);
  const auto value = reinterpret_cast<uintptr_t>(reader);
  *fileOut = VwCharToBlock(reader);
  return reinterpret_cast<VwCharFile *>(value);  // the value only: the reader is gone
}

VW_API int32_t VwSetSoRtn(int32_t id, VwSoRoutine routine, VwDbsProc *proc) noexcept {
  assert(proc != nullptr);
  const int16_t which = static_cast<int16_t>(id);
  if (which < VW_SO_FIRST || which > VW_SO_LAST) return id;
  proc->soRtns[vw::slotOf(which)] = routine != nullptr ? routine : vw::defaultCallback(which);
  return id;
}

VW_API uint32_t VwSetUser(uint32_t user1, uint32_t user2, VwDbsProc *proc) noexcept {
  assert(proc != nullptr);
  proc->user1 = user1;
  proc->user2 = user2;
  return user1;
}

VW_API int32_t VwGetInfo(void *answer, uint32_t itemArg, VwDbsProc *) noexcept {
  using vw::put16;
  assert(answer != nullptr);
  auto *out = static_cast<unsigned char *>(answer);
  switch (static_cast<uint16_t>(itemArg)) {
    case VW_INFO_SAVE_SIZE: put16(out, sizeof(VwDbsSave)); return 1;
    case VW_INFO_PROC_SIZE: put16(out, VW_PROC_VISIBLE_SIZE); return 1;
    case VW_INFO_INIT_SIZE: put16(out, VW_INIT_DATA_SIZE); return 1;
    case VW_INFO_FIELD_LIMIT: put16(out, VW_FIELD_LIMIT); return 1;
    case VW_INFO_ID_TABLE_SIZE: put16(out, sizeof(VwDbsId)); return 1;
    case VW_INFO_TYPE_COUNT: put16(out, 2); return 1;
    case VW_INFO_TYPE_IDS:
      put16(out, VwDbsId[0].typeId);
      put16(out + 2, VwDbsId[1].typeId);
      return 1;
    case VW_INFO_BUILD_DATE: std::memcpy(out, vw::kBuildDate, sizeof vw::kBuildDate); return 1;
    case VW_INFO_BUILD_TIME: std::memcpy(out, vw::kBuildTime, sizeof vw::kBuildTime); return 1;
    case VW_INFO_RESERVED10:
    case VW_INFO_RESERVED11: put16(out, 0); return 1;
    case VW_INFO_MARKER: {
      const uint32_t marker = VW_INFO_MARKER_VALUE;
      std::memcpy(out, &marker, sizeof marker);
      return 1;
    }
    default: return 0;
  }
}

}  // extern "C"
