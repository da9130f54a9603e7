#include "files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vwtest {

TempFolder::TempFolder(const std::string &prefix) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;  // a folder already gone is what was wanted
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

namespace {
// Written from the caller's bytes, never a copy: a test that measures the
// memory of a program it starts would see the copy in its own heap.
std::string writeFile(const std::string &path, const void *bytes, size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  return path;
}
}  // namespace

std::string TempFolder::write(const std::string &name, const std::string &bytes) const {
  return writeFile(path(name), bytes.data(), bytes.size());
}

std::string TempFolder::write(const std::string &name, const std::vector<uint8_t> &bytes) const {
  return writeFile(path(name), bytes.data(), bytes.size());
}

namespace {
// In one read where the file tells its size; byte by byte where it cannot.
template <class Bytes>
Bytes readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size < 0 || !in.seekg(0)) {
    in.clear();
    in.seekg(0);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Bytes out(static_cast<size_t>(size), 0);
  in.read(reinterpret_cast<char *>(out.data()), size);
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}
}  // namespace

std::vector<uint8_t> readBytes(const std::string &path) { return readWhole<std::vector<uint8_t>>(path); }

std::string readText(const std::string &path) { return readWhole<std::string>(path); }

}  // namespace vwtest
