#!/usr/bin/env bash
# scan_text_test.sh PROBE-BINARY
#
# The text of read_scan_file as the page gets it in the real window, for a
# table of files (scan_text_cases.py): empty, with and without a byte-order
# mark, around the bridge's threshold, astral characters, invalid UTF-8 and
# one of 64 MiB; each compared with the file's exact text. It runs twice:
# with the program's web extension, which large texts go through, and with
# the program started from a folder without one, where every text goes in
# the reply.
set -euo pipefail
probe_binary=$1
here=$(cd "$(dirname "$0")" && pwd)

source "$here/private_display.sh"
private_display_begin scantext
# GTK and WebKit keep one-time allocations until exit.
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
private_display_start "$work"

# run_cases NAME BINARY [--large]: runs the table in the window started as
# BINARY and compares what the page printed with what it must.
run_cases() {
  local name=$1 binary=$2 large=${3:-}
  python3 "$here/scan_text_cases.py" "$work/$name" $large >"$work/$name.json"
  python3 - "$here/scan_text_probe.js" "$work/$name.json" >"$work/$name.js" <<'PY'
import sys
script, table = (open(p, encoding="utf-8").read() for p in sys.argv[1:3])
sys.stdout.write(script.replace("@CASES@", table))
PY
  local handed_over
  [ "$name" = direct ] && handed_over=yes || handed_over=no
  python3 - "$work/$name.json" "$handed_over" >"$work/$name.expected" <<'PY'
import json, sys
table, direct = json.load(open(sys.argv[1])), sys.argv[2] == "yes"
for case in table:
    print(case["name"] + ": " + ("refused: " + case["error"] if "error" in case else "exact"))
large = sum(1 for case in table if "error" not in case and case["bytes"] >= 64 * 1024)
print(f"handed over {large if direct else 0}")
PY
  local status=0
  BROKERLY_PROBE_SCRIPT=$work/$name.js timeout -k 5 120 dbus-run-session --config-file="$here/session-bus.conf" -- "$binary" \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if ! diff -u "$work/$name.expected" "$work/$name.out"; then
    echo "--- $name: the page got other texts than the files hold; standard error:"; cat "$work/$name.err"
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    echo "--- $name: the process ended with status $status; standard error:"; cat "$work/$name.err"
    exit 1
  fi
  rm -rf "${work:?}/$name"
}

start=$(date +%s)
run_cases direct "$probe_binary" --large
# The same program in a folder of its own, where it finds no extension.
mkdir -p "$work/bin"
ln "$probe_binary" "$work/bin/" 2>/dev/null || cp "$probe_binary" "$work/bin/"
run_cases reply "$work/bin/$(basename "$probe_binary")"
echo "scan text test passed in $(( $(date +%s) - start ))s"
