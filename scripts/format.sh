#!/usr/bin/env bash
# The tree's C++ in its one style (.clang-format at the top).
#   scripts/format.sh          rewrite every tracked .cpp and .h file in place
#   scripts/format.sh --check  change nothing; list the files that differ and exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
mode=fix
case ${1:-} in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "format.sh: clang-format not found (scripts/deps.sh installs it)" >&2; exit 77; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "format.sh: not a git checkout, nothing to check" >&2; exit 77; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [[ $mode == fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format for all files; its complaints name file, line and column.
if ! complaints=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  names=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$complaints" | cut -d: -f1 | sort -u || true)
  if [[ -n $names ]]; then
    sed 's/^/not in the tree'"'"'s style (scripts\/format.sh rewrites it): /' <<<"$names"
  else
    echo "$complaints" >&2
  fi
  exit 1
fi
echo "all ${#files[@]} C++ files in the tree's style"
