#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix lives in the build folder and is made on first use; without a
# display one Xvfb is started for the call, since windows need one.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    # Parallel tests share one prefix: the first one makes it, the others wait.
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }'
fi

if [ -z "${DISPLAY:-}" ]; then
    # Parallel tests each start their own server: begin the search for a free
    # display at a number of their own, so two never race for the same one.
    exec xvfb-run -a -n $(( $$ % 400 + 100 )) -s "-screen 0 1024x768x24" wine "$@"
fi
exec wine "$@"
