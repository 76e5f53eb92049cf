#!/usr/bin/env bash
# Runs a Windows program under wine, quietly, in the given wine prefix. The
# prefix is made on first use (once, even when several runs start at the same
# time), without the browser and .NET add-on prompts; what wine says while
# making it (a 64-bit-only wine reports the 32-bit parts it lacks) goes to
# PREFIX.log, not into the test output. The Windows build's CTest uses this
# as its emulator.
#   tools/wine_run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The 64-bit loader itself: the distribution's wrapper script would add a
# hint about the missing 32-bit wine.
if [ -n "${FMU_WINE:-}" ]; then
  WINE="$FMU_WINE"
elif [ -x /usr/lib/wine/wine64 ]; then
  WINE=/usr/lib/wine/wine64
else
  WINE="$(command -v wine64 || command -v wine)"
fi
if [ ! -f "$WINEPREFIX.ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX.ready" ]; then
      WINEARCH=win64 "$WINE" wineboot -i >"$WINEPREFIX.log" 2>&1 || true
      WINESERVER="$(dirname "$WINE")/wineserver"
      [ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver || true)"
      [ -z "$WINESERVER" ] || "$WINESERVER" -w >>"$WINEPREFIX.log" 2>&1 || true
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine_run.sh: could not make the wine prefix $WINEPREFIX (see $WINEPREFIX.log)" >&2
        exit 1
      fi
      touch "$WINEPREFIX.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$WINE" "$@"
