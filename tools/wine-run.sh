#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests of the Windows build: no
# display, no terminal questions, no debug output. The Wine prefix lives in
# the build folder (WINEPREFIX may name another one).
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
exec wine "$@"
