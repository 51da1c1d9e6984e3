#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing
# (dpkg-dev and file: what `cpack -G DEB` runs to list the package's library
# dependencies; python3-mypy: what checks the Python package's type hints).
# With --windows also those of the Windows build: the MinGW-w64 cross
# compilers (C++ and Fortran, 32 and 64 bit), Wine to run the 64-bit tests
# (with tzdata, from which Wine takes the Windows zone that TZ names), and
# dpkg-dev for fetching the LAPACK source package.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev liblapack-dev libblas-dev
          clang libclang-rt-14-dev time dpkg-dev file
          python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest
          python3-xarray python3-netcdf4 python3-matplotlib python3-tqdm python3-distributed python3-hypothesis
          python3-mypy
          udunits-bin)
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
             gfortran-mingw-w64-x86-64-posix gfortran-mingw-w64-i686-posix
             binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
             wine wine64 tzdata dpkg-dev zip)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
