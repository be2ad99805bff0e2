#!/usr/bin/env bash
# A host I/O error on a disk image (here: the file-size limit of the process, as a full disk
# would do) stops the run with exit 3 and the file and reason, instead of reaching the driver
# as a CHECK CONDITION of the disk.
#
#   host_io_error.sh VOKSIM SCENARIO WORK
set -u
voksim=$1 scenario=$2 work=$3
rm -rf "$work"
mkdir -p "$work/images"
truncate -s 2M "$work/images/disk0.img"
fail() { echo "FAILED: $*" >&2; exit 1; }
(ulimit -f 1024; exec "$voksim" run "$scenario" --work "$work/images" --report "$work/report.json") 2>"$work/stderr"
code=$?
said=$(cat "$work/stderr")
[ "$code" -eq 3 ] || fail "exit $code, not 3: $said"
echo "$said" | grep -q "the run stopped: image file '.*disk0.img': cannot write at offset 1536000: File too large" \
  || fail "the message does not name the image and the reason: $said"
grep -q '"stopped": "host I/O error on an image file"' "$work/report.json" || fail "the report does not say why the run stopped"
rm -rf "$work"
