#!/usr/bin/env bash
# Every patch in fuzz/known-faults/ still applies to the source tree as it stands and names a
# fuzzer that exists, so that scripts/fuzz-power.sh can put each fault back. A driver change
# that moves the code a patch edits shows up here, not hours into a power run.
#
#   fuzz/check_known_faults.sh SOURCE_DIR
set -uo pipefail

[[ $# -eq 1 ]] || { echo "usage: fuzz/check_known_faults.sh SOURCE_DIR" >&2; exit 2; }
source_dir=$1
command -v git >/dev/null || { echo "check_known_faults.sh: git not found, nothing checked" >&2; exit 77; }
shopt -s nullglob
patches=("$source_dir"/fuzz/known-faults/*.patch)
(( ${#patches[@]} > 0 )) || { echo "check_known_faults.sh: no patch in $source_dir/fuzz/known-faults/" >&2; exit 1; }

failed=0
for patch in "${patches[@]}"; do
  name=$(basename "$patch")
  fuzzer=$(sed -nE '1s/^Fuzzer: *([A-Za-z0-9]+) *$/\1/p' "$patch")
  if [[ -z $fuzzer ]]; then
    echo "$name: the first line is not \"Fuzzer: NAME\"" >&2
    failed=1
  elif [[ ! -d $source_dir/fuzz/${fuzzer}_fuzzer ]]; then
    echo "$name: names the fuzzer $fuzzer, but fuzz/${fuzzer}_fuzzer/ does not exist" >&2
    failed=1
  fi
  # From the top of the tree: git apply ignores paths outside the folder it runs in.
  if ! errors=$(cd "$source_dir" && git apply --check "$patch" 2>&1); then
    echo "$name: does not apply to the source tree:" >&2
    sed 's/^/  /' <<<"$errors" >&2
    failed=1
  fi
done
(( failed == 0 )) && echo "all ${#patches[@]} known-fault patches apply"
exit "$failed"
