// ICU, loaded the first time a run needs it.  Most runs never do (ASCII
// text, a code page the table names, no case folding), and linking ICU
// would cost every run the loading and relocation of its libraries.  The
// routines are ICU's own, looked up by the versioned names of the headers
// this host was built with, so a call through the table is the call the
// linker would have made.
#ifndef VWHOST_ICU_H
#define VWHOST_ICU_H

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

namespace vwhost {

// ICU's common library: character properties and case folding.  Each slot
// has the type and the contract of the ICU routine it names.
struct IcuCommon {
  decltype(&::u_charType) charType;
  decltype(&::u_isalpha) isAlpha;
  decltype(&::u_iscntrl) isCntrl;
  decltype(&::u_isupper) isUpper;
  decltype(&::u_islower) isLower;
  decltype(&::u_isUWhiteSpace) isWhiteSpace;
  decltype(&::u_hasBinaryProperty) hasBinaryProperty;
  decltype(&::u_getIntPropertyValue) intPropertyValue;
  decltype(&::uscript_getScript) script;
  decltype(&::ucasemap_open) caseMapOpen;
  decltype(&::ucasemap_close) caseMapClose;
  decltype(&::ucasemap_utf8FoldCase) utf8FoldCase;
  decltype(&::u_strFromUTF8WithSub) fromUtf8;
  decltype(&::u_strFoldCase) foldCase;
  decltype(&::u_strToUTF8WithSub) toUtf8;
};

// ICU's i18n library: the guess at a text's character set.
struct IcuDetection {
  decltype(&::ucsdet_open) open;
  decltype(&::ucsdet_close) close;
  decltype(&::ucsdet_setText) setText;
  decltype(&::ucsdet_detectAll) detectAll;
  decltype(&::ucsdet_getName) name;
  decltype(&::ucsdet_getConfidence) confidence;
};

// The routines, the library loaded on the first call from any thread (the
// later calls cost a load and a compare).  ICU is a requirement of this
// host, like a library it links: when it cannot be loaded, or lacks a
// routine, the process says so on standard error and ends with status 2
// (a library that cannot be opened), as it would have failed to start had
// ICU been linked.
const IcuCommon &icuCommon() noexcept;
const IcuDetection &icuDetection() noexcept;

}  // namespace vwhost

#endif  // VWHOST_ICU_H
