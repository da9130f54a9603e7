// The C libraries of one format or mode (SQLite, libxlsxwriter, curses),
// opened the first time a run asks for it, so that a run printing text
// never loads them or what they pull in.  Only their C routines are
// called, through a table of pointers of the routines' own types, so all
// of dbfview's C++ stays in the one executable (which carries its own
// C++ runtime: nothing of it crosses into a library).
//
// A table is a struct whose members are named after the routines (and
// variables) they point at, listed once in an X-macro:
//
//   #define DBFVIEW_SQLITE_CALLS(X) X(sqlite3_open_v2) X(sqlite3_close) ...
//   struct SqliteCalls { DBFVIEW_SQLITE_CALLS(DBFVIEW_CALL_SLOT) };
//   loadCalls<SqliteCalls>(soname, DBFVIEW_BIND_ALL(SqliteCalls, DBFVIEW_SQLITE_CALLS), &why);
//
// and a call through it reads as the call would: calls.sqlite3_close(db).
#ifndef DBFVIEW_LIBRARY_CALLS_H
#define DBFVIEW_LIBRARY_CALLS_H

#include <string>

namespace dbfview {

// A member of a call table: the routine f, of its own type (for a
// variable, its address).
#define DBFVIEW_CALL_SLOT(f) decltype(&::f) f;

// The library by its soname (libsqlite3.so.0), opened once and never
// closed, so that what was bound stays valid for the life of the process;
// null, with dlerror()'s reason in *error, when it cannot be opened.
[[nodiscard]] void *openLibrary(const char *soname, std::string *error);
// The address of name in the library (or what it loaded); null, with the
// reason in *error, when it has none.
[[nodiscard]] void *findInLibrary(void *library, const char *name, std::string *error);

// Fills slot with name's address, of the slot's own type; false (the
// reason in *error) when the library lacks it.
template <typename Slot>
[[nodiscard]] bool bindCall(void *library, const char *name, Slot &slot, std::string *error) {
  void *p = findInLibrary(library, name, error);
  slot = reinterpret_cast<Slot>(p);
  return p != nullptr;
}

// The bindAll for loadCalls() of a table of type Calls listed by LIST as
// above: binds every member, or stops at the first one the library lacks
// and is false.
#define DBFVIEW_BIND_CALL(f) bindCall(library, #f, calls.f, error) &&
#define DBFVIEW_BIND_ALL(Calls, LIST) \
  [](void *library, Calls &calls, std::string *error) { return LIST(DBFVIEW_BIND_CALL) true; }

// The table of library `soname`, opened and bound by bindAll(library,
// calls, error) on the first call (from any thread) and kept for the life
// of the process; each later call gives the same answer.  Null, with the
// reason in *error, when the library cannot be opened or lacks a routine.
// (The static is per call site: each lambda is a type of its own.)
template <typename Calls, typename BindAll>
[[nodiscard]] const Calls *loadCalls(const char *soname, BindAll bindAll, std::string *error) {
  struct Loaded {
    Calls calls{};
    std::string why;
    bool bound = false;
  };
  static const Loaded loaded = [&] {
    Loaded l;
    void *library = openLibrary(soname, &l.why);
    l.bound = library != nullptr && bindAll(library, l.calls, &l.why);
    return l;
  }();
  if (!loaded.bound) *error = loaded.why;
  return loaded.bound ? &loaded.calls : nullptr;
}

}  // namespace dbfview

#endif  // DBFVIEW_LIBRARY_CALLS_H
