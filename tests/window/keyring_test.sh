#!/usr/bin/env bash
# keyring_test.sh PROBE-BINARY
#
# On a session bus with a real keyring daemon, a first start and get_settings
# make no Secret Service call (so the desktop cannot prompt for a new
# keyring's password); saving a secret then uses the keyring. dbus-monitor
# watches every message to the Secret Service.
set -euo pipefail
probe_binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private_display.sh"
source "$here/desktop_session.sh"
program= monitor=
desktop_test_begin keyring program monitor

fail() {
  echo "$1"
  for f in out err; do echo "--- program std$f:"; cat "$work/program.$f" 2>/dev/null || true; done
  echo "--- Secret Service traffic:"; cat "$work/monitor.out" 2>/dev/null || true
  exit 1
}

# The keyring daemon answers on this bus, its login keyring unlocked, so a
# save needs no prompt; it ends with the bus.
printf %s throwaway-password | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.out" 2>&1 \
  || fail "gnome-keyring-daemon did not start"
dbus-monitor --session "destination='org.freedesktop.secrets'" >"$work/monitor.out" 2>&1 &
monitor=$!
# dbus-monitor says nothing until a message comes; give it time to subscribe.
sleep 0.5
secret_calls() { grep -c '^method call' "$work/monitor.out" || true; }

cat "$here/probe_helpers.js" "$here/keyring_probe.js" | sed -e "s|@WORK@|$work|g" >"$work/probe.js"
BROKERLY_PROBE_SCRIPT=$work/probe.js "$probe_binary" </dev/null >"$work/program.out" 2>"$work/program.err" &
program=$!
wait_for_line "$work/program.out" '^settings ' 60 || fail "the page did not read its settings"
grep -q '^settings ok false$' "$work/program.out" || fail "get_settings did not answer the defaults"
# The keyring lookup, had one started, runs on a thread of its own.
sleep 2
[ "$(secret_calls)" -eq 0 ] || fail "a first start called the Secret Service"

touch "$work/save"
wait_for_line "$work/program.out" '^saved ' 30 || fail "the secret was not saved"
grep -q '^saved ok true$' "$work/program.out" || fail "saving the secret failed"
[ "$(secret_calls)" -gt 0 ] || fail "saving a secret did not use the keyring (is the monitor working?)"

touch "$work/close"
wait_for_exit "$program" 30
[ "$exit_status" = running ] || program=
[ "$exit_status" = 0 ] || fail "the program ended with status $exit_status"
echo "no keyring call before a secret was saved"
