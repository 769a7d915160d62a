# Sourced by the desktop tests, after private_display.sh:
#   desktop_bus_start "$work"          # a private session bus; exports its address
#   desktop_fake_start "$work" FAKE    # fake-desktop on it: a tray and notifications
#   wait_for_line FILE PATTERN SECONDS # until a line of FILE matches (grep -E)
#   window_state                       # "viewable" or "hidden" for the program's window
#   click_tray LABEL                   # clicks a tray menu entry as a tray host does
#   desktop_test_begin NAME [VAR...]   # all of the above for one test (below)
# The caller's EXIT trap should call desktop_session_stop.

bus_pid=
fake_pid=

desktop_bus_start() {
  local work=$1
  dbus-daemon --config-file="$here/session-bus.conf" --fork \
    --print-address=3 --print-pid=4 3>"$work/bus-address" 4>"$work/bus-pid" </dev/null
  bus_pid=$(cat "$work/bus-pid")
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
}

desktop_fake_start() {
  local work=$1 fake=$2
  "$fake" </dev/null >"$work/fake.out" 2>"$work/fake.err" &
  fake_pid=$!
  wait_for_line "$work/fake.out" '^ready$' 10 || { echo "fake-desktop did not start:"; cat "$work/fake.err"; return 1; }
}

# desktop_test_begin NAME [VAR...]: a temporary folder $work, a private
# display and session bus; at exit it stops the processes whose ids the named
# variables hold by then, the bus and the display, and removes $work.
desktop_test_pid_vars=()
desktop_test_begin() {
  local name=$1
  shift
  desktop_test_pid_vars=("$@")
  private_display_begin "$name"
  trap desktop_test_end EXIT
  # GTK and WebKit keep one-time allocations until exit.
  export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
  private_display_start "$work"
  desktop_bus_start "$work"
}

desktop_test_end() {
  local var pid
  for var in "${desktop_test_pid_vars[@]}"; do
    pid=${!var:-}
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  desktop_session_stop
  private_display_end
}

desktop_session_stop() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
}

wait_for_line() {
  local file=$1 pattern=$2 seconds=$3
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  grep -Eq -- "$pattern" "$file" 2>/dev/null
}

window_state() {
  # GDK's client leader window bears the same name and is never mapped.
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Brokerly sync":.*/\1/p'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
      echo viewable
      return
    fi
  done
  echo hidden
}

# Waits until window_state answers the wanted state.
wait_for_window() {
  local wanted=$1 seconds=$2
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(window_state)" = "$wanted" ] && return 0
    sleep 0.1
  done
  [ "$(window_state)" = "$wanted" ]
}

click_tray() {
  gdbus call --session --dest com.brokerly.test.FakeDesktop --object-path /com/brokerly/test \
    --method com.brokerly.test.FakeDesktop.Click "$1"
}

# Waits for a background child to end, at most SECONDS, and sets
# exit_status to its status, or to "running" when it did not end in time.
exit_status=
child_running() {
  # The state field of /proc/PID/stat; a child that ended but was not yet
  # waited for is a zombie (Z), or dead (X) while it goes.
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
wait_for_exit() {
  local pid=$1 seconds=$2
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ] && child_running "$pid"; do
    sleep 0.1
  done
  if child_running "$pid"; then
    exit_status=running
    return
  fi
  exit_status=0
  wait "$pid" || exit_status=$?
}
