#!/usr/bin/env bash
# bench/bridge/run.sh [BUILD-DIR] [MIB]
#
# A SavedVariables text of MIB MiB (default 64) crossing the command bridge
# (read_scan_file) into the page, against two references in the same run:
# the web view fetching the same bytes as a static file from the app's own
# scheme, and node reading the file with fs.readFileSync(path, "utf8")
# (timed inside node, its start-up not counted; five rounds before the
# window and five after). Prints each round, the medians and the ratios
# (goal: at most 1.5 against node), and the longest the window's main loop
# went unanswered during a bridge call (a 5 ms GTK timer).
# Needs a build with the probe: -DBROKERLY_BENCH=ON (or BROKERLY_TESTS), and node.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/shell-release}
mib=${2:-64}
probe_binary=$build/src/shell/gtk/brokerly-sync-probe
[ -x "$probe_binary" ] || { echo "no $probe_binary; configure with -DBROKERLY_BENCH=ON and build brokerly-sync-probe"; exit 2; }

source "$root/tests/window/private_display.sh"
private_display_begin bench-bridge

# An addon-like Lua table: mostly ASCII, with realm and item names in
# accented Latin and Cyrillic letters here and there.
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
        realm = "Aggra (Português)" if i % 7 == 0 else "Гордунни" if i % 13 == 0 else "Zul'jin"
        line = f'{{["ts"]={1765800000 + i},["realm"]="{realm}",["item"]={19019 + i % 5000},["min"]={i * 37 % 999999},["qty"]={i % 200 + 1},["name"]="Thunderfury, Blessed Blade{"é" if i % 11 == 0 else ""}"}},\n'
        out.write(line)
        written += len(line.encode())
        i += 1
    out.write("},\n}\n")
PY
ls -l "$file" | awk '{ printf "file: %.1f MiB\n", $5 / 1048576 }'

sed "s|@PATH@|$file|g" "$(dirname "$0")/probe.js" >"$work/probe.js"
private_display_start "$work"

node "$(dirname "$0")/node_read.mjs" "$file" 5 | tee "$work/out"
BROKERLY_PROBE_SCRIPT=$work/probe.js BROKERLY_PROBE_FILE=$file \
  timeout -k 5 300 dbus-run-session --config-file="$root/tests/window/session-bus.conf" -- "$probe_binary" \
  </dev/null 2>"$work/err" | tee -a "$work/out"
node "$(dirname "$0")/node_read.mjs" "$file" 5 | tee -a "$work/out"

python3 - "$work/out" <<'PY'
import re, statistics, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
def found(pattern):
    return [tuple(float(g) for g in m.groups()) for m in (re.search(pattern, l) for l in lines) if m]
rounds = found(r" (\d+) ms, fetch (\d+) ms, (\d+) units")
node = found(r"^node readFileSync (\d+) ms, (\d+) units")
gaps = found(r"^heartbeat \d+ ticks, longest gap (\d+) ms")
if not rounds or not node:
    print("no measurement"); sys.exit(1)
if {r[2] for r in rounds} != {n[1] for n in node}:
    print("mismatch: the page and node got texts of different lengths"); sys.exit(1)
bridge = statistics.median(r[0] for r in rounds)
fetch = statistics.median(r[1] for r in rounds)
reference = statistics.median(n[0] for n in node)
print(f"median: bridge {bridge:.0f} ms, fetch {fetch:.0f} ms, ratio {bridge / fetch:.2f}")
print(f"median: bridge {bridge:.0f} ms, node readFileSync {reference:.0f} ms, ratio {bridge / reference:.2f} (goal <= 1.5)")
if gaps:
    print(f"main loop during bridge calls: longest gap {max(g[0] for g in gaps):.0f} ms (median of rounds {statistics.median(g[0] for g in gaps):.0f} ms)")
PY
