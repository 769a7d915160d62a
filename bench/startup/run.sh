#!/usr/bin/env bash
# bench/startup/run.sh [BUILD-DIR]
#
# Start-up to the page's first script and resident memory of the program,
# against WebKitGTK's MiniBrowser showing the same page, alternating runs in
# one X server and session bus (RUNS=5 by default). Prints each run, the
# medians and their ratios (goal: at most 1.1 each).
# Needs a release build with the probe: -DCMAKE_BUILD_TYPE=Release -DBROKERLY_BENCH=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/shell-release}
probe_binary=$build/src/shell/gtk/brokerly-sync-probe
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[ -x "$probe_binary" ] || { echo "no $probe_binary; configure with -DBROKERLY_BENCH=ON and build brokerly-sync-probe"; exit 2; }
[ -x "$minibrowser" ] || { echo "no $minibrowser"; exit 2; }
[ -f "$root/dist/index.html" ] || { echo "no built page in $root/dist"; exit 2; }

source "$root/tests/window/private_display.sh"
private_display_begin bench-startup

private_display_start "$work"

timeout -k 5 600 dbus-run-session --config-file="$root/tests/window/session-bus.conf" -- \
  python3 "$(dirname "$0")/measure.py" "$root" "$probe_binary" "$minibrowser" "$work" </dev/null 2>/dev/null
