#!/usr/bin/env bash
# The converters of the Linux build against the x86-64 Windows build under
# Wine, on the inputs of the converter benchmarks: a 3-file .O30 chain of
# 65535 records with 16 channels (ops_export_bench), 3-file .S80 and .S82
# chains of 3000 samples sharing their settings (smps_export_bench) and a
# 3-file .N10 chain of 60000 records (mobiconv_bench), made by datagen.
#
#   bench/wine_vs_linux.sh [RUNS]       (default 7)
#
# Needs build/ (Sizerconv, Mobiconv, datagen) and build-win64/ (Sizerconv.exe,
# Mobiconv.exe, empty_program.exe; tools/build-windows.sh win64), or the
# folders LINUX_BIN and WINDOWS_BIN name. Each case
# runs RUNS times, Linux and Wine alternately, after one run of each to warm
# the caches. Printed per case: the median wall times, the ratio Wine/Linux
# end to end, and the ratio once the median run of an empty program under
# Wine (timed between the conversions) is taken off the Wine time: the part
# of the cost that is the conversion's own. The CSV files of both builds are
# compared byte for byte. Wine keeps one server for the whole run, as the
# tests do; its prefix is build-win64/wine-prefix (WINEPREFIX names another).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
linux=${LINUX_BIN:-$PWD/build/bin}
win=${WINDOWS_BIN:-$PWD/build-win64/bin}
for f in "$linux/Sizerconv" "$linux/Mobiconv" "$linux/datagen" "$win/Sizerconv.exe" "$win/Mobiconv.exe" \
         "$win/empty_program.exe"; do
  [ -x "$f" ] || { echo "wine_vs_linux: $f is missing (build it first)" >&2; exit 2; }
done

export WINEPREFIX="${WINEPREFIX:-$PWD/build-win64/wine-prefix}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-vs-linux-XXXXXX")
# A server started here is stopped at the end; one already running stays.
started_server=false
if "$wineserver" -p 2>/dev/null; then started_server=true; fi
cleanup() {
  rm -rf "$work"
  if $started_server; then "$wineserver" -k 2>/dev/null || true; fi
}
trap cleanup EXIT
timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

mkdir -p "$work/in" "$work/linux" "$work/wine"
"$linux/datagen" o30-chain "$work/in" o30 21845 21845 21845 >/dev/null
"$linux/datagen" smps-benchmark-chain "$work/in" s80 .S80 266 shared >/dev/null
"$linux/datagen" smps-benchmark-chain "$work/in" s82 .S82 268 shared >/dev/null
"$linux/datagen" n10-chain "$work/in" n10 20000 20000 20000 >/dev/null

now() { date +%s%N; }
# Wall time in milliseconds of one run of a command, its output discarded;
# a failing run stops the benchmark.
time_ms() {
  local t0 t1
  t0=$(now)
  "$@" </dev/null >/dev/null 2>&1 || { echo "wine_vs_linux: failed: $*" >&2; exit 1; }
  t1=$(now)
  echo $(((t1 - t0) / 1000)) | awk '{printf "%.1f\n", $1 / 1000}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

empty=()
printf '%-5s %12s %12s %12s %10s %18s\n' case "Linux ms" "Wine ms" "empty ms" "Wine/Linux" "without start-up"
for case in o30:O30:Sizerconv s80:S80:Sizerconv s82:S82:Sizerconv n10:N10:Mobiconv; do
  IFS=: read -r base ext program <<<"$case"
  # Each build converts its own copy: a .S80 conversion writes the recomputed
  # delay times back into its data files.
  for side in linux wine; do
    mkdir -p "$work/$side/$base"
    cp "$work/in/${base}"_* "$work/$side/$base/"
  done
  lin_args=("$work/linux/$base/${base}_1.$ext??$work/linux/$base/$base.csv")
  win_args=("Z:$work/wine/$base/${base}_1.$ext??Z:$work/wine/$base/$base.csv")
  time_ms "$linux/$program" "${lin_args[@]}" >/dev/null
  time_ms wine "$win/$program.exe" "${win_args[@]}" >/dev/null
  lin=() wn=()
  for ((i = 0; i < runs; i++)); do
    lin+=("$(time_ms "$linux/$program" "${lin_args[@]}")")
    wn+=("$(time_ms wine "$win/$program.exe" "${win_args[@]}")")
    empty+=("$(time_ms wine "$win/empty_program.exe")")
  done
  l=$(printf '%s\n' "${lin[@]}" | median)
  w=$(printf '%s\n' "${wn[@]}" | median)
  e=$(printf '%s\n' "${empty[@]}" | median)
  out=$base.csv
  [ "$program" = Mobiconv ] && out=$base.tmp
  # Lines that quote the input path differ by its spelling ("Z:...").
  same="same CSV"
  cmp -s <(grep -v -F "${base}_1.$ext" "$work/linux/$base/$out") <(grep -v -F "${base}_1.$ext" "$work/wine/$base/$out") ||
    same="CSV DIFFERS"
  awk -v c="$base" -v l="$l" -v w="$w" -v e="$e" -v s="$same" \
    'BEGIN {printf "%-5s %12.1f %12.1f %12.1f %10.2f %18.2f  %s\n", c, l, w, e, w / l, (w - e) / l, s}'
done
printf 'empty program under Wine: median %s ms of %d runs; medians of %d runs; load average %s\n' \
  "$(printf '%s\n' "${empty[@]}" | median)" "${#empty[@]}" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
