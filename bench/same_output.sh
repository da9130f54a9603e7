#!/usr/bin/env bash
# dbfview's output on every corpus table, in every text format and a few
# option sets, kept in one folder: run it before and after a change and
# compare the folders (any difference is a change of output).
#
#   bench/same_output.sh OUT_DIR [--dbfview PATH] [--corpus DIR] [--compare REF_DIR]
#
# Each run writes OUT_DIR/<table>.<set>.<format>.out (standard output),
# .err (standard error) and .rc (the exit status).  With --compare, says
# which files differ from REF_DIR's and ends with status 1 when any does.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:?usage: same_output.sh OUT_DIR [--dbfview PATH] [--corpus DIR] [--compare REF_DIR]}
shift
dbfview="$root/build/tools/dbfview"
corpus="$root/../shared/corpus"
ref=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dbfview) dbfview=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --compare) ref=$2; shift 2 ;;
    *) echo "same_output.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"

# Option sets: name and options.  Several jobs cut a table into parts;
# --deleted and --record-positions take other paths through the reader,
# a selection that swaps two columns another.
sets=("plain|" "jobs3|--jobs 3" "deleted|--deleted --record-positions" "cells|--cells filter" "swap|")
formats=(table csv tsv jsonl sql)

find "$corpus" -iname '*.dbf' -type f | LC_ALL=C sort | while read -r table; do
  key=$(echo "${table#"$corpus"/}" | tr -c 'A-Za-z0-9._-' _)
  for set in "${sets[@]}"; do
    name=${set%%|*}
    read -r -a opts <<<"${set#*|}"
    for f in "${formats[@]}"; do
      base="$out/$key.$name.$f"
      # The second column before the first: cells kept to the record's end.
      if [ "$name" = swap ]; then
        swap=$("$dbfview" --columns --format csv "$table" 2>/dev/null |
               awk -F, 'NR == 2 { a = $1 } NR == 3 { b = $1 } END { print (b == "" ? a : b "," a) }')
        opts=(--select "${swap:-X}")
        [ "$f" = csv ] && opts+=(--lf)
      fi
      timeout 60 "$dbfview" --format "$f" "${opts[@]}" "$table" > "$base.out" 2> "$base.err"
      echo $? > "$base.rc"
    done
  done
done

if [ -n "$ref" ]; then
  if diff -rq "$ref" "$out" > "$out.diff"; then
    echo "same output: $(ls "$out" | wc -l) files as in $ref"
  else
    cat "$out.diff"
    exit 1
  fi
fi
