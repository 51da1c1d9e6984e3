#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests of the Windows build: no
# display, no terminal questions, no debug output. The Wine prefix lives in
# the build folder (WINEPREFIX may name another one).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export WINEPREFIX="${WINEPREFIX:-$here/build-win64/wine-prefix}"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot --init </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
