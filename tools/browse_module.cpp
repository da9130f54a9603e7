// --browse's side in dbfview itself: the terminal is opened here, and the
// viewer, with curses, is a module loaded only when a run browses, so that
// no other run loads curses (libncursesw, libtinfo).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "browse.h"
#include "filter_library.h"
#include "targets.h"
#include "text.h"

#ifndef DBFVIEW_MODULE_DIRS
#define DBFVIEW_MODULE_DIRS "."
#endif

namespace dbfview {

int openTerminal(std::string *error) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = std::string("--browse needs a terminal (/dev/tty: ") + std::strerror(errno) + ")";
    return -1;
  }
  if (!isatty(fd)) {
    ::close(fd);
    *error = "--browse needs a terminal";
    return -1;
  }
  return fd;
}

int browse(const BrowseInput &input) {
  static constexpr const char *kFile = "dbfview-browse.so";
  std::vector<std::string> candidates;
  const std::string dirs = DBFVIEW_MODULE_DIRS;
  // With "a:bc" the first pass ends at 1 and adds a/dbfview-browse.so. The second finds no colon,
  // so min() turns npos into the length 4, adds bc/dbfview-browse.so and sets at to 5, which ends
  // the loop.
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    candidates.push_back(dirs.substr(at, end - at) + "/" + kFile);
    at = end + 1;
  }
  std::string problem;
  const std::string found = vwhost::findBesideExecutable(candidates);
  void *module = nullptr;
  const char *build = nullptr;
  BrowseEntry *entry = nullptr;
  // Each step runs only if the one before it succeeded, and a failure leaves its reason in
  // problem, which stays empty only when entry can be called.
  if (found.empty()) {
    std::string looked;
    for (const std::string &c : candidates) looked += (looked.empty() ? "" : ", ") + c;
    problem = std::string("its module ") + kFile + " is not installed (looked for " + looked + " relative to " +
              vwhost::executableFolder() + ")";
  } else if ((module = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL)) == nullptr) {
    problem = std::string("cannot load its module: ") + dlerror();
  } else {
    build = static_cast<const char *>(dlsym(module, kWriterBuildName));
    entry = reinterpret_cast<BrowseEntry *>(dlsym(module, kBrowseEntry));
    // The builds must match before entry is called: it receives a pointer to a BrowseInput full of
    // C++ objects, whose layout both sides have to agree on.
    if (build == nullptr || entry == nullptr) problem = found + " is not dbfview's browser module";
    else if (std::strcmp(build, DBFVIEW_WRITER_BUILD_TEXT) != 0)
      problem = found + " is of another build (" + build + "; this dbfview is " DBFVIEW_WRITER_BUILD_TEXT ")";
  }
  if (!problem.empty()) {
    // The caller has handed the descriptor over, so it is closed here when the viewer never gets
    // to run.
    if (input.terminal >= 0) ::close(input.terminal);
    const std::string message = "dbfview: --browse: " + problem + "\n";
    std::fputs(vwhost::terminalSafe(message).c_str(), stderr);
    return 2;
  }
  // The module stays loaded: its signal handlers may still be set.
  return entry(&input);
}

}  // namespace dbfview
