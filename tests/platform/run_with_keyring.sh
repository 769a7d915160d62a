#!/bin/sh
# Runs a test program inside a private D-Bus session with an unlocked
# gnome-keyring, in a throw-away home, so the Secret Service backend is
# tested against the real daemon without touching the user's keyring.
set -eu

test_program=$1
shift

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (packages dbus-daemon and gnome-keyring)"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# --unlock creates the login keyring with this password and unlocks it, so
# nothing ever prompts; the daemon ends with the session bus.
exec dbus-run-session -- sh -c '
    printf %s throwaway-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"
' keyring-session "$test_program" "$@"
