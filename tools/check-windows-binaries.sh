#!/usr/bin/env bash
# Reads the import and export tables of the Windows programs and plug-in of a
# build folder (objdump -p): they may import only Windows' own DLLs (and the
# host library numera's plug-ins are bound to), and the plug-in exports only
# hpxFunction.
#   tools/check-windows-binaries.sh BUILD_FOLDER
set -euo pipefail
build=$1
bin="$build/bin"
objdump=x86_64-w64-mingw32-objdump  # reads 32- and 64-bit files
# Windows' own DLLs (system32) the programs may import.
system_dlls='^(kernel32|user32|shell32|msvcrt|advapi32|ntdll|ucrtbase|api-ms-win-.*)\.dll$'
failed=0
imports_of() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'; }
for f in "$bin"/Sizerconv.exe "$bin"/Mobiconv.exe "$bin"/numera.exe "$bin"/libnumera_host.dll "$bin"/pentasolve.hpxw*; do
  [ -f "$f" ] || { echo "missing: $f"; failed=1; continue; }
  name=$(basename "$f")
  allowed=$system_dlls
  # numera and its plug-ins are bound to the host library beside them. The
  # converters start without user32 and shell32 (user32 is loaded when a
  # message box is shown): loading them would double the cost of every start
  # under Wine.
  case "$name" in
    numera.exe|pentasolve.hpxw*) allowed="$system_dlls|^libnumera_host\.dll$" ;;
    Sizerconv.exe|Mobiconv.exe) allowed='^(kernel32|msvcrt|ntdll|ucrtbase|api-ms-win-.*)\.dll$' ;;
  esac
  while read -r dll; do
    if ! echo "$dll" | grep -Eq "$allowed"; then
      echo "$name imports $dll, which is not a DLL of Windows"
      failed=1
    fi
  done < <(imports_of "$f")
  echo "$name: imports $(imports_of "$f" | tr '\n' ' ')"
done
for plugin in "$bin"/pentasolve.hpxw*; do
  [ -f "$plugin" ] || continue
  exports=$("$objdump" -p "$plugin" | awk '/Ordinal\/Name Pointer/ {t=1; next} t && /^[ \t]*\[/ {print $NF; next} {t=0}')
  if [ "$exports" != "hpxFunction" ]; then
    echo "$(basename "$plugin") exports: ${exports:-nothing}; expected hpxFunction only"
    failed=1
  else
    echo "$(basename "$plugin"): exports hpxFunction only"
  fi
done
exit $failed
