#!/usr/bin/env bash
# webdriver_test.sh PROGRAM BUILD_DIR ARTEFACT_DIR SITE_URL TEST...
#
# Runs real-window tests of window_tests.py: the program under WebKitWebDriver
# in an X server of its own (Xvfb), with a private session bus and a
# temporary home, against the stand-in service. Screenshots, the stand-in's
# request log and the program's output stay in ARTEFACT_DIR/TEST. The whole
# run has a deadline (BROKERLY_WINDOW_TIMEOUT seconds, default 150).
set -euo pipefail
program=$1 build_dir=$2 artefacts=$3 site_url=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

source "$here/private_display.sh"
private_display_begin webdriver
# The driver's screenshots wait for the view's next composited frame, which
# the non-composited mode never reports.
unset WEBKIT_DISABLE_COMPOSITING_MODE
# GTK and WebKit keep one-time allocations until exit.
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export PYTHONDONTWRITEBYTECODE=1
mkdir -p "$artefacts"

private_display_start "$work"

# timeout ends the whole process group (driver, program, stand-in) when the
# deadline passes.
timeout -k 5 "${BROKERLY_WINDOW_TIMEOUT:-150}" \
  dbus-run-session --config-file="$here/session-bus.conf" -- \
  python3 "$here/window_tests.py" --program "$program" --source "$source_dir" --build "$build_dir" \
    --artefacts "$artefacts" --work "$work/tests" --site-url "$site_url" "$@" </dev/null
