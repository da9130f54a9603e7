#!/usr/bin/env bash
# Start-up cost: dbfview -f csv against pgdbf on the sample and on a
# one-record ASCII table, in one run, as ratios.
#
#   bench/startup.sh [--dbfview PATH] [--baseline PATH] [--rounds N] [--runs N]
#
# Each round times every command in turn (hyperfine, --runs runs after a
# warm-up), so that a change in the machine's speed touches them alike; the
# figures are the medians over the rounds of each round's median wall time
# and mean CPU time (user and system, less touched by a busy machine).
# --baseline names another dbfview (say, a build of an earlier commit)
# timed in the same rounds.
# Then each dbfview run's instruction count (callgrind, when valgrind is
# there) and the libraries each table's run loads (LD_DEBUG=files).  Every
# command writes to /dev/null.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dbfview=$here/build/tools/dbfview
baseline=
rounds=10
runs=100
while [ $# -gt 0 ]; do
  case $1 in
    --dbfview) dbfview=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
for tool in hyperfine pgdbf python3; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$here/samples/staff.dbf
one=$work/one.dbf
# One record, two fields, CP1252 named, every byte ASCII.
python3 - "$one" <<'EOF'
import struct, sys
fields = [(b'NAME', b'C', 10), (b'N', b'N', 5)]
reclen = 1 + sum(f[2] for f in fields)
out = struct.pack('<BBBBIHH', 3, 126, 1, 1, 1, 32 + 32 * len(fields) + 1, reclen) + bytes(17) + b'\x03' + bytes(2)
for name, kind, length in fields:
    out += name.ljust(11, b'\0') + kind + bytes(4) + bytes([length, 0]) + bytes(14)
out += b'\r' + b' ' + b'abc'.ljust(10) + b'1'.rjust(5) + b'\x1a'
open(sys.argv[1], 'wb').write(out)
EOF

declare -a names cmds
add() { names+=("$1"); cmds+=("$2"); }
for t in sample one; do
  f=$sample; [ $t = one ] && f=$one
  add "dbfview $t" "$dbfview -f csv $f"
  [ -n "$baseline" ] && add "baseline $t" "$baseline -f csv $f"
  if [ $t = sample ]; then add "pgdbf $t" "pgdbf -m ${sample%.dbf}.dbt $f"; else add "pgdbf $t" "pgdbf $f"; fi
done

for r in $(seq "$rounds"); do
  for i in "${!cmds[@]}"; do
    hyperfine -N -w 20 -r "$runs" --style none --export-json "$work/r$r-$i.json" "${cmds[$i]}" >/dev/null 2>&1
  done
done

python3 - "$work" "$rounds" "${names[@]}" <<'EOF'
import json, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
wall, cpu = {}, {}
for i, n in enumerate(names):
    rs = [json.load(open(f"{work}/r{r}-{i}.json"))["results"][0] for r in range(1, rounds + 1)]
    wall[n] = statistics.median(r["median"] for r in rs) * 1000
    cpu[n] = statistics.median(r["user"] + r["system"] for r in rs) * 1000
print("| command | wall ms | vs pgdbf | CPU ms (user+sys) | vs pgdbf |")
print("|---|---|---|---|---|")
for n in names:
    p = "pgdbf " + n.split()[-1]
    print(f"| {n} | {wall[n]:.2f} | {wall[n] / wall[p]:.2f}x | {cpu[n]:.2f} | {cpu[n] / cpu[p]:.2f}x |")
EOF

# Instructions of each dbfview run (callgrind, loader included), which a
# busy machine does not change.
if command -v valgrind >/dev/null; then
  echo
  for i in "${!cmds[@]}"; do
    case ${names[$i]} in pgdbf*) continue ;; esac
    ir=$(valgrind --tool=callgrind --callgrind-out-file="$work/cg" ${cmds[$i]} 2>&1 >/dev/null | sed -n 's/.*refs: *//p')
    echo "instructions, ${names[$i]}: $ir"
  done
fi

for f in "$sample" "$one"; do
  echo
  echo "libraries loaded by dbfview -f csv $(basename "$f"):"
  LD_DEBUG=files "$dbfview" -f csv "$f" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p' | xargs -n1 basename | sort -u | tr '\n' ' '
  echo
done
