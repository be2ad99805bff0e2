#!/usr/bin/env bash
# voksim diff, show and --junit as a user and a CI server meet them: two runs of one scenario
# (image and host) are equal; a run with a changed timing differs in the fields it moved,
# and within a tolerance it does not; a file that is not a report is refused with exit 2;
# show prints every request; the JUnit files of run and check are read by an XML parser
# (xmllint), with a failure for a refused scenario; check's --junit - goes to standard output.
# Usage: saved_reports.sh VOKSIM SOURCE WORK
set -uo pipefail
voksim=$1 source=$2 work=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_status() { # expected, what, command...
    local expected=$1 what=$2
    shift 2
    "$@" >"$work/out" 2>"$work/err"
    local status=$?
    [ $status -eq "$expected" ] || fail "$what: exit $status, not $expected ($(cat "$work/err"))"
}
rm -rf "$work" && mkdir -p "$work" && cd "$work"
scenario=$source/scenarios/vok520x/disconnect-read.json

expect_status 0 "image run" "$voksim" run "$scenario" --report image.json --junit run.xml
expect_status 0 "host run" "$voksim" run "$scenario" --build host --report host.json
expect_status 0 "diff of image and host" "$voksim" diff image.json host.json
grep -qx "equal (times within 0ns)" out || fail "diff of equal runs says: $(cat out)"

sed 's/"midTransferReconnectTime": "2ms"/"midTransferReconnectTime": "3ms"/' "$scenario" >slower.json
expect_status 0 "slower run" "$voksim" run slower.json --build host --report slower-host.json
expect_status 1 "diff with a changed timing" "$voksim" diff image.json slower-host.json
for field in 'hardware\[0\]\.devices\[0\]\.bus\.midTransferReconnectTime: 2ms -> 3ms' \
             'requests\[id 2 "read 64 KB, disconnecting"\]\.time: [0-9]* -> [0-9]* (+3\.000 ms)' \
             'simulatedTime: [0-9]* -> [0-9]* (+3\.000 ms)'; do
    grep -q "^$field$" out || fail "the diff does not name '$field':\n$(cat out)"
done
grep -q "^requests\[id [01] " out && fail "requests that did not change are named:\n$(cat out)"
expect_status 0 "diff within a tolerance" "$voksim" diff image.json slower-host.json --time-tolerance 2% --ignore hardware

echo '{"not": "a report"}' >other.json
expect_status 2 "diff with a file that is not a report" "$voksim" diff image.json other.json
grep -q 'other.json: not a voksim report' err || fail "no clear message: $(cat err)"
[ -s out ] && fail "a refused diff printed: $(cat out)"
expect_status 2 "diff with a missing file" "$voksim" diff image.json missing.json
expect_status 2 "diff with a bad tolerance" "$voksim" diff image.json host.json --time-tolerance soon

expect_status 0 "show" "$voksim" show image.json
for label in inquiry "write 64 KB" "read 64 KB, disconnecting"; do
    grep -q "  $label  " out || fail "show has no row for $label:\n$(cat out)"
done
grep -q '^exit 0: every request completed' out || fail "show gives no verdict"
expect_status 2 "show of a scenario" "$voksim" show "$scenario"

cp "$scenario" mine.json
expect_status 2 "check with --junit on a scenario" "$voksim" check mine.json --junit ./mine.json
cmp -s "$scenario" mine.json || fail "check --junit overwrote the scenario it checks"
cp "$source/scenarios/broken/bad-cdb.json" .
expect_status 2 "check with a broken scenario" "$voksim" check "$scenario" bad-cdb.json --junit check.xml
# "-" is standard output, as for run's outputs: the XML alone there, the per-file lines on
# standard error, and no file named "-".
expect_status 2 "check with --junit -" "$voksim" check "$scenario" bad-cdb.json --junit -
cmp -s out check.xml || fail "check --junit - did not write the JUnit file to standard output:\n$(cat out)"
grep -q "disconnect-read.json: ok" err || fail "check --junit - lost the per-file lines: $(cat err)"
[ ! -e ./- ] || fail "check --junit - wrote a file named -"
if command -v xmllint >/dev/null; then
    count() { xmllint --xpath "$2" "$1" 2>/dev/null; }
    [ "$(count run.xml 'count(//testcase)')" = 1 ] || fail "run.xml: not one test case"
    [ "$(count run.xml 'count(//failure)')" = 0 ] || fail "run.xml: a clean run failed"
    [ "$(count run.xml 'string(//testcase/@classname)')" = voksim.run.vok520x ] || fail "run.xml: class name"
    [ "$(count check.xml 'count(//testcase)')" = 2 ] || fail "check.xml: not one case per file"
    [ "$(count check.xml 'string(//testsuite/@failures)')" = 1 ] || fail "check.xml: failures attribute"
    [ -n "$(count check.xml 'string(//testcase[@name="bad-cdb.json"]/failure/@message)')" ] || fail "check.xml: no failure for bad-cdb.json"
else
    echo "xmllint is not installed: the JUnit files are not parsed"
fi
[ $failures -eq 0 ] && echo ok
exit $((failures > 0))
