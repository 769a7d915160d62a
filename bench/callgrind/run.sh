#!/usr/bin/env bash
# bench/callgrind/run.sh [BUILD-DIR]
#
# Instructions counted by valgrind's callgrind: one upload_scan of a 5 MB
# scan (upload_bench --uploads 1) and one refresh of the price tables
# (bench/refresh/run.py --once, the command runner), each in its own process
# with the stand-in service on loopback. Prints the instructions of the call
# itself (inclusive), how many of them go to parsing the built-in root
# certificates, which a process does once, at its first connection, and how
# many to zlib (compressing the upload, inflating the PvP table). A second
# upload_scan in the same process shows the cost once the roots are parsed.
# There is no goal; the figures are for comparing builds.
#
# The build must be a release test build with the benchmarks:
#   cmake -S . -B build/bench-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBROKERLY_TESTS=ON -DBROKERLY_BENCH=ON
#   cmake --build build/bench-release --target upload_bench brokerly-cmd
# valgrind comes from Debian; this script installs it when it is missing
# (apt-get, as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench-release}" && pwd)
upload_bench=$build/bench/upload/upload_bench
[ -x "$upload_bench" ] || { echo "no $upload_bench; build the upload_bench target of a release test build"; exit 2; }
[ -x "$build/tests/runner/brokerly-cmd" ] || { echo "no brokerly-cmd in $build; build the brokerly-cmd target"; exit 2; }
if ! command -v valgrind >/dev/null; then
  apt-get install -y valgrind >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brokerly-callgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The inclusive instructions of the functions whose names match, summed
# (each function's line counted once), from one callgrind output file; and
# the process's total.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v pattern="$2" '$0 ~ pattern { gsub(",", "", $1); sum += $1 } END { printf "%.0f\n", sum }'
}
# The instructions spent in a library's own code (self cost), summed.
in_library() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null |
    awk -v library="$2" 'index($0, library) { gsub(",", "", $1); sum += $1 } END { printf "%.0f\n", sum }'
}
total() {
  awk '/^summary:|^totals:/ { print $2; exit }' "$1"
}
# The root certificates are read once per process. A build that parses all
# of them into the store shows libcrypto's PEM_read_bio_X509; one that reads
# each PEM block and subject name, and parses whole only the roots a chain
# asks for (find_root), shows the others.
roots_pattern=':(PEM_read_bio_X509|X509_STORE_add_cert) '
lazy_roots_pattern=':(PEM_bytes_read_bio|d2i_X509_NAME|find_root[(])'
roots_of() {
  if [ "$(inclusive "$1" ':PEM_read_bio_X509 ')" -gt 0 ]; then
    inclusive "$1" "$roots_pattern"
  else
    inclusive "$1" "$lazy_roots_pattern"
  fi
}
report() {
  local file=$1 call=$2 what=$3
  local all of_call roots zlib
  all=$(total "$file")
  of_call=$(inclusive "$file" "$call")
  roots=$(roots_of "$file")
  zlib=$(in_library "$file" "/libz.so")
  python3 - "$what" "${all:-0}" "${of_call:-0}" "${roots:-0}" "${zlib:-0}" <<'PY'
import sys
what, total, call, roots, zlib = sys.argv[1], *(int(v) for v in sys.argv[2:])
share = lambda part: 100 * part / call if call else float("nan")  # noqa: E731
print("%s: %.0f M instructions (the process %.0f M); parsing the root certificates %.1f M, %.1f%% of the call;"
      " zlib %.0f M, %.1f%%" % (what, call / 1e6, total / 1e6, roots / 1e6, share(roots), zlib / 1e6, share(zlib)), flush=True)
PY
}

valgrind --tool=callgrind --callgrind-out-file="$work/upload1.out" "$upload_bench" --uploads 1 2>"$work/upload1.log" ||
  { tail -20 "$work/upload1.log"; exit 1; }
report "$work/upload1.out" "service::send_upload[(]" "one upload_scan (5 MB), first of its process"
valgrind --tool=callgrind --callgrind-out-file="$work/upload2.out" "$upload_bench" --uploads 2 2>"$work/upload2.log" ||
  { tail -20 "$work/upload2.log"; exit 1; }
one=$(inclusive "$work/upload1.out" "service::send_upload[(]")
two=$(inclusive "$work/upload2.out" "service::send_upload[(]")
echo "a second upload_scan in the same process: $(( (two - one) / 1000000 )) M instructions"

python3 "$root/bench/refresh/run.py" --build "$build" --once \
  --wrap "valgrind --tool=callgrind --callgrind-out-file=$work/refresh.out" >"$work/refresh.log" 2>&1 ||
  { tail -20 "$work/refresh.log"; exit 1; }
report "$work/refresh.out" "pricetables::refresh_price_tables[(]" "one refresh of the price tables (4 x 8 MB and an 8 MB PvP table)"
