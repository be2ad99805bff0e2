#!/usr/bin/env bash
# Ctrl-C, as a user gives it, and what the next run makes of it.
#
#   interrupted_runs.sh VOKSIM LONG_SCENARIO WORK
#
# 1. A scenario run interrupted once its trace has begun: exit 130, the report written with
#    "stopped": "interrupted", the trace closed after its last complete JSON line.
# 2. The default system interrupted during the vok520x disk writes: exit 130; the next run on
#    the same data folder says that run 1 did not finish, checks none of its data, and ends
#    with every byte verified (exit 0); the run after that checks run 2's data again.
set -u
voksim=$1 scenario=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

# 1. The scenario run.
"$voksim" run "$scenario" --work "$work/images" --report "$work/report.json" --trace "$work/trace.jsonl" 2>"$work/run.stderr" &
pid=$!
# The trace is written aside until the run ends.
for _ in $(seq 1 200); do
  compgen -G "$work/.trace.jsonl.voksim-*" >/dev/null && [ -s "$(compgen -G "$work/.trace.jsonl.voksim-*" | head -1)" ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
code=$?
[ "$code" -eq 130 ] || fail "the interrupted scenario run exited with $code, not 130: $(cat "$work/run.stderr")"
grep -q '"stopped": "interrupted"' "$work/report.json" || fail "the report of the interrupted run does not say it was interrupted"
grep -q 'interrupted; the report holds what was done' "$work/run.stderr" || fail "no word of the interruption: $(cat "$work/run.stderr")"
[ "$(tail -c 2 "$work/trace.jsonl")" = "}" ] || fail "the trace does not end with a complete JSON line"
bad=$(grep -vc '^{.*}$' "$work/trace.jsonl")
[ "$bad" -eq 0 ] || fail "$bad lines of the trace are not complete JSON objects"

# 2. The default system.
data="$work/data"
coproc RUN { exec "$voksim" run --data "$data" 2>&1; }
pid=$RUN_PID  # bash forgets it once the coprocess ends
exec {output}<&"${RUN[0]}"
first=""
while IFS= read -r line <&"$output"; do
  first+="$line"$'\n'
  case "$line" in *"vok520x disk 0: write, read and verify"*) kill -INT "$pid"; break ;; esac
done
first+=$(cat <&"$output")
wait "$pid"
code=$?
[ "$code" -eq 130 ] || fail "the interrupted default run exited with $code, not 130:
$first"
echo "$first" | grep -q "interrupted: run 1 did not finish" || fail "the interrupted run did not say so:
$first"

second=$("$voksim" run --data "$data" 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "the run after the interrupted one exited with $code:
$second"
echo "$second" | grep -q "voksim: run 1 did not finish; its data is not checked" || fail "the next run did not recognise the interrupted one:
$second"
echo "$second" | grep -q "FAILED" && fail "the next run reported a failure:
$second"
echo "$second" | grep -q "found on the image" && fail "the next run checked the interrupted run's data:
$second"
echo "$second" | grep -q "every byte verified" || fail "the next run did not verify every byte:
$second"

third=$("$voksim" run --data "$data" 2>&1) || fail "the third run failed:
$third"
echo "$third" | grep -q "vok520x disk 0: data of run 2 found on the image ... ok" || fail "the third run did not check run 2's data:
$third"
rm -rf "$work"
