// Loads the table filter the way a viewer loads one: dlopen, the routine
// table through VwGetRtns, the exported data by name, and a check that the
// library is the filter this host was written for before anything else is
// called.
#ifndef VWHOST_FILTER_LIBRARY_H
#define VWHOST_FILTER_LIBRARY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expected.h"
#include "vsdbs.h"

namespace vwhost {

// Routines found by name, besides the routine table.
struct BlockRoutines {
  VwBlockFile (*open)(VwBlockFile file, const char *name, uint32_t unused) = nullptr;
  int32_t (*close)(VwBlockFile file) = nullptr;
};

class FilterLibrary {
 public:
  // Loads and checks the library at path.  The error names the path and
  // says what is wrong: not loadable, a routine or data object missing, or
  // an identification this host does not expect.
  static Expected<std::shared_ptr<const FilterLibrary>> load(const std::string &path);
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary &) = delete;
  FilterLibrary &operator=(const FilterLibrary &) = delete;

  // Valid while the library is loaded: every slot load() checks is set.
  const VwRtns &routines() const { return rtns_; }
  // Null where the library does not export the routine.
  const BlockRoutines &blockRoutines() const { return block_; }
  const std::string &path() const { return path_; }

  // What the library says about itself.
  uint32_t marker() const { return marker_; }
  std::vector<uint16_t> typeIds() const { return typeIds_; }
  std::string typeName(int32_t typeId) const;  // "" for a type it does not read
  const std::string &buildDate() const { return buildDate_; }
  const std::string &buildTime() const { return buildTime_; }
  uint16_t saveSize() const { return saveSize_; }
  uint16_t procSize() const { return procSize_; }
  int32_t initDataOffset() const { return initDataOffset_; }

 private:
  FilterLibrary() = default;
  void *handle_ = nullptr;
  std::string path_;
  VwRtns rtns_{};
  BlockRoutines block_;
  const VwDbsIdEntry *idTable_ = nullptr;
  uint32_t marker_ = 0;
  std::vector<uint16_t> typeIds_;
  std::string buildDate_, buildTime_;
  uint16_t saveSize_ = 0, procSize_ = 0;
  int32_t initDataOffset_ = 0;
};

// The folder of the running executable (through /proc/self/exe), "" when
// it cannot be found.
std::string executableFolder();

// The first of the candidates, each relative to the executable's folder,
// that names an existing regular file, resolved; "" when none does.  A tool passes where its
// build and its installation put the library, so neither the working
// directory nor the loader's search path decides which filter runs.
std::string findBesideExecutable(const std::vector<std::string> &relativeCandidates);

}  // namespace vwhost

#endif  // VWHOST_FILTER_LIBRARY_H
