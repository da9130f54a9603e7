/*
 * Wraps dlopen() and dlsym() so that a failure gives null and a reason in *error, which is left
 * untouched on success.
 */
#include "library_calls.h"

#include <dlfcn.h>

namespace dbfview {

void *openLibrary(const char *soname, std::string *error) {
  void *library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    *error = why != nullptr ? why : std::string("cannot open ") + soname;
  }
  return library;
}

void *findInLibrary(void *library, const char *name, std::string *error) {
  // Clears any older error, so that a reason read below belongs to this lookup.
  dlerror();
  void *p = dlsym(library, name);
  if (p == nullptr) {
    const char *why = dlerror();
    *error = why != nullptr ? why : std::string(name) + " is null";
  }
  return p;
}

}  // namespace dbfview
