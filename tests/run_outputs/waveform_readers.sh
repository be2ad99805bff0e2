#!/usr/bin/env bash
# The waveforms read by independent readers from Debian, change for change: GTKWave's
# vcd2fst takes both forms (vectors and --vcd-bits) and fst2vcd gives back every change of
# every signal; sigrok-cli reads every wire of the bit form of a 5380 board's bus, with every
# change. A reader that is not installed is skipped (77 when none is).
# Usage: waveform_readers.sh VOKSIM SOURCE WORK
set -euo pipefail
voksim=$1 source=$2 work=$3
changes="awk -f $source/tests/run_outputs/vcd_changes.awk"
have() { command -v "$1" >/dev/null 2>&1; }
{ have vcd2fst && have fst2vcd; } || have sigrok-cli || { echo "neither GTKWave's vcd2fst nor sigrok-cli is installed: skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work" && cd "$work"

# A 5380 board's bus with data bytes, and a bus-master adapter's phases and mailbox codes.
for scenario in vok520x/reserved-phase VOK640X/read-write-data; do
    name=${scenario//\//-}
    "$voksim" run "$source/scenarios/$scenario.json" --report /dev/null --vcd "$name.vcd" 2>/dev/null
    "$voksim" run "$source/scenarios/$scenario.json" --report /dev/null --vcd "$name-bits.vcd" --vcd-bits 2>/dev/null
    grep -q '^\$var wire [2-9]' "$name.vcd" || fail "$name.vcd has no vector to split"
    if grep -q '^\$var wire [2-9]' "$name-bits.vcd"; then fail "$name-bits.vcd still declares a vector"; fi
    if have vcd2fst && have fst2vcd; then
        for form in "$name" "$name-bits"; do
            vcd2fst "$form.vcd" "$form.fst" >/dev/null 2>&1 || fail "vcd2fst refuses $form.vcd"
            fst2vcd "$form.fst" >"$form.back.vcd" 2>/dev/null || fail "fst2vcd cannot read $form.fst"
            diff <($changes "$form.vcd" | sort) <($changes "$form.back.vcd" | sort) || fail "GTKWave does not keep every change of $form.vcd"
        done
        echo "ok: GTKWave keeps every change of $name.vcd and $name-bits.vcd"
    fi
done

if have sigrok-cli; then
    form=vok520x-reserved-phase-bits
    sigrok-cli -I vcd -i "$form.vcd" -O vcd -o "$form.sigrok.vcd" || fail "sigrok-cli cannot read $form.vcd"
    ours=$($changes -v leaf=1 "$form.vcd" | sort)
    theirs=$($changes -v leaf=1 "$form.sigrok.vcd" | sort)
    diff <(echo "$ours") <(echo "$theirs") || fail "sigrok-cli does not read every wire and change of $form.vcd"
    grep -q '^DATA_7 [1-9]' <<<"$theirs" || fail "sigrok-cli saw no data bit move"
    echo "ok: sigrok-cli reads all $(wc -l <<<"$theirs") wires of $form.vcd with every change"
fi
