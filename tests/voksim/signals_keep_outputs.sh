#!/usr/bin/env bash
# SIGTERM, SIGHUP and a second Ctrl-C at random moments of a scenario run that writes a report,
# a trace, a waveform and a page over the files of an earlier run. Whatever the moment, each
# file is afterwards either the earlier one, untouched, or a complete one (a report that says
# it was interrupted, a trace of whole JSON lines, a waveform and a page that end), and no
# temporary file is left beside them.
#
#   signals_keep_outputs.sh VOKSIM LONG_SCENARIO WORK [TRIES]
set -u
voksim=$1 scenario=$2 work=$3 tries=${4:-20}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }
outputs=(report.json trace.jsonl bus.vcd page.html)

# Each output is the earlier file or a complete one.
declare -A seen
check_outputs() {
  local what=$1 kind=$2 file
  for file in "${outputs[@]}"; do
    [ -e "$work/$file" ] || fail "$what: $file is gone"
    if [ "$(cat "$work/$file")" = "earlier $file" ]; then
      seen[$kind earlier]=$(( ${seen[$kind earlier]:-0} + 1 ))
      continue
    fi
    seen[$kind complete]=$(( ${seen[$kind complete]:-0} + 1 ))
    case $file in
      report.json)
        python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/$file" 2>/dev/null || fail "$what: the report is not whole JSON" ;;
      trace.jsonl)
        [ "$(grep -vc '^{.*}$' "$work/$file")" -eq 0 ] || fail "$what: the trace holds a line that is not a whole JSON object"
        [ -z "$(tail -c 1 "$work/$file")" ] || fail "$what: the trace does not end with a line end" ;;
      bus.vcd)
        head -c 200 "$work/$file" | grep -q '\$timescale' || fail "$what: the waveform has no header"
        tail -n 1 "$work/$file" | grep -q '^#[0-9]*$\|^[01x]' || fail "$what: the waveform ends mid-record" ;;
      page.html)
        [ "$(tail -c 8 "$work/$file")" = "</html>" ] || [ "$(tail -c 7 "$work/$file")" = "</html>" ] || fail "$what: the page does not end" ;;
    esac
  done
  local left
  left=$(find "$work" -maxdepth 1 -name '.*.voksim-*' | head -1)
  [ -z "$left" ] || fail "$what: a temporary file is left: $left"
}

try() {
  local what=$1 first=$2 second=$3 file
  for file in "${outputs[@]}"; do echo "earlier $file" >"$work/$file"; done
  "$voksim" run "$scenario" --work "$work/images-$RANDOM" --report "$work/report.json" --trace "$work/trace.jsonl" \
    --vcd "$work/bus.vcd" --html "$work/page.html" 2>"$work/stderr" &
  local pid=$!
  sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
  kill -"$first" "$pid" 2>/dev/null
  if [ -n "$second" ]; then
    sleep "0.0$((RANDOM % 10))"
    kill -"$second" "$pid" 2>/dev/null
  fi
  wait "$pid"
  local code=$?
  case $code in
    0 | 129 | 130 | 143) ;;
    *) fail "$what: exit $code: $(cat "$work/stderr")" ;;
  esac
  seen[$4 exit $code]=$(( ${seen[$4 exit $code]:-0} + 1 ))
  check_outputs "$what (exit $code)" "$4"
  if [ "$code" -ne 0 ] && [ -z "$second" ]; then
    [ "$code" -eq $((128 + $(kill -l "$first"))) ] || fail "$what: exit $code after SIG$first"
    if grep -q 'interrupted; the report holds' "$work/stderr"; then
      # One signal that voksim took: the run stopped in order, and its report says so.
      grep -q '"stopped": "interrupted"' "$work/report.json" || fail "$what: the report of the stopped run does not say so"
    elif [ "$(cat "$work/report.json")" != "earlier report.json" ]; then
      # The signal came after voksim had let go of it, with every output already in place:
      # then the run was complete.
      ! grep -q '"stopped"' "$work/report.json" || fail "$what: a stopped report without voksim saying so"
    else
      # The signal came before voksim took it over (under load the process may not have
      # reached main yet): the default action ended it and nothing was written.
      [ ! -s "$work/stderr" ] || fail "$what: the earlier report kept, but voksim said: $(cat "$work/stderr")"
    fi
  fi
  rm -rf "$work"/images-*
}

for i in $(seq 1 "$tries"); do
  try "SIGTERM, try $i" TERM "" SIGTERM
  try "SIGHUP, try $i" HUP "" SIGHUP
  try "two Ctrl-C, try $i" INT INT double-SIGINT
done
# What the tries met: exit codes, and outputs found earlier or complete.
for key in "${!seen[@]}"; do echo "$key: ${seen[$key]}"; done | sort
rm -rf "$work"
