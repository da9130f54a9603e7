// The entry point of a writer module (targets.h), compiled into each with
// DBFVIEW_MODULE_MAKER naming the routine that makes its writer.
#include <cstring>
#include <type_traits>

#include "targets.h"

extern "C" {

[[gnu::visibility("default")]] extern const char dbfview_writer_build[];
const char dbfview_writer_build[] = DBFVIEW_WRITER_BUILD_TEXT;

[[gnu::visibility("default")]] dbfview::RowWriter *dbfview_make_writer(const dbfview::Target *target,
                                                                       std::string *error) noexcept {
  static_assert(std::is_same_v<decltype(dbfview_make_writer), dbfview::DbfviewMakeWriter>);
  auto made = dbfview::DBFVIEW_MODULE_MAKER(*target);
  if (!made) {
    *error = made.error();
    return nullptr;
  }
  return made->release();
}

}  // extern "C"
