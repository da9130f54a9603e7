#!/usr/bin/env bash
# Memcheck over every GoogleTest executable of the normal build: any invalid
# read or write, use of an uninitialised value or leak fails the step.
#
# The tests' own replacements of operator new (to make an allocation fail)
# must stay in force, hence nouserintercepts; their memory still comes from
# malloc, which memcheck watches.  Runs two executables at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${VALGRIND_BUILD_DIR:-build}
if [ ! -d "$build/tests" ]; then
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build"
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed (Debian package valgrind)"; exit 1; }

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
tests=$(find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort)
[ -n "$tests" ] || { echo "no test executables in $build/tests"; exit 1; }

run_one() {
  local exe=$1 logs=$2 name
  name=$(basename "$exe")
  if timeout 900 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes --soname-synonyms=somalloc=nouserintercepts \
       "$exe" --gtest_brief=1 >"$logs/$name.log" 2>&1; then
    echo "memcheck clean: $name"
  else
    echo "memcheck FAILED: $name (exit $?)"
    tail -n 60 "$logs/$name.log"
    return 1
  fi
}
export -f run_one

echo "$tests" | xargs -P "${VALGRIND_JOBS:-2}" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"
echo "memcheck: $(echo "$tests" | wc -l) test executables clean"
