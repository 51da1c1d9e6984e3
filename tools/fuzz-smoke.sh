#!/usr/bin/env bash
# The short fuzz run of the test suite: every target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash tools/fuzz.sh "${FUZZ_SMOKE_SECONDS:-20}"
