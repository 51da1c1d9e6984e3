#!/usr/bin/env bash
# Builds the converters and converts the shipped example data files in
# examples/ into out/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
targets="Sizerconv"
[ -f mobiconv/CMakeLists.txt ] && targets="$targets Mobiconv"
cmake --build build -j"$(nproc)" --target $targets >/dev/null
mkdir -p out/examples
here="$(pwd)"

convert() {  # program input output
  local code
  code=$("build/bin/$1" "$here/examples/$2??$here/out/examples/$3") || true
  echo "$1 examples/$2 -> out/examples/$3 (result code $code)"
}

# A chain converts from its first file (<name>_1.<ext>) as a whole.
for input in examples/*.O30 examples/*.S80 examples/*.S82; do
  [ -e "$input" ] || continue
  case "$input" in *_[2-9].*) continue ;; esac
  name=$(basename "$input")
  convert Sizerconv "$name" "${name%.*}-${name##*.}.csv"
done
for input in examples/*.N10; do
  [ -e "$input" ] || continue
  case "$input" in *_[2-9].*) continue ;; esac
  name=$(basename "$input")
  # Mobiconv gives its CSV the extension ".tmp".
  convert Mobiconv "$name" "${name%.*}-N10.csv"
  echo "   the CSV is out/examples/${name%.*}-N10.tmp"
done
echo "The CSV files are in $here/out/examples/"
