#!/usr/bin/env bash
# The sandbox's own command line: --help prints its usage and ends with 0, and an --out DIR that
# holds files already is refused with the sandbox's status, 125, before the command runs, so
# that no file of an earlier run is taken for this one's.
set -euo pipefail
sandbox=$(cd "$(dirname "$0")/.." && pwd)/scripts/sandbox_run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

status=0
usage=$("$sandbox" --help) || status=$?
((status == 0)) || fail "--help ended with $status"
grep -q '^Usage: sandbox_run.sh' <<<"$usage" || fail "--help printed no usage: $usage"

mkdir "$work/earlier"
echo stale >"$work/earlier/flash.bin"
status=0
"$sandbox" --out "$work/earlier" -- touch "$work/command_ran" 2>"$work/err" || status=$?
((status == 125)) || fail "a non-empty --out ended with $status, not 125"
[[ ! -e $work/command_ran ]] || fail "the command ran although --out was not empty"
grep -q 'not an empty directory' "$work/err" || fail "no reason given: $(cat "$work/err")"

mkdir "$work/empty"
status=0
"$sandbox" --out "$work/empty" -- true || status=$?
((status == 0)) || fail "an empty --out ended with $status"

((failures == 0)) || exit 1
echo "sandbox_run.sh: --help and --out as documented"
