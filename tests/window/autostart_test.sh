#!/usr/bin/env bash
# autostart_test.sh PROBE-BINARY FAKE-DESKTOP LATE-BUS-SHIM
#
# The autostart commands create and remove the XDG autostart entry; the
# entry is valid and its Exec line starts this same program hidden in the
# tray, with its page running.
set -euo pipefail
probe_binary=$1 fake_desktop=$2 late_bus_shim=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private_display.sh"
source "$here/desktop_session.sh"
program=
desktop_test_begin autostart program

fail() {
  echo "$1"
  echo "--- windows:"; xwininfo -root -tree 2>&1 | grep -i brokerly || true
  for f in out err; do echo "--- program std$f:"; cat "$work/program.$f" 2>/dev/null || true; done
  echo "--- fake desktop:"; cat "$work/fake.out" "$work/fake.err" 2>/dev/null || true
  exit 1
}

# Without a tray, closing ends the program as before.
cat "$here/probe_helpers.js" "$here/autostart_probe.js" | sed -e "s|@CONFIG@|$XDG_CONFIG_HOME|g" >"$work/probe.js"
status=0
BROKERLY_PROBE_SCRIPT=$work/probe.js timeout -k 5 90 "$probe_binary" </dev/null >"$work/program.out" 2>"$work/program.err" || status=$?
sed "s|@CONFIG@|$XDG_CONFIG_HOME|g" "$here/autostart_expected.txt" >"$work/expected"
diff -u "$work/expected" "$work/program.out" || fail "the autostart commands answered otherwise"
[ "$status" -eq 0 ] || fail "the program ended with status $status"

entry=$XDG_CONFIG_HOME/autostart/com.brokerly.sync.desktop
desktop-file-validate "$entry" || fail "the autostart entry is not valid"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
expected_exec="\"$(readlink -f "$probe_binary")\" --hidden"
[ "$exec_line" = "$expected_exec" ] || fail "Exec is [$exec_line], expected [$expected_exec]"

# Started by the session as the entry says, with a tray there: the window
# stays hidden while the page runs. The session is busy starting everything
# at once, so the tray library learns of the tray before it has the bus; the
# program still ends up in the tray.
desktop_fake_start "$work" "$fake_desktop"
eval "set -- $exec_line"
cat "$here/probe_helpers.js" "$here/hidden_start_probe.js" >"$work/hidden.js"
BROKERLY_PROBE_SCRIPT=$work/hidden.js LD_PRELOAD=$late_bus_shim \
  ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 "$@" </dev/null >"$work/program.out" 2>"$work/program.err" &
program=$!
wait_for_line "$work/program.out" '^loaded while hidden$' 60 || fail "the page did not run hidden"
wait_for_line "$work/fake.out" '^item ' 10 || fail "the program did not put itself in the tray"
sleep 1
[ "$(window_state)" != viewable ] || fail "the window showed although the program started hidden"

# A second start from the session has nothing to bring forward.
status=0
BROKERLY_PROBE_SCRIPT=$work/hidden.js timeout -k 5 30 "$@" </dev/null >"$work/second.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a second hidden start ended with status $status"
sleep 0.5
[ "$(window_state)" != viewable ] || fail "a second hidden start showed the window"

[ "$(click_tray Quit)" = "('clicked Quit',)" ] || fail "could not click Quit"
wait_for_exit "$program" 30
[ "$exit_status" = running ] || program=
[ "$exit_status" = 0 ] || fail "Quit ended the program with status $exit_status"
echo "the autostart entry starts the program hidden in the tray"
