# Sourced by the benchmarks that run the program's real window (a test
# build: only those trust the stand-in's authority and let WebKitWebDriver
# drive the window):
#   source bench/common/window.sh
#   window_bench BUILD-DIR NAME SCRIPT [ARGS...]
# runs `python3 SCRIPT --program ... --source ... --build ... --work ...
# --artefacts ... ARGS...` in a private Xvfb, session bus and temporary home,
# where SCRIPT brings the stand-in and the game folder with
# tests/window/fixture.py and reads the processes with
# bench/common/processes.py. The test build notes its main loop's gaps in
# the file that BROKERLY_MAIN_LOOP_GAPS names ($work/main-loop-gaps).

window_bench() {
  local root build name script
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build=$(cd "$1" && pwd)
  name=$2
  script=$3
  shift 3
  local program=$build/src/shell/gtk/brokerly-sync
  [ -x "$program" ] || { echo "no $program; build the brokerly-sync target of a test build first"; return 2; }
  [ -f "$build/test-authority/server.pem" ] || { echo "$build is not a test build (-DBROKERLY_TESTS=ON)"; return 2; }

  source "$root/tests/window/private_display.sh"
  private_display_begin "$name"
  # As in the window tests: the driver waits for composited frames.
  unset WEBKIT_DISABLE_COMPOSITING_MODE
  export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
  export PYTHONDONTWRITEBYTECODE=1
  export BROKERLY_MAIN_LOOP_GAPS=$work/main-loop-gaps
  private_display_start "$work"

  timeout -k 5 1800 dbus-run-session --config-file="$root/tests/window/session-bus.conf" -- \
    python3 "$script" --program "$program" --source "$root" --build "$build" \
      --work "$work/bench" --artefacts "$work/artefacts" "$@" </dev/null
}
