#!/bin/sh
# CTest's entry to one end-to-end script:
#   ctest-run.sh PREFIX WORK DRIVER SCRIPT [KEY=VALUE ...]
# WORK is made afresh and handed to the script as {dir}. Each script gets an
# X server of its own, so scripts can run in parallel.
set -eu
prefix=$1
work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
# A script may come with a setup beside it (NAME.sh) that makes its archives
# and expected texts in WORK; it gets the fixture writer as $MKRAR.
if [ -n "${E2E_SETUP:-}" ] && [ -f "$E2E_SETUP" ]; then
    (cd "$work" && sh "$E2E_SETUP") || { echo "setup $E2E_SETUP failed"; exit 1; }
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }'
fi
here=$(dirname "$0")
driver=$1
script=$2
shift 2
# Begin the search for a free display at a number of its own, so parallel
# scripts never race for the same one.
exec xvfb-run -a -n $(( $$ % 400 + 500 )) -s "-screen 0 800x600x24" "$here/run-script.sh" "$driver" "$script" "dir=$work" "$@"
