#!/usr/bin/env bash
# bench/upload-cycle/run.sh [BUILD-DIR] [ROUNDS]
#
# The upload cycle in the real window, as it runs all day: a 64 MiB
# SavedVariables file with 40 scans of which 3 are new, ROUNDS rounds
# (default 5: single rounds swing with the machine, the anchor's time as much
# as the program's, and the ratio is taken of the medians). Each round
# prints, side by side in one run:
# - the time from the page's "scan-file-changed" event to the first
#   upload_scan request reaching the stand-in service against lua5.1 loading
#   the same file, with its breakdown (goal: ratio at most 2.5, stretch 2.0);
# - the summed memory of the program and its WebKit processes (PSS, RSS
#   beside it) before the cycle, its peak during it (sampled every 50 ms) and
#   30 s after it (goals: after at most 1.10 x before; peak at most before +
#   5 x the file);
# - the longest gap of the window's main loop (goal: at most 50 ms) and the
#   longest task on the page's main thread (goal: at most 200 ms) during the
#   cycle.
#
# One command from a test build:
#   bench/upload-cycle/run.sh build/test
# or from a release build, which must be a test build too:
#   cmake -S . -B build/upload-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBROKERLY_TESTS=ON \
#     -DBROKERLY_SITE_URL=https://127.0.0.1:47443 -DBROKERLY_SITE_HOST=127.0.0.1 \
#     -DBROKERLY_API_URL=https://127.0.0.1:47443
#   cmake --build build/upload-release --target brokerly-sync
#   bench/upload-cycle/run.sh build/upload-release
# A failed run prints the last lines of the program's output.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v lua5.1 >/dev/null || { echo "no lua5.1; run scripts/setup"; exit 2; }
source "$root/bench/common/window.sh"
window_bench "${1:-$root/build/test}" bench-upload "$root/bench/upload-cycle/measure.py" --rounds "${2:-5}"
