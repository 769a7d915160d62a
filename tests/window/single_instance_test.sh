#!/usr/bin/env bash
# single_instance_test.sh PROBE-BINARY
#
# A second start of the program hands over to the first and exits 0: the
# first window is brought forward, and the SavedVariables folder is still
# watched exactly once.
set -euo pipefail
probe_binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private_display.sh"
source "$here/desktop_session.sh"
first=
desktop_test_begin single first

folder=$work/game/_retail_/WTF/Account/ACC1/SavedVariables
mkdir -p "$folder"
echo 'BrokerlyDB = {}' >"$folder/Brokerly.lua"
cat "$here/probe_helpers.js" "$here/single_instance_probe.js" \
  | sed -e "s|@WORK@|$work|g" -e "s|@FILE@|$folder/Brokerly.lua|g" >"$work/probe.js"
export BROKERLY_PROBE_SCRIPT=$work/probe.js

"$probe_binary" </dev/null >"$work/first.out" 2>"$work/first.err" &
first=$!
if ! wait_for_line "$work/first.out" '^watch ' 60 || ! grep -q '^watch ok null$' "$work/first.out"; then
  echo "--- the first instance did not start watching:"; cat "$work/first.out" "$work/first.err"; exit 1
fi

status=0
timeout -k 5 30 "$probe_binary" </dev/null >"$work/second.out" 2>"$work/second.err" || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/second.out" ]; then
  echo "--- the second start ended with status $status; its output:"; cat "$work/second.out" "$work/second.err"; exit 1
fi
if ! wait_for_line "$work/first.out" '^presented$' 10; then
  echo "--- the first window was not brought forward:"; cat "$work/first.out" "$work/first.err"; exit 1
fi

# Every inotify watch of the first process on the SavedVariables folder.
inode=$(printf '%x' "$(stat -c %i "$folder")")
watches=$(cat /proc/"$first"/fdinfo/* 2>/dev/null | grep -c "^inotify wd:.* ino:$inode " || true)
if [ "$watches" -ne 1 ]; then
  echo "expected exactly one watch of $folder, found $watches"; exit 1
fi

touch "$work/close"
wait_for_exit "$first" 30
[ "$exit_status" = running ] || first=
if [ "$exit_status" != 0 ]; then
  echo "--- the first instance ended with status $exit_status:"; cat "$work/first.err"; exit 1
fi
echo "second start handed over to the first; one watch"
