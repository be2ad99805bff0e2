#!/usr/bin/env bash
# How quickly the fuzzers find the faults mended so far: each patch in fuzz/known-faults/ puts
# one back. In a throw-away worktree of the commit checked out, every patch in turn is
# applied, the `fuzz` preset is built, and the patch's fuzzer (its first line, "Fuzzer: NAME")
# runs from its seed corpus for at most SECONDS on JOBS workers. Before that, every seed is
# run once: a fault a seed already shows is marked "seed". The table gives, per fault, the
# time and the lives to the first finding, or "not found". A finding that the mended code
# shows as well belongs to another fault: the fuzzer goes on past it (the table counts them).
#
#   scripts/fuzz-power.sh [SECONDS [JOBS [FAULT...]]]   (defaults: 300 seconds, 4 workers, every fault)
#
# FAULT is a patch's name without .patch (e.g. vok520x-null-unit-accepted): only those run.
#
# The logs of each run are kept in build-fuzz/power/<fault>.log, the first finding's input
# in build-fuzz/power/<fault>.finding.
set -euo pipefail

usage() { echo "usage: scripts/fuzz-power.sh [SECONDS [JOBS [FAULT...]]]" >&2; exit 2; }
seconds=${1:-300}
jobs=${2:-4}
shift $(( $# < 2 ? $# : 2 ))
[[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang++ >/dev/null || { echo "fuzz-power.sh: needs clang with libFuzzer (Debian: clang, libclang-rt-dev)" >&2; exit 2; }
if [[ $# -gt 0 ]]; then
  patches=()
  for fault in "$@"; do
    [[ -f fuzz/known-faults/$fault.patch ]] || { echo "fuzz-power.sh: no fault $fault in fuzz/known-faults/" >&2; exit 2; }
    patches+=("fuzz/known-faults/$fault.patch")
  done
else
  patches=(fuzz/known-faults/*.patch)
fi
[[ -e ${patches[0]} ]] || { echo "fuzz-power.sh: no patch in fuzz/known-faults/" >&2; exit 2; }

logs=$root/build-fuzz/power
mkdir -p "$logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vok-fuzz-power.XXXXXX")
tree=$scratch/tree
cleanup() {
  git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$tree" HEAD >/dev/null 2>&1
# The patches as they stand in this tree, even before they are committed.
cp "${patches[@]}" "$scratch/"

echo "fuzz-power.sh: building the fuzz preset once (later faults rebuild only what they change)" >&2
(cd "$tree" && cmake --preset fuzz >/dev/null && cmake --build build-fuzz -j"$jobs" >/dev/null)
# The fuzzers of the mended code: a finding they show as well is not the fault's.
mkdir -p "$scratch/mended"
for dir in "$tree"/fuzz/*_fuzzer/; do
  target=$(basename "$dir")
  [[ -x $tree/build-fuzz/fuzz/$target/$target ]] && cp "$tree/build-fuzz/fuzz/$target/$target" "$scratch/mended/"
done

export ASAN_OPTIONS=detect_leaks=0:${ASAN_OPTIONS:-}
rows=()
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  fuzzer=$(sed -nE '1s/^Fuzzer: *([A-Za-z0-9]+).*/\1/p' "$patch")
  [[ -n $fuzzer ]] || { echo "fuzz-power.sh: $patch has no \"Fuzzer: NAME\" line" >&2; exit 2; }
  target=${fuzzer}_fuzzer
  echo "fuzz-power.sh: $name ($target)" >&2
  git -C "$tree" checkout -q -- .
  git -C "$tree" apply "$scratch/$name.patch"
  (cd "$tree" && cmake --build build-fuzz -j"$jobs" --target "$target" >/dev/null)
  binary=$tree/build-fuzz/fuzz/$target/$target
  seeds=$tree/fuzz/$target/corpus
  options=()
  [[ -f $tree/fuzz/$target/$target.options ]] &&
    options=($(sed -nE 's/^ *([a-z_]+) *= *([^ ]+) *$/-\1=\2/p' "$tree/fuzz/$target/$target.options"))
  log=$logs/$name.log
  mended=$scratch/mended/$target
  if ! "$binary" -runs=0 -detect_leaks=0 "${options[@]}" "$seeds" >"$log" 2>&1 &&
    "$mended" -runs=0 -detect_leaks=0 "${options[@]}" "$seeds" >/dev/null 2>&1; then
    rows+=("$(printf '%-44s %-16s %10s %12s' "$name" "$target" seed "$(ls "$seeds" | wc -l)")")
    continue
  fi
  work=$scratch/$name
  mkdir -p "$work/corpus" "$work/findings"
  started=$(date +%s)
  # Findings the mended code shows as well are other faults: the fuzzer goes on past them,
  # and stops at the first one that only the fault's code shows.
  setsid "$binary" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -max_total_time="$seconds" -timeout=60 \
    -detect_leaks=0 "${options[@]}" -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >>"$log" 2>&1 &
  fuzzing=$!
  found="" others=0 lives=""
  declare -A judged=()
  while [[ -z $found ]] && kill -0 "$fuzzing" 2>/dev/null; do
    sleep 2
    for finding in "$work"/findings/*; do
      [[ -e $finding && -z ${judged[$finding]:-} ]] || continue
      judged[$finding]=1
      if "$mended" -runs=1 -timeout=60 -detect_leaks=0 "$finding" >/dev/null 2>&1; then
        found=$finding
        lives=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
        cp "$finding" "$logs/$name.finding"
        kill -- -"$fuzzing" 2>/dev/null || true
        break
      fi
      others=$(( others + 1 ))
    done
  done
  elapsed=$(( $(date +%s) - started ))
  wait "$fuzzing" 2>/dev/null || true
  [[ -n $lives ]] || lives=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  note=""
  (( others == 0 )) || note="   ($others findings of other faults passed by)"
  if [[ -n $found ]]; then
    rows+=("$(printf '%-44s %-16s %9ss %12s%s' "$name" "$target" "$elapsed" "${lives:-?}" "$note")")
  else
    rows+=("$(printf '%-44s %-16s %10s %12s%s' "$name" "$target" "not found" "${lives:-?}" "$note")")
  fi
done

printf '%-44s %-16s %10s %12s\n' fault fuzzer time lives
printf '%s\n' "${rows[@]}"
echo "(\"seed\": a seed of the corpus already shows the fault, which the mended code does not; lives then counts the seeds)"
