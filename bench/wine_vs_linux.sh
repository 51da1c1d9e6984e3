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
# folders LINUX_BIN and WINDOWS_BIN name. Each case runs RUNS times, Linux and
# Wine alternately, after one run of each to warm the caches, with an empty
# program under Wine timed between them. Printed per case, for the wall time
# and for the CPU time (user and system; a busy machine stretches the wall
# times, less so the CPU times): the medians, the ratio Wine/Linux end to
# end, and the ratio once the empty program's median is taken off the Wine
# time, which leaves the conversion's own cost. The CSV files of both builds
# must be the same bytes but for the lines that quote the input path. Wine
# keeps one server for the whole run, as the tests do; its prefix is
# build-win64/wine-prefix (WINEPREFIX names another).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
linux=${LINUX_BIN:-$PWD/build/bin}
win=${WINDOWS_BIN:-$PWD/build-win64/bin}
for f in "$linux/Sizerconv" "$linux/Mobiconv" "$linux/datagen" "$win/Sizerconv.exe" "$win/Mobiconv.exe" \
         "$win/empty_program.exe"; do
  [ -x "$f" ] || { echo "wine_vs_linux: $f is missing (build it first)" >&2; exit 2; }
done

source tools/wine-env.sh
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
# One run of a command, its output discarded: "WALL CPU" in milliseconds,
# the CPU time being user and system time of the command and its children
# (under Wine the program's own process; the Wine server is not a child).
# A failing run stops the benchmark.
timed() {
  local t0 t1 cpu
  t0=$(now)
  cpu=$( ("$@" </dev/null >/dev/null 2>&1 || exit 1; times) | tail -n 1) ||
    { echo "wine_vs_linux: failed: $*" >&2; exit 1; }
  t1=$(now)
  # times: "0m0.040s 0m0.012s" (user, system)
  awk -v w=$(((t1 - t0) / 1000)) -v c="$cpu" 'BEGIN {
    split(c, f, " "); s = 0
    for (i = 1; i <= 2; i++) { split(f[i], ms, "m"); sub("s", "", ms[2]); s += ms[1] * 60 + ms[2] }
    printf "%.1f %.1f\n", w / 1000, s * 1000 }'
}
# Median of column $1 of the lines on standard input.
median() {
  awk -v k="$1" '{print $k}' | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

empty=()
printf '%-4s %-5s %9s %9s %9s %11s %17s\n' case time "Linux ms" "Wine ms" "empty ms" "Wine/Linux" "without start-up"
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
  timed "$linux/$program" "${lin_args[@]}" >/dev/null
  timed wine "$win/$program.exe" "${win_args[@]}" >/dev/null
  lin=() wn=()
  for ((i = 0; i < runs; i++)); do
    lin+=("$(timed "$linux/$program" "${lin_args[@]}")")
    wn+=("$(timed wine "$win/$program.exe" "${win_args[@]}")")
    empty+=("$(timed wine "$win/empty_program.exe")")
  done
  out=$base.csv
  [ "$program" = Mobiconv ] && out=$base.tmp
  # Lines that quote the input path differ by its spelling ("Z:...").
  same="same CSV"
  cmp -s <(grep -v -F "${base}_1.$ext" "$work/linux/$base/$out") <(grep -v -F "${base}_1.$ext" "$work/wine/$base/$out") ||
    { same="CSV DIFFERS"; differs=1; }
  for col in 1:wall 2:CPU; do
    k=${col%%:*}
    l=$(printf '%s\n' "${lin[@]}" | median "$k")
    w=$(printf '%s\n' "${wn[@]}" | median "$k")
    e=$(printf '%s\n' "${empty[@]}" | median "$k")
    awk -v c="$base" -v t="${col#*:}" -v l="$l" -v w="$w" -v e="$e" -v s="$same" \
      'BEGIN {printf "%-4s %-5s %9.1f %9.1f %9.1f %11.2f %17.2f  %s\n", c, t, l, w, e, w / l, (w - e) / l, s}'
  done
done
printf 'medians of %d runs (the empty program: of all %d runs); load average %s\n' \
  "$runs" "${#empty[@]}" "$(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "${differs:-}" ] || { echo "wine_vs_linux: the CSV files of the two builds differ" >&2; exit 1; }
