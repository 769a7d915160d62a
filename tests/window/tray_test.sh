#!/usr/bin/env bash
# tray_test.sh PROBE-BINARY FAKE-DESKTOP STANDIN-SCRIPT AUTHORITY-DIR
#
# With a tray on the session bus, closing the window hides it and the program
# goes on: a change of the file still uploads to the stand-in service, the
# first hide says so once in a notification, the tray's Upload now reaches
# the page, Show brings the window back and Quit ends the program cleanly.
set -euo pipefail
probe_binary=$1 fake_desktop=$2 standin=$3 authority=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private_display.sh"
source "$here/desktop_session.sh"
program= service=
desktop_test_begin tray program service
desktop_fake_start "$work" "$fake_desktop"

fail() {
  echo "$1"
  echo "--- windows:"; xwininfo -root -tree 2>&1 | grep -i brokerly || true
  for f in out err; do echo "--- program std$f:"; cat "$work/program.$f" 2>/dev/null || true; done
  echo "--- fake desktop:"; cat "$work/fake.out" "$work/fake.err"
  exit 1
}

mkdir -p "$work/service"
echo '{"BRK-TRAY-TEST": "tray-test-secret"}' >"$work/service/keys.json"
# The stand-in ends when its standard input closes: with this script.
mkfifo "$work/service.in"
python3 "$standin" --cert "$authority/server.pem" --key "$authority/server.key" \
  --state-dir "$work/service" <"$work/service.in" >"$work/service.out" 2>"$work/service.err" &
service=$!
exec 7>"$work/service.in"
wait_for_line "$work/service.out" '^READY ' 20 || fail "the stand-in service did not start"
port=$(sed -n 's/^READY //p' "$work/service.out")

folder=$work/game/_retail_/WTF/Account/ACC1/SavedVariables
mkdir -p "$folder" "$XDG_CONFIG_HOME/com.brokerly.sync"
echo 'BrokerlyDB = {}' >"$folder/Brokerly.lua"
cat >"$XDG_CONFIG_HOME/com.brokerly.sync/settings.json" <<JSON
{
  "apiUrl": "https://127.0.0.1:$port",
  "keyId": "BRK-TRAY-TEST",
  "secret": "tray-test-secret",
  "savedVariablesPath": "$folder/Brokerly.lua",
  "game": "forever",
  "region": "us",
  "autoUpload": true
}
JSON
cat "$here/probe_helpers.js" "$here/tray_probe.js" \
  | sed -e "s|@WORK@|$work|g" -e "s|@FILE@|$folder/Brokerly.lua|g" >"$work/probe.js"
export BROKERLY_PROBE_SCRIPT=$work/probe.js

"$probe_binary" </dev/null >"$work/program.out" 2>"$work/program.err" &
program=$!
wait_for_line "$work/program.out" '^watch ok null$' 60 || fail "the page did not start watching"
wait_for_line "$work/fake.out" '^item ' 10 || fail "the program did not put itself in the tray"
wait_for_window viewable 10 || fail "the window is not shown"

# Closing hides the window; the program says once that it goes on.
touch "$work/close-1"
wait_for_window hidden 10 || fail "closing did not hide the window"
wait_for_line "$work/fake.out" '^notify Brokerly sync \| Brokerly sync keeps watching and uploading in the background' 10 \
  || fail "no notice that sync goes on in the tray"
wait_for_line "$work/program.out" '^notify key-refused ok true$' 10 || fail "notify_user did not notify while hidden"
wait_for_line "$work/fake.out" '^notify Brokerly sync \| Brokerly sync stopped uploading because the service refused the upload key' 10 \
  || fail "the key-refused notification did not arrive"

# A change of the file while hidden still uploads.
echo 'BrokerlyDB = { changed = true }' >"$folder/Brokerly.lua"
wait_for_line "$work/program.out" '^upload ' 30 || fail "no upload after the file changed"
grep -q '^changed while hidden$' "$work/program.out" || fail "the change did not arrive while hidden"
grep -q '^upload ok 202$' "$work/program.out" || fail "the upload was not accepted"
grep -q '"/v1/upload"' "$work/service/requests.jsonl" || fail "the stand-in saw no upload"

[ "$(click_tray "Upload now")" = "('clicked Upload now',)" ] || fail "could not click Upload now"
wait_for_line "$work/program.out" '^upload now requested null$' 10 || fail "Upload now did not reach the page"

[ "$(click_tray Show)" = "('clicked Show',)" ] || fail "could not click Show"
wait_for_window viewable 10 || fail "Show did not bring the window back"

# The second hide says nothing more.
touch "$work/close-2"
wait_for_window hidden 10 || fail "closing again did not hide the window"
sleep 1
[ "$(grep -c 'keeps watching and uploading in the background' "$work/fake.out")" -eq 1 ] || fail "the tray notice came more than once"

[ "$(click_tray Quit)" = "('clicked Quit',)" ] || fail "could not click Quit"
wait_for_exit "$program" 30
[ "$exit_status" = running ] || program=
[ "$exit_status" = 0 ] || fail "Quit ended the program with status $exit_status"
echo "the program went on in the tray and quit from it"
