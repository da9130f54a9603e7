#!/usr/bin/env bash
# End-to-end comparison: dbfview --format csv against other dBase readers on
# one table, in one run, with `cat FILE > /dev/null` as the floor.
#
#   bench/compare.sh [--records N] [--runs N] [--build DIR] [--work DIR] [--dbfview PATH]
#
# Builds the bench preset when --build is not given, writes the table with
# mktable (1,000,000 narrow records, about 90 MB) and a 10,000-record one
# beside it, times every reader found with hyperfine (median of --runs runs
# after a warm-up; readers slower than 5 s a run get 3 runs), measures peak
# resident memory with /usr/bin/time (median of 3), and prints one table.
# Every reader writes to /dev/null.  Times are only compared within a run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
records=1000000
runs=5
build=""
work="${TMPDIR:-/tmp}/vsdbs-compare"
dbfview=""

while [ $# -gt 0 ]; do
  case "$1" in
    --records) records=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --dbfview) dbfview=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

for tool in hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }

if [ -z "$build" ]; then
  build="$root/build-bench"
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
fi
[ -n "$dbfview" ] || dbfview="$build/tools/dbfview"

mkdir -p "$work"
table="$work/narrow-$records.dbf"
small="$work/narrow-10000.dbf"
[ -s "$table" ] || "$build/bench/mktable" --records "$records" "$table" >/dev/null
[ -s "$small" ] || "$build/bench/mktable" --records 10000 "$small" >/dev/null
bytes=$(stat -c %s "$table")

# Python's dbfread, as Debian installs it (not a virtualenv's interpreter).
pydbf=/usr/bin/python3
dbfread_script='import csv, sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding="latin-1")
w = csv.writer(sys.stdout)
w.writerow(t.field_names)
for r in t:
    w.writerow(r.values())'

# name | command with @ for the table (run through sh by hyperfine)
readers=()
readers+=("cat (floor)|cat @ > /dev/null")
readers+=("filter alone (dbfcount)|'$build/bench/dbfcount' @ > /dev/null")
if [ -x "$dbfview" ]; then
  readers+=("dbfview --format csv|'$dbfview' --format csv @ > /dev/null")
else
  echo "note: no dbfview at $dbfview; its rows are left out" >&2
fi
command -v pgdbf >/dev/null && readers+=("pgdbf|pgdbf @ > /dev/null")
command -v dbview >/dev/null && readers+=("dbview -b -t|dbview -b -t @ > /dev/null")
command -v dbfdump >/dev/null && readers+=("dbfdump (shapelib)|dbfdump @ > /dev/null")
command -v ogr2ogr >/dev/null && readers+=("ogr2ogr -f CSV (GDAL)|ogr2ogr -f CSV /vsistdout/ @ > /dev/null")
if [ -x "$pydbf" ] && "$pydbf" -c 'import dbfread' 2>/dev/null; then
  printf '%s\n' "$dbfread_script" > "$work/dbfread_csv.py"
  readers+=("python3-dbfread|$pydbf '$work/dbfread_csv.py' @ > /dev/null")
fi

median_of() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Peak resident KiB of a command, median of three runs.
peak_rss() {
  local cmd=$1
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$work/rss.txt" sh -c "$cmd" >/dev/null 2>&1 || true
    tail -n 1 "$work/rss.txt"
  done | median_of
}

echo "table: $table, $records records, $bytes bytes; $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
cat "$table" > /dev/null  # in the page cache for everyone

declare -A median rss rss_small
names=()
for entry in "${readers[@]}"; do
  name=${entry%%|*}
  template=${entry#*|}
  cmd=${template//@/"'$table'"}
  cmd_small=${template//@/"'$small'"}
  names+=("$name")
  echo "timing: $name" >&2
  # A probe run: a reader slower than 5 s gets 3 runs, and the probe is its warm-up.
  start=$(date +%s.%N)
  sh -c "$cmd" >/dev/null 2>&1 || echo "warning: $name failed" >&2
  slow=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print (b - a > 5) ? 1 : 0 }')
  n=$runs
  if [ "$slow" = 1 ] && [ "$runs" -gt 3 ]; then n=3; fi
  json="$work/hyperfine-$(echo "$name" | tr -c 'A-Za-z0-9' _).json"
  hyperfine --style none --warmup 1 --runs "$n" --ignore-failure --export-json "$json" "$cmd" >/dev/null 2>&1
  median[$name]=$(jq '.results[0].median' "$json")
  rss[$name]=$(peak_rss "$cmd")
  rss_small[$name]=$(peak_rss "$cmd_small")
done

ref="dbfview --format csv"
[ -n "${median[$ref]:-}" ] || ref="filter alone (dbfcount)"
awk_table() {
  awk -v bytes="$bytes" -v ref="${median[$ref]}" -v refname="$ref" '
    BEGIN { FS = "|"
      printf "| reader | median s | MB/s | peak RSS MiB | RSS MiB, 10 K records | time / %s |\n", refname
      print "|---|---:|---:|---:|---:|---:|" }
    { printf "| %s | %.3f | %.0f | %.1f | %.1f | %.2f |\n", $1, $2, bytes / $2 / 1e6, $3 / 1024, $4 / 1024, $2 / ref }'
}
for name in "${names[@]}"; do
  echo "$name|${median[$name]}|${rss[$name]}|${rss_small[$name]}"
done | awk_table

# The targets, from the same run.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
if [ -n "${median[dbfview --format csv]:-}" ] && [ -n "${median[pgdbf]:-}" ]; then
  echo "dbfview throughput / pgdbf throughput: $(ratio "${median[pgdbf]}" "${median[dbfview --format csv]}") (target >= 3)"
fi
if [ -n "${median[dbfview --format csv]:-}" ]; then
  echo "dbfview peak RSS: $(ratio "${rss[dbfview --format csv]}" 1024) MiB (target < 8)"
fi
echo "filter alone throughput / cat throughput: $(ratio "${median[cat (floor)]}" "${median[filter alone (dbfcount)]}") (target >= 0.20)"
