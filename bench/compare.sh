#!/usr/bin/env bash
# End-to-end comparison: dbfview --format csv against other dBase readers,
# in one run, with `cat FILE > /dev/null` as the floor.
#
#   bench/compare.sh [--records N] [--runs N] [--tables LIST] [--build DIR]
#                    [--work DIR] [--dbfview PATH] [--baseline PATH]
#                    [--syscalls strace|perf|none] [--no-loads]
#                    [--peers all|none]
#
# Tables, each with a 10,000-record one beside it, kept in --work between
# runs:
#   pydbf   written by python3-dbf (bench/make_python_table.py): name C(20),
#           amount N(10,2), date D, flag L, comment C(40), id N(8,0);
#           88-byte records, 5 % deleted; --records records (1,000,000)
#   narrow  written by mktable: 90-byte records, 5 % deleted; --records
#   wide, numeric, cp866, vfp, deleted
#           written by python3-dbf (bench/make_shapes.py): 128 fields in
#           1,345-byte records; 20 numeric fields with decimals; code page
#           866 text in every cell; Visual FoxPro I, Y, T, B and a memo in
#           half the records; the pydbf shape with half the records
#           deleted.  Each ~70-90 MB at its own record count.
# --tables picks them (default: all seven).  On every table the minimal
# loop (bench/minimal_loop.c), which writes the same CSV bytes, is the
# yardstick: its output is checked byte for byte against dbfview's, and
# one job's time is given as a ratio to it.  --peers none leaves out the
# slow readers (python3-dbfread, ogr2ogr) on the shapes beyond pydbf.  Builds the bench preset when
# --build is not given.  For every reader found: the median of its timed
# runs (hyperfine, each batch after a warm-up run).  Readers faster than
# 1 s a run (pgdbf among them, even on a slow machine) get four times
# --runs, in --runs rounds that take every fast reader in turn, so that a
# change in the machine's speed during the run touches them alike; readers
# slower than 5 s get 3, their probe run as the warm-up; the others --runs.
# Then peak resident memory on both tables (/usr/bin/time) and the system
# calls of one run (strace -c -f; with --syscalls perf, the kernel's
# syscall tracepoints through perf stat, the same counts without strace's
# cost per call).  Prints one Markdown table per table.  Every reader
# writes to /dev/null.  Times are only compared within a run.  --baseline
# names another dbfview (say, a build of the last release, from a git
# worktree) timed beside this one in the same rounds: a change's cost as a
# ratio from one run.  Then bench/loads.sh on the same records: the SQL,
# PostgreSQL and SQLite loads and --where beside their peers (--no-loads
# leaves them out).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
records=1000000
runs=5
tables="pydbf,narrow,wide,numeric,cp866,vfp,deleted"
peers=all
build=""
work="${TMPDIR:-/tmp}/vsdbs-compare"
dbfview=""
baseline=""
loads=1
syscall_tool=strace
small_records=10000

while [ $# -gt 0 ]; do
  case "$1" in
    --records) records=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tables) tables=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --dbfview) dbfview=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --syscalls) syscall_tool=$2; shift 2 ;;
    --no-strace) syscall_tool=none; shift ;;
    --no-loads) loads=0; shift ;;
    --peers) peers=$2; shift 2 ;;
    -h|--help) sed -n '2,44p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

for tool in hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }
case "$syscall_tool" in
  strace|perf)
    if ! command -v "$syscall_tool" >/dev/null; then
      echo "note: no $syscall_tool; the system-call columns are left empty" >&2
      syscall_tool=none
    elif [ "$syscall_tool" = perf ] &&
         ! perf stat -e raw_syscalls:sys_enter -o /dev/null -- true 2>/dev/null; then
      echo "note: perf cannot read the syscall tracepoints here; the system-call columns are left empty" >&2
      syscall_tool=none
    fi ;;
  none) ;;
  *) echo "compare.sh: --syscalls takes strace, perf or none" >&2; exit 2 ;;
esac

if [ -z "$build" ]; then
  build="$root/build-bench"
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
fi
[ -n "$dbfview" ] || dbfview="$build/tools/dbfview"
mkdir -p "$work"

# Debian's interpreter, where python3-dbf and python3-dbfread are installed
# (not a virtualenv's).
py=/usr/bin/python3
has_module() { [ -x "$py" ] && "$py" -c "import $1" 2>/dev/null; }

# make_table KIND RECORDS: prints the path of the table, writing it if needed.
make_table() {
  case "$1" in
    pydbf) "$py" "$here/make_python_table.py" "$work" --records "$2" ;;
    narrow)
      local path="$work/narrow-$2.dbf"
      [ -s "$path" ] || "$build/bench/mktable" --records "$2" "$path" >/dev/null
      echo "$path" ;;
    wide|numeric|cp866|vfp|deleted)
      # Their own record counts, scaled as --records scales pydbf's 1,000,000.
      if [ "$2" = "$records" ]; then "$py" "$here/make_shapes.py" "$work" "$1" --scale "$records"
      else "$py" "$here/make_shapes.py" "$work" "$1" --records "$2"; fi ;;
    *) echo "compare.sh: unknown table $1 (pydbf, narrow, wide, numeric, cp866, vfp or deleted)" >&2; exit 2 ;;
  esac
}

# Readers: "name|command", @ standing for the table.  The command writes to
# standard output; the runner sends it to /dev/null.
readers=()
readers+=("cat (floor)|cat @")
readers+=("minimal loop|'$build/bench/minimal_loop' @")
readers+=("filter alone (dbfcount)|'$build/bench/dbfcount' @")
# dbfcount's usage ends with status 2, which pipefail would take for "no".
if grep -q -- --map <<<"$("$build/bench/dbfcount" --help 2>&1 || true)"; then
  readers+=("filter alone, mapped (dbfcount --map)|'$build/bench/dbfcount' --map @")
fi
jobs_flag=0
if [ -x "$dbfview" ]; then
  # Not through a pipe: grep -q stops reading at the first match, and
  # dbfview, still writing, would end on SIGPIPE, which pipefail takes for "no".
  if grep -q -- --jobs <<<"$("$dbfview" --help 2>/dev/null || true)"; then
    jobs_flag=1
    readers+=("dbfview --format csv --jobs 1|'$dbfview' --format csv --jobs 1 @")
    readers+=("dbfview --format csv|'$dbfview' --format csv @")
  else
    readers+=("dbfview --format csv|'$dbfview' --format csv @")
  fi
else
  echo "note: no dbfview at $dbfview; its rows are left out" >&2
fi
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { echo "compare.sh: no dbfview at --baseline $baseline" >&2; exit 2; }
  readers+=("baseline --format csv --jobs 1|'$baseline' --format csv --jobs 1 @")
  readers+=("baseline --format csv|'$baseline' --format csv @")
fi
# %m: the memo file's option, for a table that has one.
command -v pgdbf >/dev/null && readers+=("pgdbf|pgdbf %m @")
command -v dbview >/dev/null && readers+=("dbview -b -t|dbview -b -t @")
command -v dbfdump >/dev/null && readers+=("dbfdump (shapelib)|dbfdump @")
command -v ogr2ogr >/dev/null && readers+=("ogr2ogr -f CSV (GDAL)|ogr2ogr -f CSV /vsistdout/ @")
slow_peers="ogr2ogr -f CSV (GDAL)|python3-dbfread"
if has_module dbfread; then
  # The code page from the header, as dbfread does by default; bytes that do
  # not decode are replaced rather than stopping the run.
  cat > "$work/dbfread_csv.py" <<'EOF'
import csv, sys, dbfread
t = dbfread.DBF(sys.argv[1], char_decode_errors="replace")
w = csv.writer(sys.stdout)
w.writerow(t.field_names)
for r in t:
    w.writerow(r.values())
EOF
  readers+=("python3-dbfread|$py '$work/dbfread_csv.py' @")
fi
# Row names in the order they are printed, for the targets below.
jobs1="dbfview --format csv"
[ "$jobs_flag" = 1 ] && jobs1="dbfview --format csv --jobs 1"

median_of() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Peak resident KiB of a command: the median of N runs.
peak_rss() {
  local cmd=$1 n=$2
  for _ in $(seq "$n"); do
    /usr/bin/time -f '%M' -o "$work/rss.txt" sh -c "$cmd > /dev/null" >/dev/null 2>&1 || true
    tail -n 1 "$work/rss.txt"
  done | median_of
}

# System calls of one run, every thread and child: "total|most frequent|its count".
syscalls() {
  local cmd=$1 out="$work/syscalls.txt"
  rm -f "$out"
  if [ "$syscall_tool" = strace ]; then
    eval "strace -f -c -S calls -o '$out' -- $cmd" >/dev/null 2>&1 || true
    awk '$NF == "total" { total = $4 }
         !top && NR > 2 && $1 !~ /^-/ { top = $NF; topn = $4 }
         END { printf "%s|%s|%s\n", total, top, topn }' "$out"
  else
    # One counter per system call; perf follows threads and children as strace -f does.
    eval "perf stat -x, -e 'syscalls:sys_enter_*' -o '$out' -- $cmd" >/dev/null 2>&1 || true
    awk -F, '!/^#/ && $1 ~ /^[0-9]+$/ { total += $1
               if ($1 + 0 > topn + 0) { topn = $1; top = $3; sub(/^syscalls:sys_enter_/, "", top) } }
             END { printf "%s|%s|%s\n", total, top, topn }' "$out"
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }

# A reader's name as a file name, and the file of its run times on table `kind`.
key_of() { echo "$1" | tr -c 'A-Za-z0-9' _; }
times_file() { echo "$work/times-$kind-$(key_of "$1").txt"; }

# compare KIND: times every reader on that table and prints its Markdown table.
compare() {
  local kind=$1 table small bytes
  table=$(make_table "$kind" "$records")
  small=$(make_table "$kind" "$small_records")
  bytes=$(stat -c %s "$table")
  echo "table: $table, $bytes bytes; $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  cat "$table" > /dev/null  # in the page cache for everyone

  declare -A median rss rss_small calls top class command command_small
  local names=() entry name template cmd start json total most mostn round
  local memo="" memo_small=""
  [ -f "${table%.dbf}.fpt" ] && memo="-m '${table%.dbf}.fpt'" && memo_small="-m '${small%.dbf}.fpt'"
  for entry in "${readers[@]}"; do
    name=${entry%%|*}
    template=${entry#*|}
    if [ "$peers" = none ] && [ "$kind" != pydbf ] && [ "$kind" != narrow ] &&
       [[ "|$slow_peers|" == *"|$name|"* ]]; then
      continue
    fi
    names+=("$name")
    command[$name]=${template//@/"'$table'"}
    command[$name]=${command[$name]//%m/$memo}
    command_small[$name]=${template//@/"'$small'"}
    command_small[$name]=${command_small[$name]//%m/$memo_small}
    # A probe run, which sorts the readers: runs of a few milliseconds are
    # noisy, so the fast ones (cat and pgdbf among them, the references)
    # get more runs, interleaved; a slow one gets 3, the probe as its
    # warm-up.
    start=$(date +%s.%N)
    sh -c "${command[$name]} > /dev/null" 2>/dev/null || echo "warning: $name failed on $table" >&2
    class[$name]=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { t = b - a; print (t > 5) ? "slow" : (t < 1) ? "fast" : "medium" }')
    rm -f "$(times_file "$name")"
  done

  # time_runs NAME N WARMUP: N more timed runs of NAME, appended to its list.
  time_runs() {
    json="$work/hyperfine-$kind-$(key_of "$1").json"
    # No shell between hyperfine and the reader: a shell's start-up, even
    # subtracted, is noise beside cat's few milliseconds.
    hyperfine --shell=none --output=null --style none --warmup "$3" --runs "$2" \
      --ignore-failure --export-json "$json" "${command[$1]}" >/dev/null 2>&1
    jq -r '.results[0].times[]' "$json" >> "$(times_file "$1")"
  }
  # The fast readers, the goals' rows among them, in --runs rounds of four
  # runs each, one reader after another: a change in the machine's speed
  # during the run (other tenants) then touches them alike, and their
  # ratios hold.  The others once, after them.
  for round in $(seq "$runs"); do
    echo "timing: round $round of $runs" >&2
    for name in "${names[@]}"; do
      [ "${class[$name]}" = fast ] && time_runs "$name" 4 1
    done
  done
  for name in "${names[@]}"; do
    case "${class[$name]}" in
      medium) echo "timing: $name" >&2; time_runs "$name" "$runs" 1 ;;
      slow) echo "timing: $name" >&2; time_runs "$name" "$([ "$runs" -gt 3 ] && echo 3 || echo "$runs")" 0 ;;
    esac
  done
  for name in "${names[@]}"; do
    median[$name]=$(median_of < "$(times_file "$name")")
    echo "memory and system calls: $name" >&2
    cmd=${command[$name]}
    rss[$name]=$(peak_rss "$cmd" "$([ "${class[$name]}" = slow ] && echo 1 || echo 3)")
    rss_small[$name]=$(peak_rss "${command_small[$name]}" 3)
    if [ "$syscall_tool" != none ]; then
      IFS='|' read -r total most mostn <<<"$(syscalls "$cmd")"
      calls[$name]=$total
      top[$name]="$most $mostn"
    fi
  done

  local refcat=${median[cat (floor)]} refpg=${median[pgdbf]:-}
  echo
  echo "### $kind: $(od -An -tu4 -j4 -N4 "$table" | tr -d ' ') records, $bytes bytes"
  echo
  echo "| reader | median s | MB/s | throughput × pgdbf | throughput / cat | system calls | most frequent | peak RSS MiB | RSS MiB, $small_records records |"
  echo "|---|---:|---:|---:|---:|---:|---|---:|---:|"
  for name in "${names[@]}"; do
    awk -v name="$name" -v t="${median[$name]}" -v bytes="$bytes" -v cat="$refcat" -v pg="$refpg" \
        -v calls="${calls[$name]:--}" -v top="${top[$name]:--}" \
        -v rss="${rss[$name]}" -v rss_small="${rss_small[$name]}" 'BEGIN {
      printf "| %s | %.4f | %.0f | %s | %.3f | %s | %s | %.1f | %.1f |\n", name, t, bytes / t / 1e6,
        (pg == "" ? "-" : sprintf("%.2f", pg / t)), cat / t, calls, top, rss / 1024, rss_small / 1024 }'
  done

  # The yardstick writes what one job writes, byte for byte.
  local same="-"
  if [ -n "${command[$jobs1]:-}" ]; then
    eval "${command[minimal loop]}" > "$work/minimal.csv" 2>/dev/null || true
    eval "${command[$jobs1]}" > "$work/dbfview.csv" 2>/dev/null || true
    if cmp -s "$work/minimal.csv" "$work/dbfview.csv"; then same="byte-identical"; else same="DIFFERENT"; fi
    rm -f "$work/minimal.csv" "$work/dbfview.csv"
  fi

  # The targets, from the same run.
  echo
  if [ -n "${median[$jobs1]:-}" ]; then
    echo "- $jobs1, time / minimal loop: $(ratio "${median[$jobs1]}" "${median[minimal loop]}") (target <= 1.3; outputs $same)"
  fi
  if [ -n "${median[$jobs1]:-}" ] && [ -n "$refpg" ]; then
    summary+=("| $kind | $(ratio "${median[$jobs1]}" "${median[minimal loop]}") | $(ratio "$refpg" "${median[$jobs1]}") | $([ "$jobs_flag" = 1 ] && ratio "$refpg" "${median[dbfview --format csv]}" || echo -) | $(ratio "${rss[$jobs1]}" 1024) | $same |")
  fi
  if [ -n "${median[$jobs1]:-}" ] && [ -n "$refpg" ]; then
    # pgdbf decodes nothing: on the CP866 text, 2x it is the mark.
    local goal=3
    [ "$kind" = cp866 ] && goal=2
    echo "- $jobs1, throughput / pgdbf: $(ratio "$refpg" "${median[$jobs1]}") (target >= $goal)"
  fi
  if [ "$jobs_flag" = 1 ] && [ -n "$refpg" ]; then
    local every=""
    [ "$kind" = pydbf ] && every=" (target >= 15)"
    echo "- dbfview --format csv (every core), throughput / pgdbf: $(ratio "$refpg" "${median[dbfview --format csv]}")$every"
  fi
  if [ -n "${median[$jobs1]:-}" ]; then
    echo "- $jobs1, peak RSS: $(ratio "${rss[$jobs1]}" 1024) MiB (target < 8)"
  fi
  local filt="filter alone (dbfcount)"
  [ -n "${median[filter alone, mapped (dbfcount --map)]:-}" ] && filt="filter alone, mapped (dbfcount --map)"
  echo "- $filt, throughput / cat: $(ratio "$refcat" "${median[$filt]}") (target >= 0.3)"
}

echo "## dbfview against other readers"
echo
echo "$(nproc) CPUs; hyperfine medians, warm page cache, output to /dev/null."
summary=()
IFS=',' read -r -a kinds <<<"$tables"
for kind in "${kinds[@]}"; do
  if [ "$kind" != narrow ] && ! has_module dbf; then
      echo "note: no python3-dbf for $py; the $kind table is left out" >&2
    continue
  fi
  compare "$kind"
done

if [ "${#summary[@]}" -gt 0 ]; then
  echo
  echo "### One job on every shape (ratios from this run)"
  echo
  echo "| table | time / minimal loop (<= 1.3) | throughput × pgdbf (>= 3; 2 on cp866) | every core × pgdbf (>= 15 on pydbf) | peak RSS MiB (< 8) | CSV vs minimal loop |"
  echo "|---|---:|---:|---:|---:|---|"
  printf '%s\n' "${summary[@]}"
fi

if [ "$loads" = 1 ]; then
  echo
  bash "$here/loads.sh" --records "$records" --build "$build" --work "$work"
fi
