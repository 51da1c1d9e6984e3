# Sourced by the scripts that run the Windows build under Wine: no display,
# no terminal questions, no debug output, and a Wine prefix of our own in the
# build folder (WINEPREFIX may name another one), set up once, answering
# nothing. Sets `wineserver` to the Wine server program.
wine_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$wine_root/build-win64/wine-prefix}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1 || true
fi
