#!/usr/bin/env bash
# smoke_test.sh PROBE-BINARY
#
# Runs the program's window (the probe build) in a real X server (Xvfb) with
# its own session bus, home and XDG folders in a temporary folder, lets
# smoke_probe.js look at the page from inside, and checks what it printed
# and that closing the window ends the process with status 0. Everything has
# a deadline.
set -euo pipefail
probe_binary=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/private_display.sh"
private_display_begin window
# GTK and WebKit keep one-time allocations until exit.
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}

private_display_start "$work"

printf 'plain é 𝄞 "quoted" \\ <tag>\nsecond line' >"$work/text.txt"
# Large enough to take the large-result path of the bridge.
python3 -c 'import sys; sys.stdout.write("é𝄞 line\n" * 100000)' >"$work/large.txt"
sed "s|@WORK@|$work|g" "$here/smoke_probe.js" >"$work/probe.js"
export BROKERLY_PROBE_SCRIPT=$work/probe.js

status=0
start=$(date +%s)
timeout -k 5 90 dbus-run-session --config-file="$here/session-bus.conf" -- "$probe_binary" \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
elapsed=$(( $(date +%s) - start ))

# The version is written once, in the project line of the top CMakeLists.txt.
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
sed -e "s|@WORK@|$work|g" -e "s|@VERSION@|$version|g" "$here/smoke_expected.txt" >"$work/expected"
if ! diff -u "$work/expected" "$work/out"; then
  echo "--- the page printed other lines than expected; standard error:"; cat "$work/err"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "--- the process ended with status $status after ${elapsed}s; standard error:"; cat "$work/err"
  exit 1
fi
echo "window smoke test passed in ${elapsed}s"
