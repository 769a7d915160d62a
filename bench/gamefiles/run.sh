#!/usr/bin/env bash
# Benchmarks of the game-files commands through the headless command runner
# (a Release build in build/gamefiles-release):
#   1. read_scan_file of a 64 MiB SavedVariables file against `cat` of the
#      same file, both with the file in the page cache; prints the ratio as
#      a report only: through the runner it measures process start and JSON
#      output, not what a user waits for, so it carries no goal.
#   2. detect_saved_variables over 4 Wine prefixes x 3 installations x 50
#      accounts (600 files); prints the time against the runner's own
#      start-up with nothing to find.
# Usage: bench/gamefiles/run.sh [RUNS]   (median of RUNS, default 7)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="$root/build/gamefiles-release"
runs="${1:-7}"

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBROKERLY_TESTS=ON >/dev/null
fi
ninja -C "$build_dir" -j2 brokerly-cmd >/dev/null
runner="$build_dir/tests/runner/brokerly-cmd"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Milliseconds taken by a command, its output discarded.
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "== read_scan_file, 64 MiB"
file="$work/wow/_retail_/WTF/Account/ACC1/SavedVariables/Brokerly.lua"
mkdir -p "$(dirname "$file")"
# Lines shaped like the addon's records, with a few non-ASCII letters each.
awk 'BEGIN {
  printf "\xef\xbb\xbfBrokerlyDB = {\r\n"; n = 0
  while (n < 67108864 - 64) {
    s = sprintf("\t[\"%d:\xc3\x89p\xc3\xa9\x65 de l'\''aube\"] = { %d, %d, 1700000000 },\r\n", n, n % 99991, n % 7)
    printf "%s", s; n += length(s)
  }
  printf "}\r\n"
}' >"$file"
args="{\"path\": \"$file\"}"
"$runner" read_scan_file "$args" >/dev/null # fails loudly if the command fails
cat "$file" >/dev/null
read_times=()
cat_times=()
for _ in $(seq "$runs"); do
  read_times+=("$(elapsed_ms "$runner" read_scan_file "$args")")
  cat_times+=("$(elapsed_ms cat "$file")")
done
read_ms=$(printf '%s\n' "${read_times[@]}" | median)
cat_ms=$(printf '%s\n' "${cat_times[@]}" | median)
echo "file size:            $(stat -c %s "$file") bytes"
echo "brokerly-cmd read:    ${read_ms} ms (median of $runs)"
echo "cat:                  ${cat_ms} ms (median of $runs)"
awk -v a="$read_ms" -v b="$cat_ms" 'BEGIN { printf "ratio:                %.2f (a report only: no goal, see above)\n", a / (b > 0 ? b : 1) }'

# The same answer taken apart in one process: the command, then the JSON
# text the runner prints.
g++ -O2 -std=c++20 -I"$root/src" -I"$build_dir/generated" "$root/bench/gamefiles/read_parts.cpp" \
  "$build_dir/src/gamefiles/libbrokerly_gamefiles.a" "$build_dir/src/platform/libbrokerly_platform.a" \
  "$build_dir/src/core/libbrokerly_base.a" -pthread -o "$work/read_parts"
command_times=()
dump_times=()
for _ in $(seq "$runs"); do
  read -r command_ms dump_ms < <("$work/read_parts" "$file")
  command_times+=("$command_ms")
  dump_times+=("$dump_ms")
done
echo "  of which the command: $(printf '%s\n' "${command_times[@]}" | median) ms (open, read, UTF-8 check; median)"
echo "  and the JSON text:    $(printf '%s\n' "${dump_times[@]}" | median) ms (the runner's dump of the answer; median)"

echo "== detect_saved_variables, 4 prefixes x 3 installations x 50 accounts"
home="$work/home"
mkdir -p "$home"
prefixes=("$home/.wine" "$home/Games/battlenet" "$home/Games/world-of-warcraft" "$home/.local/share/bottles/bottles/WoW")
for prefix in "${prefixes[@]}"; do
  mkdir -p "$prefix/dosdevices"
  ln -s ../drive_c "$prefix/dosdevices/c:"
  for install in "drive_c/Program Files (x86)/World of Warcraft" "drive_c/Program Files/World of Warcraft" "drive_c/Games/World of Warcraft"; do
    for account in $(seq 1 50); do
      folder="$prefix/$install/_retail_/WTF/Account/ACCOUNT$account/SavedVariables"
      mkdir -p "$folder"
      echo "BrokerlyDB = {}" >"$folder/Brokerly.lua"
    done
  done
done
empty_home="$work/empty-home"
mkdir -p "$empty_home"
found=$(env -u WINEPREFIX HOME="$home" "$runner" detect_saved_variables | grep -o 'Brokerly.lua' | wc -l)
detect_times=()
startup_times=()
for _ in $(seq "$runs"); do
  detect_times+=("$(elapsed_ms env -u WINEPREFIX HOME="$home" "$runner" detect_saved_variables)")
  startup_times+=("$(elapsed_ms env -u WINEPREFIX HOME="$empty_home" "$runner" detect_saved_variables)")
done
echo "files found:          $found"
echo "brokerly-cmd detect:  $(printf '%s\n' "${detect_times[@]}" | median) ms (median of $runs)"
echo "same, nothing found:  $(printf '%s\n' "${startup_times[@]}" | median) ms (the runner's start-up)"
