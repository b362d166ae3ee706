#!/bin/sh
# Lists a 100,000-file archive made by the fixture writer with this library
# (rarprobe -l, optimised native build), with lsar and with bsdtar -tf, and
# prints the times and their ratios. Figures only; nothing is asserted.
#   list_100k.sh BENCH_BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$build/bench-data
mkdir -p "$work"

best() { # best of three wall-clock runs of a command, in seconds
    python3 - "$@" <<'PY'
import subprocess, sys, time
runs = []
for _ in range(3):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs.append(time.perf_counter() - t)
print("%.3f" % min(runs))
PY
}

for format in 5 4; do
    archive=$work/many$format.rar
    [ -f "$archive" ] || "$build/mkrar" "$archive" --format $format --many 100000 >/dev/null
    ours=$(best "$build/rarprobe" -l "$archive")
    lines=$("$build/rarprobe" -l "$archive" | wc -l)
    lsar=$(best lsar "$archive")
    bsdtar=$(best bsdtar -tf "$archive")
    echo "format $format, $lines files listed:"
    python3 -c "
ours, lsar, bsdtar = $ours, $lsar, $bsdtar
print('  this library %7.3f s' % ours)
print('  lsar         %7.3f s   ratio ours/lsar   %.2f' % (lsar, ours / lsar))
print('  bsdtar -tf   %7.3f s   ratio ours/bsdtar %.2f' % (bsdtar, ours / bsdtar))"
done
