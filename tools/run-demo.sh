#!/bin/sh
# Opens Quorvane under Wine on the demo archive:
#   run-demo.sh WINDOWS_BUILD NATIVE_BUILD
# Without a display it runs in a virtual screen and saves a screenshot.
set -eu
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
run="$build/run"
mkdir -p "$run"
cp "$build/quorvane.exe" "$build/unrar.dll" "$run/"
rm -f "$run/demo.rar"
"$native/mkrar" "$run/demo.rar" --format 5 \
    --comment "Welcome to Quorvane.\r\nThis demo archive was made by the project's fixture writer." \
    --file "readme.txt=Quorvane lists, tests and extracts RAR archives.\n" \
    --dir docs --file-size docs/guide.txt=12000 --file-size docs/notes.txt=2500 \
    --dir pictures --file-size pictures/sketch.bmp=40000 >/dev/null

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
