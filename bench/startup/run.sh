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

work=$(mktemp -d "${TMPDIR:-/tmp}/brokerly-bench-startup-XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

timeout -k 5 600 dbus-run-session --config-file="$root/tests/window/session-bus.conf" -- \
  python3 "$(dirname "$0")/measure.py" "$root" "$probe_binary" "$minibrowser" "$work" </dev/null 2>/dev/null
