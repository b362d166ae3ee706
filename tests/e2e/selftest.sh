#!/bin/bash
# Checks e2e-driver against selftest_app, a stand-in for the real program:
# the selftest_*.txt scripts must pass, and each broken script below must
# fail at the expected line with the expected complaint, leave a failure
# screenshot and no child process behind.
#
#   selftest.sh            (WINEPREFIX and DISPLAY from the caller)
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/e2e-selftest.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

i686-w64-mingw32-g++-posix -static -O1 "$here/driver.cpp" -lz -lgdi32 -luser32 -o "$work/e2e-driver.exe" &&
i686-w64-mingw32-g++-posix -static -O1 -mwindows "$here/selftest_app.cpp" -o "$work/selftest_app.exe" || exit 1
mkdir -p "$work/scratch" "$work/shots"

run() {  # run SCRIPT > output; returns the driver's exit code
    "$here/run-script.sh" "$work/e2e-driver.exe" "$1" exe="$work/selftest_app.exe" \
        dir="$work/scratch" shots="$work/shots"
}

bad() { echo "not ok: $*"; failures=$((failures + 1)); }

png_size() { identify -format '%wx%h' "$1" 2>/dev/null; }

for script in "$here"/selftest_*.txt; do
    name=$(basename "$script" .txt)
    rm -f "$work/scratch"/*
    if run "$script" > "$work/$name.out"; then
        echo "ok: $name"
    else
        bad "$name"
        cat "$work/$name.out"
    fi
done

# Screenshots are real PNGs of the whole virtual desktop.
for shot in about error window; do
    size=$(png_size "$work/shots/$shot.png")
    [ "$size" = 800x600 ] && echo "ok: $shot.png" || bad "$shot.png is '$size', not 800x600"
done

# Broken scripts: body (lines split at "; ") => expected start of the FAIL line.
while IFS= read -r line; do
    [ -z "$line" ] && continue
    body=${line%% => *}
    want=${line#* => }
    script="$work/broken.txt"
    printf '%s\n' "${body//; /$'\n'}" > "$script"
    rm -f "$work/shots/fail-broken.png"
    run "$script" > "$work/broken.out"
    rc=$?
    got=$(grep -m1 '^FAIL' "$work/broken.out")
    if [ $rc -ne 1 ] || [[ "$got" != "$want"* ]]; then
        bad "[$body] gave rc $rc and '$got', wanted '$want'"
        continue
    fi
    if [ "$(png_size "$work/shots/fail-broken.png")" != 800x600 ]; then
        bad "[$body] left no failure screenshot"
        continue
    fi
    if pgrep -f "$(basename "$work").selftest_app" > /dev/null; then  # Wine shows Windows paths
        bad "[$body] left the child running"
        continue
    fi
    echo "ok: fails as expected: $want"
done <<'EOF'
start x err; window 5000; log hello\r\nWorld => FAIL line 3: log (12 bytes) "hello\r\nWorld" / log (12 bytes) "hello\r\nworld", first difference at offset 7
start x err; window 5000; logwait 300 planet => FAIL line 3: log ending with "planet" within 300 ms / "hello\r\nworld"
start x stay; window 5000; box 300 => FAIL line 3: a visible #32770 window within 300 ms / none
start x about; box 300; nobox 2000 => FAIL line 3: no box within 2000 ms / box "Quorvane"
start x about; box 5000; press OK; window 2000 => FAIL line 4: visible Quorvane_Class window within 2000 ms / none, and the child has ended
start x err; window 5000; box 5000; press OK; exit 3 5000; nowindow => FAIL line 6: no main window ever / one existed earlier
start x err; window 5000; nowindow => FAIL line 3: no main window / one is there (visible)
start x about; box 5000; press OK; exit 1 5000 => FAIL line 4: exit code 1 / 0
start x stay; exit 0 300 => FAIL line 2: child ended within 300 ms / still running
start x err; window 5000; box 5000; elapsed-min 1500 => FAIL line 4: box at least 1500 ms later / 
start x err; box 5000; caption Quorvane; boxowner none => FAIL line 4: owner none / main
start x about; box 5000; boxtopmost yes => FAIL line 3: topmost yes / no
start x pass; box 5000; boxicon yes => FAIL line 3: icon yes / no
start x about; box 5000; buttons OK|Cancel => FAIL line 3: buttons "OK|Cancel" / "OK"
start x pass; box 5000; type y; control Edit x => FAIL line 4: Edit "x" / only "y"
start x pass; box 5000; focus Button => FAIL line 3: focus on Button / focus on Edit
start x pass; box 5000; press Retry => FAIL line 3: button "Retry" / none with that text
start x stay; window 5000; logsize 10 10 => FAIL line 3: edit size 10x10 / 492x273
file {dir}\nothing.txt => FAIL line 1: file 
start {nosuchkey} => FAIL line 1: a valid step / no value given for {nosuchkey}
start x about; box 5000; frobnicate now => FAIL line 3: a valid step / unknown command "frobnicate"
box soon => FAIL line 1: a valid step / usage: box MS (not "soon" for MS)
boxtopmost maybe => FAIL line 1: a valid step / usage: boxtopmost yes|no (not "maybe" for yes|no)
logfill now => FAIL line 1: a valid step / usage: logfill
EOF

[ $failures -eq 0 ] && echo "selftest passed" || echo "selftest: $failures failed"
[ $failures -eq 0 ]
