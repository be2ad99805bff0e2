#!/usr/bin/env bash
# The fuzzing campaign: builds every fuzz target (fuzz/*_fuzzer/) with the `fuzz` preset
# (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs them all at once
# for SECONDS, sharing JOBS worker processes (default: every core), then prints per target
# the executions, executions per second, edges covered and findings.
#
#   scripts/fuzz.sh SECONDS [JOBS]
#
# A target's fuzz/<target>/<target>.options ([libfuzzer] section, "flag = value" lines)
# adds its flags, such as the longest input.
#
# Each target keeps its growing corpus in build-fuzz/campaign/<target>/corpus (seeded from
# fuzz/<target>/corpus, kept between campaigns) and writes the inputs that broke a check
# (crash-*, timeout-*, oom-*) to build-fuzz/campaign/<target>/findings; the log of the run
# is build-fuzz/campaign/<target>/log.txt. A finding of a driver fuzzer turns into a
# scenario with `life_replay scenario DRIVER FINDING -o FILE` (see fuzz/README.md).
set -euo pipefail

usage() { echo "usage: scripts/fuzz.sh SECONDS [JOBS]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage
seconds=$1
jobs=${2:-$(nproc)}
[[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: the campaign needs clang with libFuzzer (Debian: clang, libclang-rt-dev)" >&2
  exit 2
fi

targets=()
for dir in fuzz/*_fuzzer/; do targets+=("$(basename "$dir")"); done
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz.sh: no fuzz/*_fuzzer/ folder" >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}" >/dev/null

# The workers are shared out evenly; what does not divide goes to the driver fuzzers first
# (their lives cost the most), then in folder order.
count=${#targets[@]}
ordered=()
for target in "${targets[@]}"; do [[ -f fuzz/$target/$target.options ]] && ordered+=("$target"); done
for target in "${targets[@]}"; do [[ -f fuzz/$target/$target.options ]] || ordered+=("$target"); done
targets=("${ordered[@]}")
export ASAN_OPTIONS=detect_leaks=0:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:${UBSAN_OPTIONS:-}
declare -A started
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  workers=$(( jobs / count + (i < jobs % count ? 1 : 0) ))
  (( workers > 0 )) || workers=1
  work=build-fuzz/campaign/$target
  mkdir -p "$work/corpus" "$work/findings"
  seed=fuzz/$target/corpus
  [[ -d $seed ]] || seed=
  started[$target]=$(ls "$work/findings" | wc -l)
  # The target's options file (the continuous-fuzzing services' form) gives its own flags.
  options=()
  [[ -f fuzz/$target/$target.options ]] &&
    options=($(sed -nE 's/^ *([a-z_]+) *= *([^ ]+) *$/-\1=\2/p' "fuzz/$target/$target.options"))
  build-fuzz/fuzz/$target/$target "${options[@]}" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=60 -detect_leaks=0 -artifact_prefix="$work/findings/" \
    "$work/corpus" $seed >"$work/log.txt" 2>&1 &
done
wait

printf '%-24s %12s %9s %7s %9s\n' target executions exec/s edges findings
for target in "${targets[@]}"; do
  work=build-fuzz/campaign/$target
  # Fork mode reports "#EXECS: cov: EDGES ft: ... time: SECONDSs ..." as it goes; the last one counts.
  last=$(grep -E '^#[0-9]+: cov:' "$work/log.txt" | tail -1 || true)
  executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  edges=$(sed -E 's/.* cov: ([0-9]+) .*/\1/' <<<"$last")
  elapsed=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")
  findings=$(( $(ls "$work/findings" | wc -l) - ${started[$target]} ))
  if [[ -z $last ]]; then
    printf '%-24s %12s %9s %7s %9s   (no report: see %s)\n' "$target" - - - "$findings" "$work/log.txt"
  else
    printf '%-24s %12d %9d %7d %9d\n' "$target" "$executions" $(( executions / (elapsed > 0 ? elapsed : 1) )) "$edges" "$findings"
  fi
done
