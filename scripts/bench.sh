#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: each figure, the limit it is
# measured against (the serial ceiling of the 5380 board's 128-byte buffer, the ISA cycle
# limit, the SCSI limit, real time, the aims for the clock) and the figure's ratio to it.
# Host-time figures depend on the machine and its load: run it on a quiet machine, and more
# than once.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh"
bench="$top/build/bench"
figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT

for program in bench_machine bench_port bench_vok520x bench_VOK640X bench_vok7160; do
  echo "== $program"
  "$bench/$program" | tee -a "$figures"
done

# Host cost per megabyte as the queue grows from 256 to 4,096 reads per unit. The deep runs
# read 256 MB and more of sparse disk images: kept in memory (/dev/shm) when the machine has
# it, so that the rows measure the simulator and not the file system's reads.
queue_images="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && queue_images=/dev/shm
for program in bench_VOK640X bench_vok7160; do
  echo "== $program --queue-depth (images in $queue_images)"
  TMPDIR="$queue_images" "$bench/$program" --queue-depth | tee -a "$figures"
done

# Peak memory of a run that moves 1 MB and of one that moves 1 GB through vok7160.
peak() { /usr/bin/time -v "$bench/bench_vok7160" --megabytes "$1" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }'; }
small="$(peak 1)"
large="$(peak 1024)"
echo "@figure|peak memory 1 GB over 1 MB (vok7160)|$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.3f", a / b }')|x|2x the 1 MB run ($small KB; 1 GB: $large KB)|2" >>"$figures"

# Peak memory against queue depth: VOK640X with 4,096 reads queued per unit against 256 (the
# host time per MB at those depths is in the queue-depth rows).
peak640() { /usr/bin/time -v "$bench/bench_VOK640X" --reads-per-unit "$1" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }'; }
shallow="$(peak640 256)"
deep="$(peak640 4096)"
echo "@figure|peak memory 4096 over 256 queued (VOK640X)|$(awk -v a="$deep" -v b="$shallow" 'BEGIN { printf "%.3f", a / b }')|x|aim: at most (256: $shallow KB; 4096: $deep KB)|1.5" >>"$figures"

# voksim's peak memory with many small requests (one-block READ(6) on one vok7160 disk): a
# scenario file of 10,000 (the most one holds) run by voksim, and 10^3 to 10^6 run through the
# library by bench_voksim, each measured, with the report written to its file as voksim does.
work="$(mktemp -d)"
trap 'rm -f "$figures"; rm -rf "$work"' EXIT
awk 'BEGIN {
  printf "{ \"name\": \"many-small-requests\", \"description\": \"one-block reads\", \"driver\": \"vok7160\",\n"
  printf "  \"adapters\": [ { \"slot\": \"0x1000\", \"jumper1\": \"0x03\", \"jumper2\": \"0xC7\", \"devices\": [ { \"id\": 0, \"type\": \"disk\", \"image\": \"disk0.img\", \"capacityBlocks\": 2048 } ] } ],\n"
  printf "  \"requests\": [\n"
  for (i = 0; i < 10000; ++i) printf "    { \"target\": 0, \"cdb\": \"08 00 00 03 01 00\", \"flags\": [\"dataIn\"], \"length\": 512 }%s\n", (i + 1 < 10000 ? "," : "")
  printf "  ]\n}\n"
}' >"$work/scenario.json"
peakFile="$(/usr/bin/time -v "$top/build/tools/voksim/voksim" run "$work/scenario.json" --quiet --work "$work/images" \
  --report "$work/report.json" 2>&1 >/dev/null | awk '/Maximum resident/ { print $NF }')"
rm -rf "$work/images" "$work/report.json"
echo "@figure|voksim peak, 10^4 small requests from a file|$(awk -v a="$peakFile" 'BEGIN { printf "%.1f", a / 1024 }')|MB|aim: at most|64" >>"$figures"
for requests in 1000 10000 100000 1000000; do
  echo "== bench_voksim --requests $requests"
  "$bench/bench_voksim" --requests "$requests" | tee -a "$figures"
done

# Host instructions per 128-byte block of vok520x's READ(10) (callgrind; independent of the
# machine's load), against the counts of the same tree before the lean access path.
if command -v valgrind >/dev/null; then
  "$top/scripts/callgrind-blocks.sh" | awk -v OFS='|' '
    BEGIN { before["1 host"] = 49508; before["1 image"] = 53253; before["3 host"] = 41960; before["3 image"] = 89197 }
    NR > 1 { print "@figure", "vok520x kind " $1 " " $2 " instructions", $3, "per block", "before the lean access path", before[$1 " " $2] }' >>"$figures"
fi

# Host instructions per 64 KB read of the bus masters (callgrind), against the counts before
# the memory checks were made once per callback.
if command -v valgrind >/dev/null; then
  "$top/scripts/callgrind-requests.sh" | awk -v OFS='|' '
    BEGIN { before["VOK640X"] = 243622; before["vok7160"] = 207265 }
    NR > 1 { print "@figure", $1 " instructions per 64 KB read", $2, "per read", "before one memory check per callback", before[$1] }' >>"$figures"
fi

# The queue-depth rows (host s per MB at 4,096 against 256 queued reads on 1, 4 and 7 units)
# go here.

echo
awk -F'|' '/^@figure/ {
  rows[++n] = sprintf("%-52s %12.6g %-18s %-56s %12.6g %8.3f", $2, $3, $4, $5, $6, ($6 != 0 ? $3 / $6 : 0))
}
END {
  printf "%-52s %12s %-18s %-56s %12s %8s\n", "figure", "value", "unit", "limit", "limit", "ratio"
  for (i = 1; i <= n; ++i) print rows[i]
}' "$figures"
