/*
 * Loads the table filter from a shared library and hands it out once it has proved to be the
 * expected one. load() opens the library, fetches its routine table, then checks identity, type
 * ids, sizes and exported data, and returns an error naming the first mismatch. The routine
 * pointers and the id table that typeName() reads point into the library, so the object must
 * outlive their use. Two separate helpers find files relative to the running executable.
 */
#include "filter_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "hex.h"

namespace vwhost {

namespace {

// What this host was written for.
constexpr uint16_t kSaveSize = 12;
constexpr uint16_t kTypeCount = 2;
constexpr uint16_t kTypeIds[kTypeCount] = {VW_TYPE_DBASE3, VW_TYPE_DBASE4};
constexpr int32_t kInitDataOffset = VW_INIT_DATA_OFFSET;
constexpr uint32_t kSlotCount = sizeof(VwRtns) / sizeof(void *);

// dlsym knows no types, so T must match the library's own declaration; null means the name was not
// found.
template <class T>
T *symbol(void *handle, const char *name) {
  return reinterpret_cast<T *>(dlsym(handle, name));
}

}  // namespace

FilterLibrary::~FilterLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Expected<std::shared_ptr<const FilterLibrary>> FilterLibrary::load(const std::string &path) {
  // dlopen searches the loader's path for a name without a slash; a host
  // names the file it means.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  // Owned from here on, so each error return below also closes the library through the destructor.
  std::shared_ptr<FilterLibrary> lib(new FilterLibrary);
  lib->path_ = path;
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  lib->handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle_ == nullptr) {
    const char *why = dlerror();
    return Error{path + ": cannot load the filter: " + (why != nullptr ? why : "unknown error")};
  }
  const std::string refuse = path + ": not the dBase table filter this program expects: ";

  auto getRtns = reinterpret_cast<VwRtns *(*)(VwRtns *, uint32_t)>(dlsym(lib->handle_, "VwGetRtns"));
  if (getRtns == nullptr) return Error{refuse + "it has no VwGetRtns"};
  getRtns(&lib->rtns_, kSlotCount);
  const VwRtns &r = lib->rtns_;
  if (r.getInfo == nullptr) return Error{refuse + "its routine table has no VwGetInfo"};

  // Identification first: nothing else is called on a library that is not ours.
  uint32_t marker = 0;
  if (r.getInfo(&marker, VW_INFO_MARKER, nullptr) != 1) return Error{refuse + "it does not answer item 12 (marker)"};
  lib->marker_ = marker;
  if (marker != VW_INFO_MARKER_VALUE)
    return Error{refuse + "its marker (item 12) is " + hexWord(marker) + ", expected " + hexWord(VW_INFO_MARKER_VALUE)};

  uint16_t count = 0, ids[2] = {0, 0};
  if (r.getInfo(&count, VW_INFO_TYPE_COUNT, nullptr) != 1 || count != kTypeCount)
    return Error{refuse + "it reads " + std::to_string(count) + " file types, expected " + std::to_string(kTypeCount)};
  // ids has room for two, so the type count is settled before the ids are asked for. They are
  // compared by position, so their order counts too.
  if (r.getInfo(ids, VW_INFO_TYPE_IDS, nullptr) != 1 || ids[0] != kTypeIds[0] || ids[1] != kTypeIds[1])
    return Error{refuse + "its type ids are " + std::to_string(ids[0]) + " and " + std::to_string(ids[1]) +
                 ", expected " + std::to_string(kTypeIds[0]) + " and " + std::to_string(kTypeIds[1])};
  lib->typeIds_.assign(ids, ids + 2);

  if (r.streamOpen == nullptr || r.streamSection == nullptr || r.streamRead == nullptr || r.streamTell == nullptr ||
      r.streamSeek == nullptr || r.getData == nullptr || r.setData == nullptr ||
      r.localUp == nullptr || r.localDown == nullptr || r.allocProc == nullptr || r.freeProc == nullptr ||
      r.setUser == nullptr || r.setSoRtn == nullptr || r.streamClose == nullptr || r.streamReadRecord == nullptr)
    return Error{refuse + "its routine table has empty slots"};

  // An item the library does not answer leaves its 0, which no check below
  // accepts.
  uint16_t save = 0, proc = 0, init = 0;
  const bool saveAnswered = r.getInfo(&save, VW_INFO_SAVE_SIZE, nullptr) == 1;
  if (!saveAnswered || save != kSaveSize)
    return Error{refuse + "its save record is " + std::to_string(save) + " bytes, expected " + std::to_string(kSaveSize)};
  const bool sizesAnswered = r.getInfo(&proc, VW_INFO_PROC_SIZE, nullptr) == 1 &&
                             r.getInfo(&init, VW_INFO_INIT_SIZE, nullptr) == 1;
  lib->saveSize_ = save;
  lib->procSize_ = proc;

  char date[12] = {}, time[9] = {};
  // A missing build date or time refuses nothing. strnlen bounds the text should the array come
  // back without a terminating NUL.
  if (r.getInfo(date, VW_INFO_BUILD_DATE, nullptr) == 1) lib->buildDate_.assign(date, strnlen(date, sizeof date));
  if (r.getInfo(time, VW_INFO_BUILD_TIME, nullptr) == 1) lib->buildTime_.assign(time, strnlen(time, sizeof time));

  // The exported data, by name.
  lib->idTable_ = symbol<const VwDbsIdEntry>(lib->handle_, "VwDbsId");
  const auto *nTypes = symbol<const int32_t>(lib->handle_, "NTypesPerFilter");
  const auto *initOffset = symbol<const int32_t>(lib->handle_, "InitDataOffset");
  if (lib->idTable_ == nullptr || nTypes == nullptr || initOffset == nullptr ||
      symbol<const VwDbsInitData>(lib->handle_, "VwDbsInit") == nullptr)
    return Error{refuse + "VwDbsId, VwDbsInit, NTypesPerFilter or InitDataOffset is missing"};
  if (*nTypes != kTypeCount)
    return Error{refuse + "NTypesPerFilter is " + std::to_string(*nTypes) + ", expected " + std::to_string(kTypeCount)};
  // The entry count is confirmed first, so that this loop and typeName() stay within the table.
  for (int i = 0; i < kTypeCount; ++i)
    if (lib->idTable_[i].typeId != kTypeIds[i])
      return Error{refuse + "VwDbsId entry " + std::to_string(i) + " has type id " +
                   std::to_string(lib->idTable_[i].typeId) + ", expected " + std::to_string(kTypeIds[i])};
  lib->initDataOffset_ = *initOffset;
  // The instance must be exactly the offset plus the init data: with 100 bytes of init data, the
  // proc size has to be the offset plus 100.
  if (!sizesAnswered || *initOffset != kInitDataOffset || *initOffset + init != proc)
    return Error{refuse + "its instance layout differs (InitDataOffset " + std::to_string(*initOffset) + ")"};

  // These two exports are optional: when one is missing its pointer is null and the load still
  // succeeds.
  lib->block_.open = reinterpret_cast<VwBlockFile (*)(VwBlockFile, const char *, uint32_t)>(
      dlsym(lib->handle_, "VwBlockOpen"));
  lib->block_.close = reinterpret_cast<int32_t (*)(VwBlockFile)>(dlsym(lib->handle_, "VwBlockClose"));
  return std::shared_ptr<const FilterLibrary>(std::move(lib));
}

std::string FilterLibrary::typeName(int32_t typeId) const {
  for (int i = 0; i < kTypeCount; ++i)
    if (idTable_[i].typeId == typeId) return std::string(idTable_[i].name, strnlen(idTable_[i].name, sizeof idTable_[i].name));
  return {};
}

// Follows the /proc/self/exe link and cuts off the file name, so /opt/app/bin/tool gives
// /opt/app/bin. readlink writes no NUL, hence the string is built from the returned length. Empty
// when the link cannot be read.
std::string executableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The first candidate that is a regular file wins, so the order of the list is the preference.
// realpath resolves links and .. parts into an absolute path. Empty when none fits or the folder
// is unknown.
std::string findBesideExecutable(const std::vector<std::string> &relativeCandidates) {
  const std::string folder = executableFolder();
  if (folder.empty()) return {};
  for (const std::string &rel : relativeCandidates) {
    const std::string path = folder + "/" + rel;
    struct stat st;
    char resolved[PATH_MAX];
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && realpath(path.c_str(), resolved) != nullptr)
      return resolved;
  }
  return {};
}

}  // namespace vwhost
