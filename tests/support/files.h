// Files for tests: a fresh folder under the temporary directory, removed
// with everything in it afterwards, and whole files read into memory.
#ifndef VWTEST_FILES_H
#define VWTEST_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vwtest {

class TempFolder {
 public:
  // `prefix` names the folder, so that a leftover says whose it is.
  explicit TempFolder(const std::string &prefix = "vwtest");
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &path() const { return path_; }
  std::string path(const std::string &name) const { return path_ + "/" + name; }
  // Writes `name` in the folder (replacing it); its full path.
  std::string write(const std::string &name, const std::string &bytes) const;
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const;

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::vector<uint8_t> readBytes(const std::string &path);
std::string readText(const std::string &path);

}  // namespace vwtest

#endif  // VWTEST_FILES_H
