#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64:
#   build-win64/  x86-64: programs, plug-in (pentasolve.hpxw64) and tests,
#                 which run under Wine (tools/test-windows.sh), and the
#                 release zip for 64-bit Windows (cpack) of those programs;
#   build-win32/  i686: the programs and pentasolve.hpxw32 for 32-bit
#                 Windows, and their release zip (cpack).
# Both use static runtimes; tools/check-windows-binaries.sh reads their
# import and export tables.
#   tools/build-windows.sh [win64|win32|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --windows
jobs=$(nproc)
which=${1:-all}

if [ "$which" = all ] || [ "$which" = win64 ]; then
  cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF -DBUILD_TESTING=ON
  cmake --build build-win64 -j"$jobs"
fi
if [ "$which" = all ] || [ "$which" = win32 ]; then
  cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF
  cmake --build build-win32 -j"$jobs"
fi
