#!/usr/bin/env bash
# Host instructions per 128-byte block of vok520x's 64 KB READ(10), counted by callgrind (a
# count that does not depend on the machine's load): each line runs the benchmark with a few
# requests and with more, and divides the difference by the blocks the extra requests moved,
# so that start-up, discovery and the first request's patching drop out.
#
#   scripts/callgrind-blocks.sh            kinds 1 and 3, host build and image
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bench="${BUILD:-$top/build}/bench/bench_vok520x"
[ -x "$bench" ] || { echo "no $bench: run scripts/build.sh first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
few=2
more=6
blocks=$(( (more - few) * 64 * 1024 / 128 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

instructions() {  # kind build requests
  valgrind --tool=callgrind --smc-check=all --vex-iropt-register-updates=allregs-at-mem-access --callgrind-out-file="$work/out" "$bench" --only "$1" "$2" "$3" \
    >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  awk '/^summary:/ { print $2 }' "$work/out"
}

printf "%-5s %-6s %18s\n" kind build "instr / block"
for kind in 1 3; do
  for build in host image; do
    a="$(instructions "$kind" "$build" "$few")"
    b="$(instructions "$kind" "$build" "$more")"
    printf "%-5s %-6s %18.0f\n" "$kind" "$build" "$(awk -v a="$a" -v b="$b" -v n="$blocks" 'BEGIN { print (b - a) / n }')"
  done
done
