#!/usr/bin/env bash
# package_test.sh BUILD-DIR FAKE-DESKTOP
#
# Builds the Debian package with CPack, checks its dependencies and the
# desktop entry and metainfo it carries, unpacks it into a scratch root and
# starts the installed program under Xvfb: its window shows; started hidden
# with a tray it stays in the tray until Show; started hidden without a tray
# it shows its window after all. The web view's process loads the web
# extension installed with it.
set -euo pipefail
build_dir=$(cd "$1" && pwd) fake_desktop=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brokerly-package-XXXXXX")
program=
cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  desktop_session_stop
  private_display_stop
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/private_display.sh"
source "$here/desktop_session.sh"

fail() {
  echo "$1"
  echo "--- windows:"; xwininfo -root -tree 2>&1 | grep -i brokerly || true
  for f in out err; do echo "--- program std$f:"; cat "$work/program.$f" 2>/dev/null || true; done
  exit 1
}

# The package. Compression is left out here: the test build's program is
# large and the check is of the contents.
(cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/package" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/brokerly-sync_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = brokerly-sync ] || fail "wrong package name"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsecret-1-0 libcurl4; do
  grep -q "\b$library\b" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
# Every dependency is one this machine has, since the program runs here.
IFS=',' read -r -a groups <<<"$depends"
for group in "${groups[@]}"; do
  satisfied=no
  IFS='|' read -r -a choices <<<"$group"
  for choice in "${choices[@]}"; do
    name=$(awk '{print $1}' <<<"$choice")
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then satisfied=yes; fi
  done
  [ "$satisfied" = yes ] || fail "dependency not installed here: $group"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/brokerly-sync usr/share/applications/com.brokerly.sync.desktop \
    usr/share/metainfo/com.brokerly.sync.metainfo.xml usr/share/icons/hicolor/scalable/apps/com.brokerly.sync.svg \
    usr/share/icons/hicolor/32x32/apps/com.brokerly.sync.png usr/share/icons/hicolor/256x256/apps/com.brokerly.sync.png; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
done
desktop-file-validate "$root/usr/share/applications/com.brokerly.sync.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.brokerly.sync.metainfo.xml" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "the metainfo is not valid"; }
grep -q '^Exec=brokerly-sync$' "$root/usr/share/applications/com.brokerly.sync.desktop" || fail "the entry does not start brokerly-sync"

private_display_setup "$work"
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export PATH=$root/usr/bin:$PATH
private_display_start "$work"
desktop_bus_start "$work"

run_installed() {
  brokerly-sync "$@" </dev/null >"$work/program.out" 2>"$work/program.err" &
  program=$!
}
end_installed() {
  kill -TERM "$program"
  wait_for_exit "$program" 30
  [ "$exit_status" = running ] || program=
  [ "$exit_status" = 0 ] || fail "the installed program ended with status $exit_status"
}

# Started as the desktop entry starts it: the window shows, and the web
# view's process has loaded the installed web extension.
extension=$(find "$root/usr/lib" -name brokerly-web-extension.so)
[ -n "$extension" ] || fail "the package lacks the web extension"
run_installed
wait_for_window viewable 60 || fail "the installed program's window did not show"
extension_loaded() {
  local pid
  for pid in $(pgrep -P "$program"); do
    grep -qF "$extension" "/proc/$pid/maps" 2>/dev/null && return 0
  done
  return 1
}
for _ in $(seq 100); do extension_loaded && break; sleep 0.1; done
extension_loaded || fail "the web view's process did not load $extension"
end_installed

# Started hidden without a tray: the window shows once the wait for a tray is over.
run_installed --hidden
wait_for_window viewable 60 || fail "started hidden without a tray, the window never showed"
end_installed

# Started hidden with a tray: it stays there until Show.
desktop_fake_start "$work" "$fake_desktop"
run_installed --hidden
wait_for_line "$work/fake.out" '^item ' 60 || fail "the installed program did not put itself in the tray"
sleep 1
[ "$(window_state)" != viewable ] || fail "started hidden with a tray, the window showed"
[ "$(click_tray Show)" = "('clicked Show',)" ] || fail "could not click Show"
wait_for_window viewable 20 || fail "Show did not bring the window"
[ "$(click_tray Quit)" = "('clicked Quit',)" ] || fail "could not click Quit"
wait_for_exit "$program" 30
[ "$exit_status" = running ] || program=
[ "$exit_status" = 0 ] || fail "Quit ended the installed program with status $exit_status"
echo "the package installs a program that starts, shows and lives in the tray"
