#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a release
# build, then what that build installs and packages (tools/check-install.sh),
# once under AddressSanitizer and UndefinedBehaviorSanitizer, a short smoke
# run of every fuzz target, and the Windows builds with their tests under
# Wine (tools/test-windows.sh).
set -euo pipefail
# pipefail: a failing ctest fails the script even through tee.
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" | tee build/ctest.log
bash tools/check-install.sh build </dev/null | tee build/check-install.log

# The Python package too: its tests run with the sanitizers' runtimes preloaded
# (named here, since a tree configured before kept it off).
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF -DBUILD_PYTHON=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" | tee build-sanitize/ctest.log

bash tools/fuzz-smoke.sh

bash tools/test-windows.sh

# One closing line for all test runs.
passed=0
for log in build/ctest.log build-sanitize/ctest.log build-win64/ctest.log; do
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
  passed=$((passed + ${n:-0}))
done
n=$(sed -n 's/^install checks: \([0-9]*\) passed, 0 failed$/\1/p' build/check-install.log)
passed=$((passed + ${n:-0}))
echo "tests: $passed passed, 0 failed"
