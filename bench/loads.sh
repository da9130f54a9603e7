#!/usr/bin/env bash
# The loads and the row filter beside their peers, in one run, on the
# python3-dbf table (bench/make_python_table.py):
#
#   bench/loads.sh [--records N] [--runs N] [--build DIR] [--work DIR]
#
#   SQL text      dbfview -f sql --jobs 1 > /dev/null   against pgdbf -s cp1252 > /dev/null
#   PostgreSQL    dbfview -f sql | psql                 against pgdbf | psql, into
#                 a private server of this run's own (initdb in --work, a Unix
#                 socket there only, run as the postgres user when root)
#   SQLite        dbfview -f sqlite -o FILE             against ogr2ogr -f SQLite
#   --where       dbfview --where "ID = 777777"         against printing the whole
#                 table as CSV, and against ogr2ogr -where
#
# Each pair is timed in --runs rounds (default 3), one after the other, and
# the medians compared; a peer that is not installed leaves its row out.
# Times are only compared within a run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
records=1000000
runs=3
build=""
work="${TMPDIR:-/tmp}/vsdbs-loads"

while [ $# -gt 0 ]; do
  case "$1" in
    --records) records=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "loads.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  build="$root/build-bench"
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
fi
dbfview="$build/tools/dbfview"
mkdir -p "$work"
made=$(/usr/bin/python3 "$here/make_python_table.py" "$work" --records "$records")
# Under a name that is an SQL identifier as it stands: pgdbf names its
# table after the file, unquoted.
table="$work/pydbf.dbf"
ln -sf "$made" "$table"
cat "$table" > /dev/null

# seconds CMD: the median wall time of --runs runs of a shell command.
seconds() {
  local t
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    sh -c "$1" >/dev/null 2>&1 || echo "warning: failed: $1" >&2
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
  done | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }

echo "## Loads and --where: $records records, $(stat -L -c %s "$table") bytes; $(nproc) CPUs"
echo
echo "| what | dbfview s | peer s | peer / dbfview |"
echo "|---|---:|---:|---:|"

# The SQL text alone.
if command -v pgdbf >/dev/null; then
  d=$(seconds "'$dbfview' -f sql --jobs 1 '$table'")
  p=$(seconds "pgdbf -s cp1252 '$table'")  # decoded, as dbfview decodes
  row "SQL text, one job (peer: pgdbf)" "$d" "$p" "$(ratio "$p" "$d") (goal >= 3)"
fi

# Into a private PostgreSQL server.
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -n "$pgbin" ] && [ -x "$pgbin/initdb" ]; then
  pg="$work/pg"
  rm -rf "$pg"
  mkdir -p "$pg"
  as=()
  if [ "$(id -u)" = 0 ]; then
    chown postgres "$pg"
    as=(runuser -u postgres --)
  fi
  "${as[@]}" "$pgbin/initdb" -D "$pg/data" -U bench -A trust >/dev/null
  printf "listen_addresses = ''\nunix_socket_directories = '%s'\nfsync = off\n" "$pg" >> "$pg/data/postgresql.conf"
  "${as[@]}" "$pgbin/pg_ctl" -D "$pg/data" -l "$pg/log" -w start >/dev/null
  trap '"${as[@]}" "$pgbin/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1 || true' EXIT
  psql="psql -h '$pg' -U bench -q -v ON_ERROR_STOP=1 -d postgres"
  d=$(seconds "'$dbfview' -f sql --table t '$table' | $psql -f -")
  if command -v pgdbf >/dev/null; then
    p=$(seconds "pgdbf -s cp1252 '$table' | $psql -f -")
    row "into PostgreSQL, end to end (peer: pgdbf \| psql)" "$d" "$p" "$(ratio "$p" "$d") (goal >= 1)"
  else
    row "into PostgreSQL, end to end" "$d" "-" "-"
  fi
fi

# Into SQLite.
if command -v ogr2ogr >/dev/null; then
  d=$(seconds "rm -f '$work/d.db'; '$dbfview' -f sqlite -o '$work/d.db' '$table'")
  p=$(seconds "rm -f '$work/o.db'; ogr2ogr -f SQLite '$work/o.db' '$table'")
  row "into SQLite (peer: ogr2ogr -f SQLite)" "$d" "$p" "$(ratio "$p" "$d") (goal >= 10)"
fi

# Picking one record.
d=$(seconds "'$dbfview' -f csv --jobs 1 --where 'ID = 777777' '$table'")
c=$(seconds "'$dbfview' -f csv --jobs 1 '$table'")
row "--where, one job (peer: printing it all as CSV)" "$d" "$c" "$(ratio "$c" "$d") (goal >= 1)"
d2=$(seconds "'$dbfview' -f csv --where 'ID = 777777' '$table'")
if command -v ogr2ogr >/dev/null; then
  p=$(seconds "ogr2ogr -f CSV /vsistdout/ '$table' -where 'ID = 777777'")
  row "--where, every core (peer: ogr2ogr -where)" "$d2" "$p" "$(ratio "$p" "$d2") (goal >= 20)"
else
  row "--where, every core" "$d2" "-" "-"
fi
