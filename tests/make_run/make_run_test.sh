#!/usr/bin/env bash
# The README's main command as a new user runs it: `make run` on a build folder
# that does not exist yet, without a display. It must build the program, write
# the sample results and the default view, and say where the view went.
set -euo pipefail
source_dir=$1
fresh=$2
rm -rf "$fresh"
status=0
log=$(cd "$source_dir" && env -u DISPLAY make --no-print-directory run BUILD="$fresh" 2>&1) || status=$?
echo "$log"
[ "$status" = 0 ] || { echo "FAIL: make run exited with $status"; exit 1; }
fail() { echo "FAIL: $*"; exit 1; }
[ -s "$fresh/sample-results/simulation_header" ] || fail "no sample results in $fresh/sample-results"
[ -s "$fresh/sample-results/mbins" ] || fail "the sample results have no mbins"
grep -q "^Wrote $fresh/default-view.png" <<<"$log" || fail "make run did not say it wrote $fresh/default-view.png"
[ "$(head -c 8 "$fresh/default-view.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$fresh/default-view.png is not a PNG"
# A second run finds the sample results up to date and does not write them again.
before=$(stat -c %Y "$fresh/sample-results/simulation_header")
sleep 1
(cd "$source_dir" && env -u DISPLAY make --no-print-directory run BUILD="$fresh" >/dev/null 2>&1) || fail "second make run failed"
[ "$(stat -c %Y "$fresh/sample-results/simulation_header")" = "$before" ] || fail "the second run wrote the sample results again"
rm -rf "$fresh"
echo "make run: OK"
