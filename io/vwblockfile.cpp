// Block-file wrappers and companion files, for callers outside the table
// reader: each wrapper calls one host operation and turns its result into
// 0 or -1.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "vwchar.h"
#include "vwhostio.h"

extern "C" {

VW_API int32_t VwBlockRead(VwBlockFile file, void *dst, uint32_t size, uint16_t *count) noexcept {
  assert(count != nullptr);
  uint32_t got = 0;
  const int32_t rc = vw::hostRead(file, dst, static_cast<uint16_t>(size), &got);
  *count = static_cast<uint16_t>(got);  // stored even when the read failed
  return rc == 0 ? 0 : -1;
}

VW_API int32_t VwBlockSeek(VwBlockFile file, uint32_t offset, uint32_t origin) noexcept {
  return vw::hostSeek(file, static_cast<uint16_t>(origin), offset) == 0 ? 0 : -1;
}

VW_API uint32_t VwBlockTell(VwBlockFile file) noexcept {
  uint32_t position = 0;
  return vw::hostTell(file, &position) == 0 ? position : 0xFFFFFFFFu;
}

VW_API int32_t VwBlockClose(VwBlockFile file) noexcept {
  (void)vw::hostClose(file);  // a close is final whatever the host answers: nothing to pass on
  return 0;
}

VW_API VwBlockFile VwBlockOpen(VwBlockFile file, const char *name, uint32_t) noexcept {
  assert(name != nullptr);
  if (name[0] == '\0') return VW_OPEN_FAILED;
  VwBlockFile opened = nullptr;
  if (vw::hostOpen(file, &opened, VW_OPEN_BY_NAME, name) == 0) return opened;

  const char *base = name;
  for (const char *c = name; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
  VwBlockOpenSpec request{};
  const size_t baseLength = std::strlen(base);
  // A base name that does not fit is not cut to something else: no second request.
  if (baseLength >= sizeof request.baseName) return VW_OPEN_FAILED;
  request.fileHandle = file;
  std::memcpy(request.baseName, base, baseLength + 1);
  if (vw::hostOpen(file, &opened, VW_OPEN_BY_SPEC, &request) == 0) return opened;
  return VW_OPEN_FAILED;
}

VW_API VwCharFile *VwCharBlockOpen(VwCharFile *reader, const char *name, uint32_t value) noexcept {
  assert(reader != nullptr);
  VwBlockFile file = VwBlockOpen(reader->blockFile, name, static_cast<uint16_t>(value));
  if (file == VW_OPEN_FAILED) return VW_CHAR_OPEN_FAILED;
  VwCharFile *opened = VwBlockToChar(file);
  if (opened == nullptr) {
    (void)VwBlockClose(file);  // always 0; nothing else holds the new file, so do not leak it
    return VW_CHAR_OPEN_FAILED;
  }
  return opened;
}

VW_API int32_t VwCharBlockClose(VwCharFile *reader) noexcept {
  (void)VwBlockClose(VwCharToBlock(reader));  // always 0
  return 0;
}

VW_API void *SUAlloc(uint32_t size, uint32_t) noexcept { return std::calloc(1, size); }

}  // extern "C"
