// The entry point of the browser module (browse.h).
#include <type_traits>

#include "browse.h"
#include "targets.h"

extern "C" {

[[gnu::visibility("default")]] extern const char dbfview_writer_build[];
const char dbfview_writer_build[] = DBFVIEW_WRITER_BUILD_TEXT;

[[gnu::visibility("default")]] int dbfview_browse(const dbfview::BrowseInput *input) noexcept {
  static_assert(std::is_same_v<decltype(dbfview_browse), dbfview::BrowseEntry>);
  return dbfview::browse(*input);
}

}  // extern "C"
