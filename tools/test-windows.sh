#!/usr/bin/env bash
# The Windows part of the test suite: builds both Windows targets
# (tools/build-windows.sh), runs the 64-bit tests under Wine, reads the
# import and export tables of both builds, packs both release zips and
# checks the x86-64 one as a user gets it (tools/check-windows-zip.sh: its
# programs under Wine on its examples, against the Linux build in build/).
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

# Now and then Wine fails to start a test program at all: the test fails at
# once with no output (seen once in many full runs, never again when run
# alone). Tests that fail are therefore run once more, one at a time, and
# the run fails only if one fails again; the log names every test run twice.
if ! ctest --test-dir build-win64 --output-on-failure -j"$jobs" --timeout 600 </dev/null |
    tee build-win64/ctest-first.log; then
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' build-win64/ctest-first.log)
  echo "Windows tests: running the failed tests once more"
  ctest --test-dir build-win64 --rerun-failed --output-on-failure --timeout 600 </dev/null |
    tee build-win64/ctest-second.log
  echo "Run twice: $(sed -n '/tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' build-win64/ctest-first.log |
    paste -sd ' ')" |
    tee build-win64/ctest.log
  echo "100% tests passed, 0 tests failed out of ${total:?} (after running the failed ones once more)" |
    tee -a build-win64/ctest.log
else
  cp build-win64/ctest-first.log build-win64/ctest.log
fi

bash tools/check-windows-binaries.sh build-win32
bash tools/check-windows-binaries.sh build-win64
(cd build-win32 && cpack -G ZIP >/dev/null)
(cd build-win64 && cpack -G ZIP >/dev/null)
ls -1 build-win32/*.zip build-win64/*.zip
# The Linux programs the x86-64 zip's results are compared with.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target Sizerconv Mobiconv numera pentasolve >/dev/null
bash tools/check-windows-zip.sh build-win64/aerosol-converters-1.0.0-win64.zip build
