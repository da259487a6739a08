#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, and leaves no Wine process behind.
# Wine's first process starts its services, which would inherit ctest's output pipes and keep
# ctest waiting for ever; so the Wine server is started first, persistent, and warmed up by one
# process whose output goes nowhere; each test then starts in a fraction of a second. The prefix
# (Wine's own Windows folder) lives in the build tree and is set to report Windows 10.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="$PWD/build/windows/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true; }
trap stop_wine EXIT

mkdir -p "$WINEPREFIX"
stop_wine  # a server left by an earlier run on this prefix would refuse to be started again
"$wineserver" -p </dev/null >/dev/null 2>&1 || { echo "error: cannot start the Wine server" >&2; exit 1; }
if [[ ! -f "$WINEPREFIX/.windows-10" ]]; then
  "$wine" winecfg -v win10 </dev/null >/dev/null 2>&1 || { echo "error: cannot set up the Wine prefix $WINEPREFIX" >&2; exit 1; }
  touch "$WINEPREFIX/.windows-10"
fi
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || { echo "error: Wine cannot run a program" >&2; exit 1; }

ctest --preset windows "$@"
