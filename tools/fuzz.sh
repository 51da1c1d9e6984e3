#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
#
#   bash tools/fuzz.sh SECONDS [TARGET ...]
#     Runs every target (or the ones named) for SECONDS each, on its corpus in
#     fuzz/corpus/<target>/ plus a working corpus in out/fuzz/<target>/, where
#     the run keeps the inputs it finds. Fails on the first finding; the
#     crashing input is left in out/fuzz/.
#
#   bash tools/fuzz.sh --merge [TARGET ...]
#     Keeps what the runs found: the working corpus and fuzz/corpus/<target>/found/
#     are merged into a new found/ holding only the inputs (of at most
#     FUZZ_MERGE_MAX_BYTES, default 32768) that reach branches of the code which
#     the named seeds and the other kept inputs do not. The test suite replays
#     every input of every corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=run
if [ "${1:-}" = "--merge" ]; then
  mode=merge
else
  seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET ...] | --merge [TARGET ...]}
fi
shift || true
bash tools/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON -DSANITIZE=ON \
  -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

merge() {
  local t=$1 corpus="fuzz/corpus/$1" work="out/fuzz/$1"
  local kept candidates
  kept=$(mktemp -d) candidates=$(mktemp -d)
  # The named seeds stand for what is covered already.
  find "$corpus" -maxdepth 1 -type f -exec cp {} "$kept/" \;
  find "$work" "$corpus/found" -type f -size -"$((${FUZZ_MERGE_MAX_BYTES:-32768} + 1))"c \
    -exec cp {} "$candidates/" \; 2>/dev/null || true
  "build-fuzz/bin/$t" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$kept" "$candidates" >"$work.merge.log" 2>&1
  rm -rf "$corpus/found"
  mkdir -p "$corpus/found"
  for f in "$kept"/*; do
    [ -e "$corpus/$(basename "$f")" ] || mv "$f" "$corpus/found/"
  done
  rm -rf "$kept" "$candidates"
  echo "== $t: $(find "$corpus/found" -type f | wc -l) inputs in $corpus/found ($(du -sh --apparent-size "$corpus/found" | cut -f1))"
}

status=0
for t in "${targets[@]}"; do
  work="out/fuzz/$t"
  mkdir -p "$work" "fuzz/corpus/$t"
  if [ "$mode" = merge ]; then
    merge "$t"
    continue
  fi
  echo "== $t: ${seconds}s"
  if ! "build-fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work" "fuzz/corpus/$t" >"$work.log" 2>&1; then
    echo "!! $t found a problem; see $work.log and the artifact in $work/"
    tail -40 "$work.log"
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$work.log" | sed 's/^/   /'
done
exit $status
