#!/usr/bin/env bash
# bench/idle-memory/run.sh [BUILD-DIR] [ROUNDS]
#
# The program idle, as it sits all day: an 8 MiB SavedVariables file
# watched, its scans uploaded at start-up, then left alone; its memory
# summed over the program and its WebKit processes (PSS, and RSS beside it)
# against WebKitGTK's MiniBrowser showing a blank page, summed the same way,
# alternating in one run (ROUNDS rounds, default 2). Prints each round, the
# medians and the ratio (goal: at most 1.15, judged on PSS).
#
# The program is a test build (it trusts the stand-in's authority), run as
# the user runs it, without the driver:
#   bench/idle-memory/run.sh build/test
# MiniBrowser comes with Debian's libwebkit2gtk-4.1-0, which the program
# needs anyway.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[ -x "$minibrowser" ] || { echo "no $minibrowser; install libwebkit2gtk-4.1-0"; exit 2; }
source "$root/bench/common/window.sh"
window_bench "${1:-$root/build/test}" bench-idle "$root/bench/idle-memory/measure.py" \
  --minibrowser "$minibrowser" --rounds "${2:-2}"
