#!/usr/bin/env bash
# Host instructions per 64 KB read of the two bus-master drivers (host build), counted by
# callgrind (a count that does not depend on the machine's load): each line runs the
# benchmark with fewer reads and with more, and divides the difference by the extra reads, so
# that start-up and the adapters' initialisation drop out.
#
#   scripts/callgrind-requests.sh          VOK640X and vok7160
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bench="${BUILD:-$top/build}/bench"
for program in bench_VOK640X bench_vok7160; do
  [ -x "$bench/$program" ] || { echo "no $bench/$program: run scripts/build.sh first" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

instructions() {  # program arguments...
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench/$@" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  awk '/^summary:/ { print $2 }' "$work/out"
}
perRead() {  # fewer more extraReads
  awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.0f", (b - a) / n }'
}

printf "%-8s %18s\n" driver "instr / read"
# bench_VOK640X runs 1, 2, 4 and 6 units with N reads each: 13 N reads.
printf "%-8s %18s\n" VOK640X "$(perRead "$(instructions bench_VOK640X --reads-per-unit 32)" "$(instructions bench_VOK640X --reads-per-unit 96)" $(( 13 * 64 )))"
# bench_vok7160 --megabytes N moves N MB in 64 KB reads: 16 N reads.
printf "%-8s %18s\n" vok7160 "$(perRead "$(instructions bench_vok7160 --megabytes 8)" "$(instructions bench_vok7160 --megabytes 16)" $(( 16 * 8 )))"
