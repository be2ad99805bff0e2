#!/usr/bin/env bash
# The progress line of a long scenario run: drawn on a terminal (here the pseudo-terminal of
# `script`), with the requests done of the total, the simulated time and the megabytes moved;
# not drawn with --quiet, nor when standard error is a file.
#
#   progress_line.sh VOKSIM LONG_SCENARIO WORK
set -u
voksim=$1 scenario=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

# Three times the long run's requests, every handshake its own event: some seconds of host time.
python3 - "$scenario" "$work/longer.json" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
scenario["requests"] = scenario["requests"] * 3
json.dump(scenario, open(sys.argv[2], "w"))
PY
run="$voksim run $work/longer.json --per-byte-handshakes --work $work/images --report $work/report.json"
script -qec "$run" /dev/null >"$work/terminal" 2>&1 || fail "the run on a terminal failed: $(cat "$work/terminal")"
grep -aqE 'voksim: [0-9]+ of 300 requests, [0-9]+\.[0-9]{3} s simulated, [0-9]+\.[0-9] MB moved' "$work/terminal" ||
  fail "no progress line on the terminal: $(cat -v "$work/terminal" | head -c 2000)"
script -qec "$run --quiet" /dev/null >"$work/quiet" 2>&1 || fail "the quiet run failed: $(cat "$work/quiet")"
grep -aq 'requests, ' "$work/quiet" && fail "--quiet drew a progress line"
$run 2>"$work/stderr" || fail "the run into a file failed: $(cat "$work/stderr")"
grep -aq 'requests, ' "$work/stderr" && fail "a progress line went to a file"
rm -rf "$work"
