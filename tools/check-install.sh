#!/usr/bin/env bash
# Checks that what is installed runs on its own: installs a build folder into
# a temporary prefix (cmake --install) and unpacks its Debian package
# (cpack -G DEB, then dpkg-deb -x), and in each tree runs every installed
# program and the plug-in on the shipped examples: Sizerconv and Mobiconv,
# numera with pentasolve, the command aerosolconv (info, convert) and
# `import aerosolconv` with the tree's package folder. Their outputs must
# equal those of the build folder's programs on the same files; nothing may
# come from the build folder (no run path into it, the package imported from
# the tree).
#   tools/check-install.sh [BUILD_FOLDER]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
build=$(cd "${1:-build}" && pwd)
python=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH PYTHONPATH
export TZ=UTC0
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok    $*"; }
fail() { failed=$((failed + 1)); echo "FAIL  $*"; }

has_python=false
[ -x "$build/bin/aerosolconv" ] && has_python=true

# The examples, converted once by the build folder's programs: a chain from
# its first file, as tools/convert-examples.sh does.
examples=()
for input in examples/*.O30 examples/*.S80 examples/*.S82 examples/*.N10; do
  [ -e "$input" ] || continue
  case "$input" in *_[2-9].*) continue ;; esac
  examples+=("$(basename "$input")")
done
converter_of() { case "$1" in *.N10) echo Mobiconv ;; *) echo Sizerconv ;; esac; }
written_of() { case "$1" in *.N10) echo "${2%.*}.tmp" ;; *) echo "$2" ;; esac; }  # Mobiconv writes NAME.tmp
work=$tmp/work  # one folder for every run: the CSV names the input path
mkdir -p "$work/in" "$tmp/expected"
cp examples/*.* "$work/in/"
convert_all() {  # BIN_FOLDER OUTPUT_FOLDER: converts every example, leaves code files beside the CSV
  local bin=$1 out=$2 name program
  mkdir -p "$out"
  for name in "${examples[@]}"; do
    program=$(converter_of "$name")
    "$bin/$program" "$work/in/$name??$work/out/$name.csv" </dev/null >"$out/$name.code" 2>"$out/$name.err" || true
    mv "$work/out/$(written_of "$name" "$name.csv")" "$out/$name.csv" 2>/dev/null || true
  done
}
mkdir -p "$work/out"
convert_all "$build/bin" "$tmp/expected/converters"
for name in "${examples[@]}"; do
  if [ "$(cat "$tmp/expected/converters/$name.code")" != 0 ] || [ ! -s "$tmp/expected/converters/$name.csv" ]; then
    echo "the build folder's $(converter_of "$name") does not convert examples/$name:" \
         "$(cat "$tmp/expected/converters/$name.code" "$tmp/expected/converters/$name.err")" >&2
    exit 1
  fi
done
plugin_inputs=(w.mtx qt.mtx m_symband.mtx m_genband.mtx)  # of each example in examples/pentasolve/
for d in examples/pentasolve/*/; do
  "$build/bin/numera" "$build/lib/pentasolve.so" 1 "${plugin_inputs[@]/#/$here/$d}" </dev/null \
    >"$tmp/expected/numera-$(basename "$d").mtx"
done
if $has_python; then
  "$build/bin/aerosolconv" info "${examples[@]/#/$work/in/}" </dev/null >"$tmp/expected/info.txt"
  "$build/bin/aerosolconv" convert "$work/in" -o "$work/ac-out" --to csv </dev/null >/dev/null
  mv "$work/ac-out" "$tmp/expected/aerosolconv"
fi

# The trees: a prefix of cmake --install, and the unpacked Debian package.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
if ! (cd "$build" && cpack -G DEB -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  exit 1
fi
deb=$(ls "$tmp"/cpack/*.deb)
dpkg-deb -x "$deb" "$tmp/deb"
echo "installed into a prefix and unpacked $(basename "$deb")"

check_tree() {  # LABEL ROOT (the prefix: ROOT/bin, ROOT/lib, ...)
  local label=$1 root=$2 name program d plugin elf runpath
  # Nothing installed may look for libraries in the build folder.
  while read -r elf; do
    runpath=$(readelf -d "$elf" 2>/dev/null | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p') || true
    case "$runpath" in
      *"$build"*) fail "$label: ${elf#"$root"/} has the run path $runpath" ;;
    esac
  done < <(find "$root" -type f \( -perm -u+x -o -name '*.so' \))

  for program in Sizerconv Mobiconv numera; do
    [ -x "$root/bin/$program" ] || fail "$label: bin/$program missing"
  done
  convert_all "$root/bin" "$tmp/$label/converters"
  for name in "${examples[@]}"; do
    program=$(converter_of "$name")
    if cmp -s "$tmp/$label/converters/$name.code" "$tmp/expected/converters/$name.code" &&
       cmp -s "$tmp/$label/converters/$name.csv" "$tmp/expected/converters/$name.csv"; then
      pass "$label: $program examples/$name"
    else
      fail "$label: $program examples/$name: result $(cat "$tmp/$label/converters/$name.code")" \
           "$(cat "$tmp/$label/converters/$name.err")"
    fi
  done

  plugin=$(find "$root" -name pentasolve.so | head -n 1)
  for d in examples/pentasolve/*/; do
    if [ -n "$plugin" ] &&
       "$root/bin/numera" "$plugin" 1 "${plugin_inputs[@]/#/$here/$d}" </dev/null >"$tmp/$label/numera.mtx" 2>&1 &&
       cmp -s "$tmp/$label/numera.mtx" "$tmp/expected/numera-$(basename "$d").mtx"; then
      pass "$label: numera ${plugin#"$root"/} ${d%/}"
    else
      fail "$label: numera ${plugin:-(no pentasolve.so)} ${d%/}: $(head -c 400 "$tmp/$label/numera.mtx" 2>/dev/null)"
    fi
  done

  $has_python || return 0
  local package_dir
  package_dir=$(dirname "$(find "$root" -path '*/aerosolconv/__init__.py' | head -n 1)")
  package_dir=$(dirname "$package_dir")
  local imported
  if imported=$(cd "$tmp" && PYTHONPATH="$package_dir" "$python" -c \
      'import aerosolconv, aerosolconv._core; print(aerosolconv.__file__)' </dev/null 2>&1) &&
     [ "${imported#"$package_dir"/}" != "$imported" ]; then
    pass "$label: import aerosolconv (${package_dir#"$root"/})"
  else
    fail "$label: import aerosolconv with PYTHONPATH=$package_dir: $imported"
  fi
  if "$root/bin/aerosolconv" info "${examples[@]/#/$work/in/}" </dev/null >"$tmp/$label/info.txt" 2>&1 &&
     cmp -s "$tmp/$label/info.txt" "$tmp/expected/info.txt"; then
    pass "$label: aerosolconv info"
  else
    fail "$label: aerosolconv info: $(diff "$tmp/expected/info.txt" "$tmp/$label/info.txt" | head -n 10)"
  fi
  if "$root/bin/aerosolconv" convert "$work/in" -o "$work/ac-out" --to csv </dev/null >"$tmp/$label/convert.txt" 2>&1 &&
     diff -r "$tmp/expected/aerosolconv" "$work/ac-out" >"$tmp/$label/convert.diff"; then
    pass "$label: aerosolconv convert"
  else
    fail "$label: aerosolconv convert: $(cat "$tmp/$label/convert.txt" "$tmp/$label/convert.diff" | head -n 10)"
  fi
  rm -rf "$work/ac-out"
}

check_tree prefix "$tmp/prefix"
check_tree deb "$tmp/deb/usr"
echo "install checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
