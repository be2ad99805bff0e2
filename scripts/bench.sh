#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: each figure, the limit it is
# measured against (the serial ceiling of the 5380 board's 128-byte buffer, the ISA cycle
# limit, the SCSI limit, real time, the aims for the clock) and the figure's ratio to it.
# Host-time figures depend on the machine and its load: run it on a quiet machine, and more
# than once.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh"
bench="$top/build/bench"
figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT

for program in bench_machine bench_port bench_vok520x bench_VOK640X bench_vok7160; do
  echo "== $program"
  "$bench/$program" | tee -a "$figures"
done

# Host cost per megabyte as the queue grows from 256 to 4,096 reads per unit.
for program in bench_VOK640X bench_vok7160; do
  echo "== $program --queue-depth"
  "$bench/$program" --queue-depth | tee -a "$figures"
done

# Peak memory of a run that moves 1 MB and of one that moves 1 GB through vok7160.
peak() { /usr/bin/time -v "$bench/bench_vok7160" --megabytes "$1" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }'; }
small="$(peak 1)"
large="$(peak 1024)"
echo "@figure|peak memory 1 GB over 1 MB (vok7160)|$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.3f", a / b }')|x|2x the 1 MB run ($small KB; 1 GB: $large KB)|2" >>"$figures"

echo
awk -F'|' '/^@figure/ {
  rows[++n] = sprintf("%-38s %12.4g %-12s %-46s %12.4g %8.3f", $2, $3, $4, $5, $6, ($6 != 0 ? $3 / $6 : 0))
}
END {
  printf "%-38s %12s %-12s %-46s %12s %8s\n", "figure", "value", "unit", "limit", "limit", "ratio"
  for (i = 1; i <= n; ++i) print rows[i]
}' "$figures"
