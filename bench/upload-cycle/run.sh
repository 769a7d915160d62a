#!/usr/bin/env bash
# bench/upload-cycle/run.sh [BUILD-DIR] [ROUNDS]
#
# The upload cycle in the real window: a 64 MiB SavedVariables file with 40
# scans of which 3 are new; the time from the page's "scan-file-changed"
# event to the first upload_scan request reaching the stand-in service,
# against lua5.1 loading the same file, side by side in one run (ROUNDS
# rounds, default 3). Prints each round with its breakdown (reading through
# the bridge, reading the Lua, the extractions, the first body), the medians,
# the ratio (goal: at most 1.0) and the longest task on the page's main
# thread during a cycle (goal: at most 200 ms).
#
# One command from a test build:
#   bench/upload-cycle/run.sh build/test
# or from a release build, which must be a test build too (only those trust
# the stand-in's authority and let WebKitWebDriver drive the window):
#   cmake -S . -B build/upload-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBROKERLY_TESTS=ON \
#     -DBROKERLY_SITE_URL=https://127.0.0.1:47443 -DBROKERLY_SITE_HOST=127.0.0.1 \
#     -DBROKERLY_API_URL=https://127.0.0.1:47443
#   cmake --build build/upload-release --target brokerly-sync
#   bench/upload-cycle/run.sh build/upload-release
# A failed run prints the last lines of the program's output.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
rounds=${2:-3}
program=$build/src/shell/gtk/brokerly-sync
[ -x "$program" ] || { echo "no $program; build the brokerly-sync target of a test build first"; exit 2; }
[ -f "$build/test-authority/server.pem" ] || { echo "$build is not a test build (-DBROKERLY_TESTS=ON)"; exit 2; }
command -v lua5.1 >/dev/null || { echo "no lua5.1; run scripts/setup"; exit 2; }

source "$root/tests/window/private_display.sh"
private_display_begin bench-upload
# As in the window tests: the driver waits for composited frames.
unset WEBKIT_DISABLE_COMPOSITING_MODE
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export PYTHONDONTWRITEBYTECODE=1
private_display_start "$work"

timeout -k 5 1200 dbus-run-session --config-file="$root/tests/window/session-bus.conf" -- \
  python3 "$root/bench/upload-cycle/measure.py" --program "$program" --source "$root" --build "$build" \
    --work "$work/bench" --artefacts "$work/artefacts" --rounds "$rounds" </dev/null
