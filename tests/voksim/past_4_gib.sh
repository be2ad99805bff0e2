#!/usr/bin/env bash
# A file past 4 GiB, written and read by the 32-bit program: a 4.6 GB disk whose last block is
# written and read back. The image is sparse, so the test costs a few kilobytes of disk.
#
#   past_4_gib.sh VOKSIM SCENARIO WORK
set -u
voksim=$1 scenario=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

"$voksim" run "$scenario" --build host --work "$work/images" --report "$work/report.json" 2>"$work/stderr" ||
  fail "the run exited with $?: $(cat "$work/stderr")"
image=$work/images/big.img
size=$(stat -c %s "$image")
[ "$size" -eq $((9000000 * 512)) ] || fail "the image holds $size bytes, not 4,608,000,000"
# The last block holds the written pattern, not zeros: the write reached its place past 4 GiB.
tail=$(tail -c 512 "$image" | od -An -tx1 | tr -d ' \n' | tr -d 0)
[ -n "$tail" ] || fail "the last block of the image is all zeros"
python3 - "$work/report.json" <<'PY' || fail "the last block did not come back as written"
import json, sys
requests = json.load(open(sys.argv[1]))["requests"]
write, read = requests[1], requests[2]
assert write["srbStatus"] == read["srbStatus"] == "0x01", (write, read)
assert write["dataHash"] == read["dataHash"], (write["dataHash"], read["dataHash"])
PY
allocated=$(( $(stat -c %b "$image") * $(stat -c %B "$image") ))
[ "$allocated" -lt $((1 << 20)) ] || echo "note: the file system did not keep the image sparse ($allocated bytes allocated)"
rm -rf "$work"
