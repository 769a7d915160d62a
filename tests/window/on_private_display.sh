#!/usr/bin/env bash
# on_private_display.sh COMMAND [ARGUMENTS...]
#
# Runs a command on an Xvfb display of its own with a temporary home.
set -euo pipefail
# GTK and fontconfig keep caches for the life of the process, which the leak
# checker would report as leaks of the test.
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private_display.sh"
private_display_begin display
private_display_start "$work"
status=0
"$@" || status=$?
exit "$status"
