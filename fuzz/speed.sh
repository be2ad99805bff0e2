#!/usr/bin/env bash
# The speed of the driver fuzzers: each runs alone, one worker, from its seed corpus into a
# throw-away corpus for SECONDS (default 40), with the `fuzz` preset's sanitizers, and the
# lives per second it ran are printed (per wall-clock second, and per second of its own CPU
# time, which tells a busy machine from a slow life).
#
#   fuzz/speed.sh [SECONDS]
set -euo pipefail

seconds=${1:-40}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: fuzz/speed.sh [SECONDS]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
targets=(vok520x_fuzzer VOK640X_fuzzer vok7160_fuzzer)
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j 6 --target "${targets[@]}" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=0:${ASAN_OPTIONS:-}
printf '%-16s %8s %8s %8s %12s %7s\n' target lives seconds lives/s lives/cpu-s edges
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  start=$(date +%s.%N)
  cpu_before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  build-fuzz/fuzz/$target/$target -max_len=1200 -len_control=0 -max_total_time="$seconds" -print_final_stats=1 \
    -detect_leaks=0 -artifact_prefix="$scratch/$target/" "$scratch/$target" "fuzz/$target/corpus" \
    >"$scratch/$target.log" 2>&1 || true
  end=$(date +%s.%N)
  # The children's CPU time, in clock ticks, of this shell (the fuzzer was its only child meanwhile).
  cpu_after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  lives=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$scratch/$target.log")
  edges=$(grep -E '^#[0-9]+' "$scratch/$target.log" | tail -1 | sed -E 's/.* cov: ([0-9]+) .*/\1/')
  if [[ -z $lives ]]; then
    printf '%-16s (no figures: the fuzzer stopped early)\n' "$target"
    continue
  fi
  awk -v t="$target" -v n="$lives" -v s="$start" -v e="$end" -v c=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" -v cov="$edges" \
    'BEGIN { w = e - s; cpu = c / hz; printf "%-16s %8d %8.1f %8.0f %12.0f %7s\n", t, n, w, n / w, (cpu > 0 ? n / cpu : 0), cov }'
done
