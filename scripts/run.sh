#!/usr/bin/env bash
# The main job: build, then boot the three drivers on the default system and run the
# write/read/verify workload on every disk (voksim run). Extra arguments go to voksim.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh"
exec "$top/build/tools/voksim/voksim" run "$@"
