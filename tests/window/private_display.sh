# Sourced by the window tests and benchmarks:
#   source tests/window/private_display.sh
#   private_display_begin NAME         # $work, removed at exit with the display, set up as below
#   private_display_start "$work"      # an Xvfb of our own; exports DISPLAY
# or, with an EXIT trap of the caller's own that calls private_display_stop
# and removes $work:
#   private_display_setup "$work"      # temporary home and XDG folders, WebKit settings

xvfb_pid=

private_display_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/brokerly-$1-XXXXXX")
  trap private_display_end EXIT
  private_display_setup "$work"
}

private_display_end() {
  private_display_stop
  rm -rf "$work"
}

private_display_setup() {
  local work=$1
  export HOME=$work/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
  export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
}

private_display_start() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start:"; cat "$work/xvfb.log"; return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

private_display_stop() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
