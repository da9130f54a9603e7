#include "icu.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vwhost {

namespace {

// The libraries by the major version of the headers, which is their
// soname's; the routines by the names the headers rename them to
// (u_charType becomes u_charType_72), so that a library of another
// version is never called by mistake.
#define VWHOST_ICU_STRING(x) #x
#define VWHOST_ICU_NAME(f) VWHOST_ICU_STRING(f)
constexpr const char *kCommonLibrary = "libicuuc.so." U_ICU_VERSION_SHORT;
constexpr const char *kDetectionLibrary = "libicui18n.so." U_ICU_VERSION_SHORT;

[[noreturn]] void unavailable(const char *library, const char *what) {
  // _exit: other threads may be running, and nothing of theirs is to be
  // flushed or destroyed under them.
  std::fprintf(stderr, "%s: this run needs ICU (%s), which cannot be loaded: %s\n", program_invocation_short_name,
               library, what != nullptr ? what : "unknown error");
  std::fflush(stderr);
  _exit(2);
}

void *openLibrary(const char *library) {
  // Never closed: the routines stay valid for the life of the process.
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) unavailable(library, dlerror());
  return handle;
}

// A routine into its slot, of the slot's own type.
template <typename Fn>
void bind(void *handle, const char *library, const char *name, Fn &slot) {
  void *p = dlsym(handle, name);
  if (p == nullptr) unavailable(library, dlerror());
  slot = reinterpret_cast<Fn>(p);
}

#define VWHOST_ICU_BIND(library, slot, f) bind(handle, library, VWHOST_ICU_NAME(f), calls.slot)

IcuCommon loadCommon() {
  IcuCommon calls{};
  void *handle = openLibrary(kCommonLibrary);
  VWHOST_ICU_BIND(kCommonLibrary, charType, u_charType);
  VWHOST_ICU_BIND(kCommonLibrary, isAlpha, u_isalpha);
  VWHOST_ICU_BIND(kCommonLibrary, isCntrl, u_iscntrl);
  VWHOST_ICU_BIND(kCommonLibrary, isUpper, u_isupper);
  VWHOST_ICU_BIND(kCommonLibrary, isLower, u_islower);
  VWHOST_ICU_BIND(kCommonLibrary, isWhiteSpace, u_isUWhiteSpace);
  VWHOST_ICU_BIND(kCommonLibrary, hasBinaryProperty, u_hasBinaryProperty);
  VWHOST_ICU_BIND(kCommonLibrary, intPropertyValue, u_getIntPropertyValue);
  VWHOST_ICU_BIND(kCommonLibrary, script, uscript_getScript);
  VWHOST_ICU_BIND(kCommonLibrary, caseMapOpen, ucasemap_open);
  VWHOST_ICU_BIND(kCommonLibrary, caseMapClose, ucasemap_close);
  VWHOST_ICU_BIND(kCommonLibrary, utf8FoldCase, ucasemap_utf8FoldCase);
  VWHOST_ICU_BIND(kCommonLibrary, fromUtf8, u_strFromUTF8WithSub);
  VWHOST_ICU_BIND(kCommonLibrary, foldCase, u_strFoldCase);
  VWHOST_ICU_BIND(kCommonLibrary, toUtf8, u_strToUTF8WithSub);
  return calls;
}

IcuDetection loadDetection() {
  IcuDetection calls{};
  void *handle = openLibrary(kDetectionLibrary);
  VWHOST_ICU_BIND(kDetectionLibrary, open, ucsdet_open);
  VWHOST_ICU_BIND(kDetectionLibrary, close, ucsdet_close);
  VWHOST_ICU_BIND(kDetectionLibrary, setText, ucsdet_setText);
  VWHOST_ICU_BIND(kDetectionLibrary, detectAll, ucsdet_detectAll);
  VWHOST_ICU_BIND(kDetectionLibrary, name, ucsdet_getName);
  VWHOST_ICU_BIND(kDetectionLibrary, confidence, ucsdet_getConfidence);
  return calls;
}

}  // namespace

const IcuCommon &icuCommon() noexcept {
  static const IcuCommon calls = loadCommon();
  return calls;
}

const IcuDetection &icuDetection() noexcept {
  static const IcuDetection calls = loadDetection();
  return calls;
}

}  // namespace vwhost
