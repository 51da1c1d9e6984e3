#!/usr/bin/env bash
# Checks a Windows release zip as a user gets it: unpacks it into an empty
# folder and, under Wine, converts the examples it ships with its Sizerconv
# and Mobiconv and runs its numera with its plug-in, comparing with what the
# Linux build gives for the same files: the CSV files byte for byte (the
# input's path, which each side writes in its own form, aside), the result
# codes, and numera's results to 1e-13. For the x86-64 zip (Wine runs no
# 32-bit program on a machine without 32-bit Wine).
#   tools/check-windows-zip.sh ZIP LINUX_BUILD_FOLDER
set -euo pipefail
zip=$(readlink -f "$1")
linux=$(cd "$2" && pwd)
cd "$(dirname "$0")/.."
source tools/wine-env.sh
python=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TZ=UTC0

mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$zip")
app=$(find "$tmp/unpacked" -name Sizerconv.exe -printf '%h\n' | head -n 1)
[ -n "$app" ] || { echo "$(basename "$zip") holds no Sizerconv.exe" >&2; exit 1; }
plugin=$(find "$app" -maxdepth 1 -name 'pentasolve.hpxw*' | head -n 1)
echo "unpacked $(basename "$zip"): $(cd "$app" && ls | tr '\n' ' ')"

windows_path() { echo "Z:${1//\//\\}"; }
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok    $*"; }
fail() { failed=$((failed + 1)); echo "FAIL  $*"; }

# The same examples (those of the zip) in a folder for each side.
for side in linux windows; do
  mkdir -p "$tmp/$side/out"
  cp "$app"/examples/*.* "$tmp/$side/"
done
for input in "$app"/examples/*.*; do
  name=$(basename "$input")
  case "$name" in *_[2-9].*) continue ;; esac  # a chain converts from its first file
  case "$name" in
    *.N10) program=Mobiconv written="$name.tmp" ;;  # Mobiconv writes NAME.tmp
    *) program=Sizerconv written="$name.csv" ;;
  esac
  "$linux/bin/$program" "$tmp/linux/$name??$tmp/linux/out/$name.csv" </dev/null \
    >"$tmp/linux/$name.code" 2>"$tmp/linux/$name.err" || true
  wine "$app/$program.exe" "$(windows_path "$tmp/windows/$name")??$(windows_path "$tmp/windows/out/$name.csv")" \
    </dev/null >"$tmp/windows/$name.code" 2>"$tmp/windows/$name.err" || true
  if result=$("$python" - "$tmp" "$name" "$written" <<'EOF'
import pathlib, sys
tmp, name, written = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
def read(side):
    code = (tmp / side / (name + ".code")).read_bytes().replace(b"\r\n", b"\n")
    try:
        csv = (tmp / side / "out" / written).read_bytes()
    except FileNotFoundError:
        csv = None
    return code, csv
linux_code, linux_csv = read("linux")
windows_code, windows_csv = read("windows")
if linux_code != b"0\n" or not linux_csv:
    sys.exit(f"the Linux build gives result {linux_code!r} and {'no' if linux_csv is None else 'an empty'} CSV")
if windows_code != linux_code:
    err = (tmp / "windows" / (name + ".err")).read_text(errors="replace")[:300]
    sys.exit(f"result {windows_code!r}, Linux {linux_code!r} {err}")
if windows_csv is None:
    sys.exit("no CSV")
folder = str(tmp / "windows")
for given in ("Z:" + folder.replace("/", "\\") + "\\", "Z:" + folder + "/", "Z:" + folder + "\\"):
    windows_csv = windows_csv.replace(given.encode(), b"<dir>/")
linux_csv = linux_csv.replace((str(tmp / "linux") + "/").encode(), b"<dir>/")
if windows_csv != linux_csv:
    a, b = windows_csv.splitlines(), linux_csv.splitlines()
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    sys.exit(f"CSV differs from line {at + 1}: {a[at:at + 1]!r}, Linux {b[at:at + 1]!r}")
print(f"{len(linux_csv)} bytes as on Linux")
EOF
  ); then
    pass "$program.exe examples/$name: $result"
  else
    fail "$program.exe examples/$name: $result"
  fi
done

for d in "$app"/examples/pentasolve/*/; do
  example=$(basename "$d")
  args=(w.mtx qt.mtx m_symband.mtx m_genband.mtx)
  "$linux/bin/numera" "$linux/lib/pentasolve.so" 1 "${args[@]/#/$d}" </dev/null >"$tmp/linux/$example.mtx" || true
  wine "$app/numera.exe" "$(windows_path "$plugin")" 1 "${args[@]/#/$(windows_path "$d")}" </dev/null \
    >"$tmp/windows/$example.mtx" 2>&1 || true
  if result=$("$python" - "$tmp/linux/$example.mtx" "$tmp/windows/$example.mtx" <<'EOF'
import sys
def column(path):
    lines = open(path, newline="").read().replace("\r\n", "\n").split("\n")
    if not lines[0].startswith("%%MatrixMarket matrix array real general"):
        sys.exit(f"{path}: {' '.join(lines[:3])[:300]}")
    return [float(x) for x in lines[2:] if x.strip()]
linux, windows = column(sys.argv[1]), column(sys.argv[2])
if len(linux) != len(windows) or not linux:
    sys.exit(f"{len(windows)} values, Linux {len(linux)}")
worst = max(abs(w - l) / max(abs(l), 1e-300) for w, l in zip(windows, linux))
if worst > 1e-13:
    sys.exit(f"relative difference {worst:.3g}")
print(f"{len(linux)} values as on Linux (relative difference {worst:.3g})")
EOF
  ); then
    pass "numera.exe $(basename "$plugin") examples/pentasolve/$example: $result"
  else
    fail "numera.exe $(basename "$plugin") examples/pentasolve/$example: $result"
  fi
done
echo "$(basename "$zip"): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
