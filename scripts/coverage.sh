#!/usr/bin/env bash
# Builds the host build with --coverage, runs every suite there, and prints line and branch
# coverage per driver file with the branches that no test takes.
#   scripts/coverage.sh            all three drivers
#   scripts/coverage.sh vok7160    one driver folder
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh"
command -v gcovr >/dev/null 2>&1 || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq gcovr
}
cd "$top"
cmake --preset coverage >/dev/null
cmake --build build-coverage -j "$(nproc)"
find build-coverage -name '*.gcda' -delete
ctest --test-dir build-coverage -j "$(nproc)" --output-on-failure >/dev/null || {
  echo "coverage: the suite failed; run ctest --preset coverage to see why" >&2; exit 1; }
folders=("${@:-vok520x VOK640X vok7160}")
filters=()
for f in ${folders[@]}; do filters+=(--filter "$top/$f/"); done
# Branches the compiler adds for exception unwinding are not the drivers' own (they have none).
gcovr --root "$top" "${filters[@]}" --exclude-throw-branches --exclude-unreachable-branches \
      --branches build-coverage
gcovr --root "$top" "${filters[@]}" --exclude-throw-branches --exclude-unreachable-branches \
      build-coverage
echo "uncovered branches (file:line):"
gcovr --root "$top" "${filters[@]}" --exclude-throw-branches --exclude-unreachable-branches \
      --json - build-coverage | python3 -c '
import json, sys
for f in json.load(sys.stdin)["files"]:
    for l in f["lines"]:
        missed = [i for i, b in enumerate(l.get("branches", [])) if b["count"] == 0]
        if missed:
            print("  %s:%d  branches %s of %d never taken" % (f["file"], l["line_number"], missed, len(l["branches"])))
'
