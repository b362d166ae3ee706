#!/bin/sh
# Times Quorvane's listing of a 100,000-file archive under Wine, from start
# until the whole report is in the log, beside lsar listing the same file.
# Figures only; nothing is asserted.
#   wine_list_100k.sh WINDOWS_BUILD NATIVE_BUILD
set -eu
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$build/bench-list
mkdir -p "$work"
archive=$work/many.rar
[ -f "$archive" ] || "$native/mkrar" "$archive" --format 5 --many 100000 >/dev/null
cat > "$work/list.txt" <<'SCRIPT'
cwd {dir}
start "{exe}" Lmany.rar
window 20000
logwait 110000 f099999.txt                                   [11]
close
exit 0 10000
SCRIPT

export WINEPREFIX="$build/wineprefix"
seconds=$(python3 - "$here/../tests/e2e/ctest-run.sh" "$WINEPREFIX" "$work/run" \
    "$build/e2e-driver.exe" "$work/list.txt" "exe=$build/e2e/bin/quorvane.exe" <<'PY'
import os, shutil, subprocess, sys, time
work = os.path.dirname(sys.argv[3])
t = time.perf_counter()
# ctest-run.sh makes the run folder afresh; the archive goes in with a setup.
setup = os.path.join(work, "setup.sh")
open(setup, "w").write("cp %s .\n" % os.path.join(work, "many.rar"))
env = dict(os.environ, E2E_SETUP=setup)
run = subprocess.run(sys.argv[1:], env=env, capture_output=True, text=True)
elapsed = time.perf_counter() - t
if run.returncode != 0:
    sys.stderr.write(run.stdout[-3000:])
    sys.exit("the listing run failed")
# The driver's own figure: from the program's start to the whole report.
import re
found = re.search(r"in the log (\d+) ms after the start", run.stdout)
print("%.1f %.1f" % (int(found.group(1)) / 1000.0, elapsed))
PY
)
lsar=$(python3 -c "
import subprocess, time
t = time.perf_counter()
subprocess.run(['lsar', '$archive'], stdout=subprocess.DEVNULL)
print('%.1f' % (time.perf_counter() - t))")
set -- $seconds
python3 -c "
q, whole, l = $1, $2, $lsar
print('listing 100,000 files (RAR 5.0):')
print('  Quorvane under Wine, start to whole report: %6.1f s' % q)
print('    (with the virtual screen and Wine set-up: %6.1f s)' % whole)
print('  lsar on the same file:                      %6.1f s' % l)
print('  ratio Quorvane/lsar:                        %6.2f (goal: at most 2)' % (q / l))"
