#!/usr/bin/env bash
# no_display_test.sh PROGRAM
#
# Started where there is no display, the program says why on standard error
# and exits with status 1, without crashing.
set -euo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/brokerly-nodisplay-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share XDG_CACHE_HOME=$work/.cache
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}

expected="error while running Brokerly sync: cannot open display"
# The same with the option under which test builds let a driver in.
for args in "" "--automation"; do
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY timeout -k 5 30 "$program" $args </dev/null >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$expected" ] || [ -s "$work/out" ]; then
    echo "started with \"$args\": expected status 1 and only \"$expected\" on standard error; got status $status"
    echo "--- standard error:"; cat "$work/err"
    echo "--- standard output:"; cat "$work/out"
    exit 1
  fi
done
echo "no-display start refused as expected"
