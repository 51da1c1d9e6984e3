#!/usr/bin/env bash
# Builds the LAPACK and BLAS routines that the given object files or static
# libraries call, and every routine those call in turn, into one static
# library for MinGW-w64, from Debian's `lapack` source package (pinned below).
#
#   tools/lapack-mingw.sh FORTRAN_COMPILER NM AR OUTPUT.a INPUT.a|INPUT.o ...
#
# The routines come from the undefined symbols of the inputs, so a change in
# which routines the plug-in calls builds without a change here. Compiled
# routines are kept beside OUTPUT (obj/), and the source in
# $LAPACK_SOURCE_CACHE (default: build-lapack-src/ in the project), so a
# second run only archives.
set -euo pipefail
fc=$1 nm=$2 ar=$3 out=$4
shift 4
here="$(cd "$(dirname "$0")/.." && pwd)"
version=3.11.0-2
upstream=${version%-*}
cache="${LAPACK_SOURCE_CACHE:-$here/build-lapack-src}"
src="$cache/lapack-$upstream"

fetch_source() {
  mkdir -p "$cache"
  local lock="$cache/.lock"
  exec 9>"$lock"
  flock 9
  if [ ! -f "$src/SRC/dpbtrf.f" ]; then
    if ! apt-cache showsrc lapack >/dev/null 2>&1 || [ -z "$(apt-cache showsrc lapack 2>/dev/null)" ]; then
      # apt-get source needs a deb-src line: the same archive as the
      # machine's binary packages.
      local sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources | head -n 6 |
          sed 's/^Types: deb$/Types: deb-src/' | $sudo tee /etc/apt/sources.list.d/project-deb-src.sources >/dev/null
      else
        grep -E '^deb ' /etc/apt/sources.list | head -n 1 | sed 's/^deb /deb-src /' |
          $sudo tee /etc/apt/sources.list.d/project-deb-src.list >/dev/null
      fi
      $sudo apt-get update -q >/dev/null
    fi
    (cd "$cache" && apt-get source -q --only-source "lapack=$version" >/dev/null)
    [ -f "$src/SRC/dpbtrf.f" ] || { echo "lapack-mingw: lapack $version source not unpacked in $cache" >&2; exit 1; }
  fi
  flock -u 9
}

# The file that defines a routine: SRC/, BLAS/SRC/ or INSTALL/ (dlamch, lsame).
source_of() {
  local name=$1
  for dir in SRC BLAS/SRC INSTALL; do
    if [ -f "$src/$dir/$name.f" ]; then echo "$src/$dir/$name.f"; return; fi
    if [ -f "$src/$dir/$name.f90" ]; then echo "$src/$dir/$name.f90"; return; fi
  done
}

# Routines (lower case, without the trailing "_") a file leaves undefined.
wanted_by() {
  "$nm" -u "$@" 2>/dev/null | awk '{print $NF}' | sed -n 's/^_\{0,1\}\([a-z][a-z0-9_]*\)_$/\1/p' | sort -u
}

fetch_source
objdir="$(dirname "$out")/obj"
mkdir -p "$objdir"
declare -A done_set=()
queue=($(wanted_by "$@"))
objects=()
while [ ${#queue[@]} -gt 0 ]; do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${done_set[$name]:-}" ] && continue
  done_set[$name]=1
  file=$(source_of "$name")
  [ -n "$file" ] || continue  # not a LAPACK or BLAS routine (the Fortran runtime's own, or the host's)
  obj="$objdir/$name.o"
  if [ ! -f "$obj" ] || [ "$file" -nt "$obj" ]; then
    # dlamch must see the floating-point rules unchanged.
    opt=-O2
    case "$name" in dlamch|slamch) opt=-O0 ;; esac
    "$fc" $opt -frecursive -c "$file" -o "$obj.part" && mv "$obj.part" "$obj"
  fi
  objects+=("$obj")
  queue+=($(wanted_by "$obj"))
done
[ ${#objects[@]} -gt 0 ] || { echo "lapack-mingw: the inputs call no LAPACK routine" >&2; exit 1; }
rm -f "$out.part"
"$ar" rcs "$out.part" "${objects[@]}"
mv "$out.part" "$out"
printf '%s\n' "${objects[@]##*/}" | sed 's/\.o$//' | sort > "$out.routines"
echo "lapack-mingw: $(wc -l < "$out.routines") routines from lapack $version in $out"
