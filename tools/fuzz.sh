#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for SECONDS each, on its seed
# corpus in fuzz/corpus/<target>/ plus a working corpus in out/fuzz/<target>/.
# Fails on the first finding; the crashing input is left in out/fuzz/.
#   bash tools/fuzz.sh SECONDS [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET ...]}
shift || true
bash tools/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON -DSANITIZE=ON \
  -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null
status=0
for t in "${targets[@]}"; do
  work="out/fuzz/$t"
  mkdir -p "$work" "fuzz/corpus/$t"
  echo "== $t: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build-fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work" "fuzz/corpus/$t" >"$work.log" 2>&1; then
    echo "!! $t found a problem; see $work.log and the artifact in $work/"
    tail -40 "$work.log"
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$work.log" | sed 's/^/   /'
done
exit $status
