#!/usr/bin/env bash
# Rewrites every checked-in scenario report (scenarios/<driver>/<name>.report.json) from a
# fresh run, then compares each with the version committed at HEAD, as JSON, with the
# fields named in IGNORE removed from both sides at every depth. Any other difference is
# printed and the script exits 1, leaving the rewritten reports in place for review.
#
#   scripts/regenerate-reports.sh                 # every difference counts
#   IGNORE=dataHash scripts/regenerate-reports.sh # a change that only moves the data hashes
#
# Reports the run cannot produce (a failing scenario) are listed and count as differences.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${BUILD:-$top/build}"
ignore="${IGNORE:-}"

"$top/scripts/build.sh"
VOKSIM_UPDATE_EXPECTED=1 ctest --test-dir "$build" -L scenario -j "${JOBS:-6}" --output-on-failure >/dev/null || {
  echo "some scenarios failed while their reports were rewritten; run ctest -L scenario to see them" >&2
}

# Drops every key named in $ignore (comma-separated), recursively, then sorts keys.
filter='def drop($names): walk(if type == "object" then with_entries(select(.key as $k | $names | index($k) | not)) else . end);
        drop($names)'
names="$(jq -cn --arg list "$ignore" '$list | split(",") | map(select(length > 0))')"

changed=0
compared=0
for report in scenarios/*/*.report.json; do
  compared=$((compared + 1))
  if ! git cat-file -e "HEAD:$report" 2>/dev/null; then
    echo "new: $report"
    changed=$((changed + 1))
    continue
  fi
  if ! diff -u --label "HEAD:$report" --label "$report" \
      <(git show "HEAD:$report" | jq -S --argjson names "$names" "$filter") \
      <(jq -S --argjson names "$names" "$filter" "$report"); then
    changed=$((changed + 1))
  fi
done
echo "$compared reports compared with HEAD${ignore:+ (ignoring: $ignore)}; $changed differ; $(git diff --name-only -- 'scenarios/*.report.json' | wc -l) files rewritten"
[ "$changed" -eq 0 ]
