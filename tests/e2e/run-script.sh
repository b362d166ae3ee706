#!/bin/sh
# Runs one e2e script under Wine and hands back the driver's output and
# exit code.
#
#   run-script.sh DRIVER.exe SCRIPT.txt [KEY=VALUE ...]
#
# WINEPREFIX and DISPLAY come from the caller. Values that are absolute
# Unix paths (DRIVER, SCRIPT and any VALUE starting with /) are turned into
# Windows paths for the driver, and so are relative paths that exist.
#
# The driver must run inside a Wine virtual desktop so that windows get
# title bars and the screen it captures is a known 800x600 one. Started
# through "wine explorer /desktop=...", though, its exit code is lost
# (explorer always ends with 0). The driver therefore copies its output to
# the file given as out=..., ending with "RC n"; this script prints that
# file and exits with n. That leaves the prefix's registry alone (no
# default desktop set for every other Wine program) and works the same
# whether or not the console output would get through.
#
# Runs on one X display take turns: each desktop is an X window at the
# same place, and the screenshot reads the X screen, so a desktop covered
# by another run's would be captured as black. Give parallel runs
# displays of their own. Each run still gets a desktop of its own, so
# nothing left of an earlier, killed run can join in.
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 DRIVER.exe SCRIPT.txt [KEY=VALUE ...]" >&2
    exit 2
fi

# Without these Wine would quietly set up ~/.wine, or run with no display
# and never show a window.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "run-script: set WINEPREFIX and DISPLAY" >&2
    exit 2
fi

export WINEDEBUG=-all
: "${WINEDLLOVERRIDES=mscoree,mshtml=}"
export WINEDLLOVERRIDES

winpath() {
    case "$1" in
        /*) winepath -w "$1" 2>/dev/null ;;
        *) if [ -e "$1" ]; then winepath -w "$PWD/$1" 2>/dev/null; else printf '%s\n' "$1"; fi ;;
    esac
}

driver=$(winpath "$1")
script=$(winpath "$2")
shift 2

out=$(mktemp /tmp/e2e-out.XXXXXX)
trap 'rm -f "$out"' EXIT

# Rebuild the argument list with converted values.
for kv in "$@"; do
    shift
    case "$kv" in
        *=*) set -- "$@" "${kv%%=*}=$(winpath "${kv#*=}")" ;;
        *) set -- "$@" "$kv" ;;
    esac
done

lock=/tmp/e2e-display-$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' _).lock
exec 9>"$lock"
if ! flock -w 900 9; then
    echo "run-script: display $DISPLAY stayed busy with other runs" >&2
    exit 2
fi

# The driver stops itself after 120 s; the timeout only guards against Wine
# itself getting stuck. The lock stays with this shell: a wineserver that
# outlives the run must not hold it.
timeout -k 5 150 wine explorer "/desktop=e2e-$$,800x600" "$driver" "$script" "$@" \
    "out=$(winpath "$out")" >/dev/null 9>&-

rc=$(tail -n 1 "$out" | sed -n 's/^RC \([0-9][0-9]*\)$/\1/p')
if [ -n "$rc" ]; then sed '$d' "$out"; else cat "$out"; fi
if [ -z "$rc" ]; then
    echo "run-script: the driver gave no result (did not start, crashed or was killed)"
    exit 2
fi
exit "$rc"
