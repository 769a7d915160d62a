#!/usr/bin/env bash
# bench/bridge/run.sh [BUILD-DIR] [MIB]
#
# A SavedVariables text of MIB MiB (default 64) crossing the command bridge
# (read_scan_file), against the web view fetching the same bytes as a static
# file from the app's own scheme, side by side in one window, three rounds.
# Prints each round, the medians and their ratio (goal: at most 1.5).
# Needs a build with the probe: -DBROKERLY_BENCH=ON (or BROKERLY_TESTS).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/shell-release}
mib=${2:-64}
probe_binary=$build/src/shell/gtk/brokerly-sync-probe
[ -x "$probe_binary" ] || { echo "no $probe_binary; configure with -DBROKERLY_BENCH=ON and build brokerly-sync-probe"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brokerly-bench-bridge-XXXXXX")
cleanup() {
  private_display_stop
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/tests/window/private_display.sh"
private_display_setup "$work"

# An addon-like Lua table: mostly ASCII, with realm and item names in
# accented Latin letters here and there.
file=$work/game/WTF/Account/BENCH/SavedVariables/Brokerly.lua
mkdir -p "$(dirname "$file")"
python3 - "$file" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
target = mib * 1024 * 1024
with open(path, "w", encoding="utf-8") as out:
    out.write("BrokerlyDB = {\n[\"scans\"] = {\n")
    written, i = 0, 0
    while written < target - 200:
        realm = "Zul'jin" if i % 7 else "Aggra (Português)"
        line = f'{{["ts"]={1765800000 + i},["realm"]="{realm}",["item"]={19019 + i % 5000},["min"]={i * 37 % 999999},["qty"]={i % 200 + 1},["name"]="Thunderfury, Blessed Blade{"é" if i % 11 == 0 else ""}"}},\n'
        out.write(line)
        written += len(line.encode())
        i += 1
    out.write("},\n}\n")
PY
ls -l "$file" | awk '{ printf "file: %.1f MiB\n", $5 / 1048576 }'

sed "s|@PATH@|$file|g" "$(dirname "$0")/probe.js" >"$work/probe.js"
private_display_start "$work"

BROKERLY_PROBE_SCRIPT=$work/probe.js BROKERLY_PROBE_FILE=$file \
  timeout -k 5 300 dbus-run-session --config-file="$root/tests/window/session-bus.conf" -- "$probe_binary" \
  </dev/null 2>"$work/err" | tee "$work/out"

python3 - "$work/out" <<'PY'
import re, statistics, sys
rounds = [tuple(map(int, m.groups())) for m in (re.search(r" (\d+) ms, fetch (\d+) ms", l) for l in open(sys.argv[1])) if m]
if not rounds:
    print("no measurement"); sys.exit(1)
bridge = statistics.median(r[0] for r in rounds)
fetch = statistics.median(r[1] for r in rounds)
print(f"median: bridge {bridge:.0f} ms, fetch {fetch:.0f} ms, ratio {bridge / fetch:.2f} (goal <= 1.5)")
PY
