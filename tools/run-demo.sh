#!/bin/sh
# Opens Quorvane under Wine on the demo archive. Without a display it runs in
# a virtual screen and saves a screenshot instead.
set -eu
build=$(cd "$1" && pwd)
run="$build/run"
mkdir -p "$run"
cp "$build/quorvane.exe" "$build/double/unrar.dll" "$run/"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
cd "$run"

if [ -n "${DISPLAY:-}" ]; then
    exec wine explorer /desktop=Quorvane,800x600 quorvane.exe Ldemo.rar
fi

export DISPLAY=:91
Xvfb "$DISPLAY" -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
sleep 1
wine explorer /desktop=Quorvane,800x600 quorvane.exe Ldemo.rar &
sleep 6
import -window root "$run/screenshot.png"
echo "No display: Quorvane ran in a virtual screen; see $run/screenshot.png"
