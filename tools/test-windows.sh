#!/usr/bin/env bash
# The Windows part of the test suite: builds both Windows targets
# (tools/build-windows.sh), runs the 64-bit tests under Wine, reads the
# import and export tables of both builds and packs the release zip.
# Wine runs without a display and without a terminal: its prefix lives in
# build-win64/wine-prefix and is set up once, answering nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash tools/build-windows.sh all

export WINEPREFIX="$PWD/build-win64/wine-prefix"
source tools/wine-env.sh
# One Wine server for the whole run instead of one per test program.
"$wineserver" -p || true  # already running for this prefix: keep it
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# Start Wine's own background programs now, with nothing attached to them:
# started by the first test program instead, they would hold that program's
# output pipe open and its test listing would never end.
timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --test-dir build-win64 --output-on-failure -j"$jobs" --timeout 600 </dev/null | tee build-win64/ctest.log

bash tools/check-windows-binaries.sh build-win32
(cd build-win32 && cpack -G ZIP >/dev/null && ls -1 ./*.zip)
