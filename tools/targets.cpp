#include "targets.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "filter_library.h"

#ifndef DBFVIEW_MODULE_DIRS
#define DBFVIEW_MODULE_DIRS "."
#endif

namespace dbfview {

namespace {

// The version and the compiler's C++ ABI, on which a writer's classes depend.
constexpr const char *kWriterBuild = DBFVIEW_WRITER_BUILD_TEXT;

// The writer of the module `file` (dbfview-sqlite.so), found beside the
// executable.  The module stays loaded: the writer's code is in it.
vwhost::Expected<std::unique_ptr<RowWriter>> fromModule(const char *format, const char *file, const Target &target) {
  std::vector<std::string> candidates;
  const std::string dirs = DBFVIEW_MODULE_DIRS;
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    candidates.push_back(dirs.substr(at, end - at) + "/" + file);
    at = end + 1;
  }
  const std::string found = vwhost::findBesideExecutable(candidates);
  const std::string what = std::string("--format ") + format + ": ";
  if (found.empty()) {
    std::string looked;
    for (const std::string &c : candidates) looked += (looked.empty() ? "" : ", ") + c;
    return vwhost::Error{what + "its module " + file + " is not installed (looked for " + looked + " relative to " +
                         vwhost::executableFolder() + ")"};
  }
  void *module = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return vwhost::Error{what + "cannot load its module: " + dlerror()};
  const auto *build = static_cast<const char *>(dlsym(module, kWriterBuildName));
  auto *make = reinterpret_cast<DbfviewMakeWriter *>(dlsym(module, kWriterEntry));
  if (build == nullptr || make == nullptr) return vwhost::Error{what + found + " is not a writer module of dbfview"};
  if (std::strcmp(build, kWriterBuild) != 0)
    return vwhost::Error{what + found + " is of another build (" + build + "; this dbfview is " + kWriterBuild + ")"};
  std::string error;
  RowWriter *writer = make(&target, &error);
  if (writer == nullptr) return vwhost::Error{error};
  return std::unique_ptr<RowWriter>(writer);
}

}  // namespace

vwhost::Expected<std::unique_ptr<RowWriter>> makeTargetWriter(Format format, OutBuffer &out, const Target &target) {
  switch (format) {
    case Format::kSql: return makeSqlWriter(out, target);
#if DBFVIEW_HAVE_SQLITE
    case Format::kSqlite: return fromModule("sqlite", "dbfview-sqlite.so", target);
#else
    case Format::kSqlite: return vwhost::Error{"--format sqlite: this dbfview was built without SQLite (libsqlite3-dev)"};
#endif
#if DBFVIEW_HAVE_XLSX
    case Format::kXlsx: return fromModule("xlsx", "dbfview-xlsx.so", target);
#else
    case Format::kXlsx: return vwhost::Error{"--format xlsx: this dbfview was built without libxlsxwriter (libxlsxwriter-dev)"};
#endif
    default: break;
  }
  return vwhost::Error{"no writer for this format"};
}

std::string tableNameFor(const std::string &path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name;
  for (const char ch : base) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name += static_cast<char>(c);
    else name += '_';
  }
  if (name.empty()) return "table";
  if (name[0] >= '0' && name[0] <= '9') name = "t_" + name;
  // PostgreSQL keeps 63 bytes of a name.
  if (name.size() > 63) name.resize(63);
  return name;
}

}  // namespace dbfview
